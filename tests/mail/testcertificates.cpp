/*
 * Runs the openssl command to build a CA and several server certificates in a temporary folder,
 * then hands out their paths and fingerprints. make() has to succeed before the paths from tls()
 * lead to files or a fingerprint can be read. nameOf() supplies the file stem on which make() and
 * tls() agree. Errors travel as texts, an empty one meaning success.
 */
#include "testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// With -nodes the key is stored without a passphrase, so openssl does not stop to ask for one.
const QStringList EcKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
constexpr auto LocalNames = "subjectAltName=IP:127.0.0.1,DNS:localhost";

}  // namespace

QString TestCertificates::unavailable()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()
               ? QStringLiteral("the openssl command is missing (package openssl)")
               : QString();
}

const char *TestCertificates::nameOf(Server server)
{
    switch (server) {
    case Server::Good:
        return "good";
    case Server::Expired:
        return "expired";
    case Server::OtherHost:
        return "other-host";
    case Server::SelfSigned:
        return "self-signed";
    }
    // Reached only by a value outside the enum. Having no default label lets the compiler warn
    // when a new enumerator is not handled.
    return "";
}

QString TestCertificates::openssl(const QStringList &arguments) const
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    // openssl writes its complaints to stderr; merging puts them into the readAll() text returned
    // below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Also false when the program could not be started; errorString() tells that apart from a
    // timeout after 30 seconds.
    if (!process.waitForFinished(30'000))
        return QStringLiteral("openssl %1: %2").arg(arguments.join(u' '), process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("openssl %1: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
    return QString();
}

// The CA comes first because signing reads ca.crt and ca.key. File permissions come last, when all
// the files exist.
QString TestCertificates::make()
{
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    QStringList failures;
    // After the first failure further runs are skipped, since later steps need the files of
    // earlier ones and would only bury the real cause.
    const auto run = [&](const QStringList &arguments) {
        if (failures.isEmpty()) {
            const QString failure = openssl(arguments);
            if (!failure.isEmpty())
                failures << failure;
        }
    };
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + EcKey
        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt"),
                      QStringLiteral("-subj"), QStringLiteral("/CN=Varnex Test CA"), QStringLiteral("-days"), QStringLiteral("2"),
                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});

    const struct {
        Server server;
        const char *commonName;
        const char *names;
        const char *days;  // -1: expired yesterday
    } signedByTheCa[] = {
        {Server::Good, "localhost", LocalNames, "2"},
        {Server::Expired, "localhost", LocalNames, "-1"},
        {Server::OtherHost, "mail.example.net", "subjectAltName=DNS:mail.example.net", "2"},
    };
    for (const auto &c : signedByTheCa) {
        const QString name = QLatin1String(nameOf(c.server));
        // openssl x509 -req does not take extensions over from the request by default, so they are
        // passed in a file of their own.
        const QString extensions = name + QStringLiteral(".ext");
        QFile file(path(extensions));
        // A failure noted here also turns the two runs below into no-ops.
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QByteArray(c.names) + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0)
            failures << QStringLiteral("cannot write %1").arg(extensions);
        file.close();
        run(QStringList{QStringLiteral("req")} + EcKey
            + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                          name + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + QLatin1String(c.commonName)});
        // The serial number file is created by the first signing and used again by the next ones.
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
             QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), name + QStringLiteral(".crt"),
             QStringLiteral("-days"), QLatin1String(c.days), QStringLiteral("-extfile"), extensions});
    }
    // Carries the same names as the good certificate but no signature of the CA, so only the
    // missing trust sets it apart.
    const QString selfSigned = QLatin1String(nameOf(Server::SelfSigned));
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + EcKey
        + QStringList{QStringLiteral("-keyout"), selfSigned + QStringLiteral(".key"), QStringLiteral("-out"),
                      selfSigned + QStringLiteral(".crt"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-addext"), QLatin1String(LocalNames)});

    // Dovecot reads them as another user.
    for (const QString &file : QDir(m_dir.path()).entryList(QDir::Files))
        ::chmod(QFile::encodeName(path(file)).constData(), 0644);
    return failures.join(u'\n');
}

DovecotTls TestCertificates::tls(Server server) const
{
    // Only puts the paths together; whether the files exist is not checked.
    const QString name = QLatin1String(nameOf(server));
    return {path(name + QStringLiteral(".crt")), path(name + QStringLiteral(".key"))};
}

QString TestCertificates::fingerprintLine(Server server) const
{
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), tls(server).certificate,
                                              QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    process.waitForFinished(30'000);
    // Only stdout is read, so a failed run gives an empty line, not an error text.
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

QString TestCertificates::fingerprint(Server server) const
{
    const QString line = fingerprintLine(server);
    // In "sha256 Fingerprint=AB:CD" the sign is at index 18, so the text from 19 on is returned.
    // Without a sign, indexOf() gives -1 and the whole line comes back.
    return line.mid(line.indexOf(u'=') + 1);
}
