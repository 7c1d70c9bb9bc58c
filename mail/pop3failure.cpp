/*
 * Maps the kind of a Pop3Error to a fixed phrase, adds the server's address, and sends the result
 * to the status panel, its tooltip and the mail log.
 */
#include "mail/pop3failure.h"

#include "mail/logging.h"

namespace Pop3Failure {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a Kind added
// without a phrase; the return after it covers values outside the enumeration.
const char *whatFailed(Pop3Error::Kind kind)
{
    switch (kind) {
    case Pop3Error::Kind::Refused:
        return "POP3 connection refused";
    case Pop3Error::Kind::Unreachable:
        return "POP3 server unreachable";
    case Pop3Error::Kind::TimedOut:
        return "POP3 server not answering";
    case Pop3Error::Kind::ConnectionLost:
        return "POP3 connection lost";
    case Pop3Error::Kind::LoginRefused:
        return "POP3 login refused";
    case Pop3Error::Kind::CommandRefused:
        return "POP3 command refused";
    case Pop3Error::Kind::Certificate:
        return "POP3 certificate refused";
    case Pop3Error::Kind::TlsFailed:
        return "POP3 TLS failed";
    case Pop3Error::Kind::TlsNotOffered:
        return "POP3 TLS not offered";
    case Pop3Error::Kind::Downgrade:
        return "POP3 TLS downgrade";
    case Pop3Error::Kind::Settings:
        return "POP3 TLS settings unusable";
    case Pop3Error::Kind::Protocol:
        return "POP3 protocol error";
    case Pop3Error::Kind::TooLarge:
        return "POP3 message too large";
    case Pop3Error::Kind::Busy:
        return "POP3 client busy";
    }
    return "POP3 failure";
}

}  // namespace

QString shortText(Pop3Error::Kind kind, const QString &host, quint16 port)
{
    // An IPv6 address keeps its colons apart from the port's.
    const QString server = host.contains(u':') ? u'[' + host + u']' : host;
    // LoginRefused with host ::1 and port 995 gives "POP3 login refused ([::1]:995)".
    return QStringLiteral("%1 (%2:%3)").arg(QLatin1String(whatFailed(kind)), server).arg(port);
}

// Host and port come from the client, not from the error, so call this before the client is given
// another server.
void report(const Pop3Error &error, const Pop3Client &client, StatusSink &status, StatusPanel panel)
{
    const QString text = shortText(error.kind(), client.host(), client.port());
    // Pop3Error stores its text through toStdString(), which writes UTF-8, so it must be decoded
    // as UTF-8 here.
    const QString reason = QString::fromUtf8(error.what());
    status.ShowStatus(text, panel);
    status.SetPanelToolTip(text + u'\n' + reason, panel);
    qCWarning(lcMail).noquote() << text + QStringLiteral(": ") + reason;
}

}  // namespace Pop3Failure
