#pragma once

#include "mail/pop3client.h"
#include "store/services.h"

#include <QString>

// What the operator is told when a connection to the POP3 server or the login fails: a text
// short enough for a status panel that names the kind of failure and the server, such as
// "POP3 login refused (mail.example.net:995)", and the full reason as that panel's tooltip and
// as one log line. The texts come from Pop3Error, which never holds the password.
namespace Pop3Failure {

QString shortText(Pop3Error::Kind kind, const QString &host, quint16 port);

// Shows the short text in the panel, the reason as its tooltip, and logs both in one line.
void report(const Pop3Error &error, const Pop3Client &client, StatusSink &status, StatusPanel panel);

}  // namespace Pop3Failure
