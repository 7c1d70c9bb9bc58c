#pragma once

#include "dovecotserver.h"

#include <QString>
#include <QTemporaryDir>

// Certificates made with the openssl command line, in a folder that Dovecot can read: a CA, and
// server certificates signed by it for 127.0.0.1 and localhost (one good, one expired), one
// signed by it for another host name, and a self-signed one for 127.0.0.1 and localhost.
class TestCertificates {
public:
    enum class Server { Good, Expired, OtherHost, SelfSigned };

    // Why they cannot be made here (no openssl command); empty when they can.
    static QString unavailable();

    // Returns an empty text once all are made, otherwise what went wrong.
    QString make();

    QString caFile() const { return path("ca.crt"); }
    DovecotTls tls(Server server) const;
    // As openssl x509 -fingerprint -sha256 prints it: "sha256 Fingerprint=AB:CD:...".
    QString fingerprintLine(Server server) const;
    // Only its "AB:CD:..." part.
    QString fingerprint(Server server) const;

private:
    static const char *nameOf(Server server);
    QString path(const char *file) const { return m_dir.filePath(QLatin1String(file)); }
    QString path(const QString &file) const { return m_dir.filePath(file); }
    // Runs openssl with the arguments in the folder; empty text on success, else its output.
    QString openssl(const QStringList &arguments) const;

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/varnex-certificates-XXXXXX")};
};
