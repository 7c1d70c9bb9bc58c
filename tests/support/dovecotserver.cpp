/*
 * Runs a private Dovecot for tests. start() lays out the users file, maildirs and configuration in
 * a temporary folder, launches the server and returns once it answers. Messages are put into the
 * maildirs and counted there directly, without POP3. start() has to come first: it finds the mail
 * user's ids that deliver() needs and the pid that requestStop() and stop() signal. A pid of 0
 * means there is no server to stop.
 */
#include "dovecotserver.h"

#include "testdatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString dovecotBinary()
{
    return QStandardPaths::findExecutable(QStringLiteral("dovecot"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

// Listening without naming a port lets the system choose an unused one.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();  // free again once probe is gone
}

// WriteOnly empties an existing file, so a later attempt in start() leaves no remains of an
// earlier configuration. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}  // namespace

QString DovecotServer::unavailable()
{
    if (dovecotBinary().isEmpty() || !QFile::exists(QStringLiteral("/usr/lib/dovecot/pop3")))
        return QStringLiteral("Dovecot is not installed (packages dovecot-core, dovecot-pop3d)");
    if (::geteuid() != 0)
        return QStringLiteral("Dovecot with a configuration of its own needs root");
    return QString();
}

bool DovecotServer::required()
{
    // Any text that is not empty counts as set, even "0".
    return !qEnvironmentVariableIsEmpty("VARNEX_TEST_REQUIRE_DOVECOT");
}

QString DovecotServer::start(const QByteArray &password, const std::optional<DovecotTls> &tls, const QStringList &users)
{
    const passwd *mailUser = getpwnam("mail");
    const group *dovecotGroup = getgrnam("dovecot");
    if (!mailUser || !dovecotGroup)
        return QStringLiteral("the users mail and dovecot are missing");
    m_mailUid = mailUser->pw_uid;
    m_mailGid = mailUser->pw_gid;

    // Dovecot's processes run as other users: every folder on the way must be open to them.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    // One passwd-file line for each user: "alarms" with the password "pw" gives
    // "alarms:{PLAIN}pw::::::". Colons separate the fields, so neither name nor password may
    // contain one.
    QByteArray userLines;
    for (const QString &user : users)
        userLines += user.toUtf8() + ":{PLAIN}" + password + "::::::\n";
    // The file holds plain passwords: root owns it, the dovecot group may read it, and others have
    // no access.
    const QString usersFile = m_dir.filePath(QStringLiteral("users"));
    if (!writeFile(usersFile, userLines))
        return QStringLiteral("cannot write the users file");
    ::chown(QFile::encodeName(usersFile).constData(), 0, dovecotGroup->gr_gid);
    ::chmod(QFile::encodeName(usersFile).constData(), 0640);
    // Parents are listed before their subfolders because chown changes just the path it is given,
    // while mkpath would create missing parents as root. For "alarms" the list is mail,
    // mail/alarms, then its new, cur and tmp.
    QStringList folders{QStringLiteral("mail")};
    for (const QString &user : users) {
        for (const char *sub : {"", "/new", "/cur", "/tmp"})
            folders << QStringLiteral("mail/") + user + QLatin1String(sub);
    }
    for (const QString &folder : folders) {
        const QString path = m_dir.filePath(folder);
        QDir().mkpath(path);
        ::chown(QFile::encodeName(path).constData(), m_mailUid, m_mailGid);
    }

    QFile templateFile(sourcePath(QStringLiteral("tests/mail/dovecot/dovecot.conf.in")));
    if (!templateFile.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the configuration template");
    const QByteArray configTemplate = templateFile.readAll();
    const QString config = m_dir.filePath(QStringLiteral("dovecot.conf"));
    // The "<" makes Dovecot read the value from the named file. Without TLS the text is empty and
    // the placeholder simply disappears.
    const QByteArray sslFiles =
        tls ? "ssl_cert = <" + QFile::encodeName(tls->certificate) + "\nssl_key = <" + QFile::encodeName(tls->key) : QByteArray();

    // The probed ports can be taken in the meantime; try a few.
    QString said;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = freePort();
        tlsPort = tls ? freePort() : 0;
        // Each attempt begins with the untouched template, since replacing uses up the
        // placeholders and the ports differ.
        QByteArray text = configTemplate;
        text.replace("@DIR@", QFile::encodeName(m_dir.path()))
            .replace("@PORT@", QByteArray::number(port))
            .replace("@TLS_PORT@", QByteArray::number(tlsPort))
            .replace("@SSL@", tls ? "required" : "no")
            .replace("@SSL_FILES@", sslFiles);
        if (!writeFile(config, text))
            return QStringLiteral("cannot write the configuration");
        QProcess dovecot;
        dovecot.setProcessChannelMode(QProcess::MergedChannels);
        dovecot.start(dovecotBinary(), {QStringLiteral("-c"), config});
        // The launched process has to end with code 0 within 20 s. The server is a different
        // process, known by its pid file, so ending here does not mean it stopped.
        const bool finished = dovecot.waitForFinished(20'000);
        said = QString::fromLocal8Bit(dovecot.readAll()).trimmed();
        if (!finished || dovecot.exitCode() != 0)
            continue;
        // The pid is read first so that stop() has something to signal if the server runs but does
        // not answer.
        if (readPid() && answers())
            return QString();
        // The next attempt uses the same folder, so this server is ended before it.
        stop();
    }
    return QStringLiteral("Dovecot did not start: %1").arg(said.isEmpty() ? QStringLiteral("it answered no connection") : said);
}

void DovecotServer::requestStop()
{
    // The check matters: kill() with pid 0 would signal the test program's own process group.
    // m_pid is kept, so stop() can still wait for the server.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

void DovecotServer::stop()
{
    if (m_pid <= 0)
        return;
    requestStop();
    const QDeadlineTimer deadline(15'000);
    // Signal 0 sends nothing and only tells whether the process still exists. The wait ends after
    // 15 s at the latest.
    while (::kill(m_pid, 0) == 0 && !deadline.hasExpired())
        QTest::qWait(50);
    // Makes a further call, such as the destructor's after an explicit stop(), return at once.
    m_pid = 0;
}

// The rename stays inside one maildir, so the server sees the message whole or not at all. The
// owner is changed before the move, while the file is still out of sight. A failed ASSERT leaves
// only this function; the calling test runs on.
void DovecotServer::deliver(const QByteArray &raw, const QString &user)
{
    const QString name = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".test");
    const QString staged = m_dir.filePath(QStringLiteral("mail/%1/tmp/").arg(user) + name);
    ASSERT_TRUE(writeFile(staged, raw));
    ::chown(QFile::encodeName(staged).constData(), m_mailUid, m_mailGid);
    ASSERT_TRUE(QFile::rename(staged, m_dir.filePath(QStringLiteral("mail/%1/new/").arg(user) + name)));
}

int DovecotServer::messagesInMaildir(const QString &user) const
{
    int count = 0;
    // Dovecot moves messages from new to cur once a session has seen them, so both are counted.
    // Files still in tmp are not delivered yet.
    for (const char *sub : {"new", "cur"})
        count += int(QDir(m_dir.filePath(QStringLiteral("mail/%1/").arg(user) + QLatin1String(sub))).entryList(QDir::Files).size());
    return count;
}

// The file can be there before its line is: read until the line is complete.
bool DovecotServer::readPid()
{
    QFile file(m_dir.filePath(QStringLiteral("run/master.pid")));
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray line = file.readAll();
            file.close();
            // Without this check a half-written "12" of "1234" would be taken for the pid, and
            // stop() would signal a stranger. Text that is no number becomes 0 and is reported as
            // failure.
            if (line.endsWith('\n')) {
                m_pid = line.trimmed().toInt();
                return m_pid > 0;
            }
        }
        QTest::qWait(20);
    }
    return false;
}

// The plain listener greets; the TLS one (opened by the same process) accepts a connection.
bool DovecotServer::answers() const
{
    // The limit is checked between rounds only. One round can itself wait 1 s to connect, 2 s for
    // the greeting and 1 s for the TLS port.
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (probe.waitForConnected(1000) && probe.waitForReadyRead(2000) && probe.readAll().startsWith("+OK")) {
            if (tlsPort == 0)
                return true;
            QTcpSocket tlsProbe;
            tlsProbe.connectToHost(QStringLiteral("127.0.0.1"), tlsPort);
            if (tlsProbe.waitForConnected(1000))
                return true;
        }
        QTest::qWait(50);
    }
    return false;
}
