// The mail cycle against a real Dovecot POP3 server that the test starts with a configuration,
// users file and maildir of its own, and stops again by its pid.

#include "mail/mailcycle.h"
#include "mail/messagecapture.h"
#include "mail/uniqueref.h"
#include "printers.h"
#include "recorders.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto UserName = "alarms";
constexpr int MaxTicks = 200;

QString dovecotBinary()
{
    return QStandardPaths::findExecutable(QStringLiteral("dovecot"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();  // free again once probe is gone
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// One Dovecot instance in a temporary folder; stopped by its pid when destroyed.
class DovecotServer {
public:
    ~DovecotServer() { stop(); }

    // Returns an empty text once the server answers, otherwise what went wrong.
    QString start(const QByteArray &password)
    {
        const passwd *mailUser = getpwnam("mail");
        const group *dovecotGroup = getgrnam("dovecot");
        if (!mailUser || !dovecotGroup)
            return QStringLiteral("the users mail and dovecot are missing");
        m_mailUid = mailUser->pw_uid;
        m_mailGid = mailUser->pw_gid;

        // Dovecot's processes run as other users: every folder on the way must be open to them.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        const QString users = m_dir.filePath(QStringLiteral("users"));
        if (!writeFile(users, UserName + QByteArray(":{PLAIN}") + password + "::::::\n"))
            return QStringLiteral("cannot write the users file");
        ::chown(QFile::encodeName(users).constData(), 0, dovecotGroup->gr_gid);
        ::chmod(QFile::encodeName(users).constData(), 0640);
        for (const char *sub : {"mail", "mail/alarms", "mail/alarms/new", "mail/alarms/cur", "mail/alarms/tmp"}) {
            const QString path = m_dir.filePath(QLatin1String(sub));
            QDir().mkpath(path);
            ::chown(QFile::encodeName(path).constData(), m_mailUid, m_mailGid);
        }

        QFile templateFile(sourcePath(QStringLiteral("tests/mail/dovecot/dovecot.conf.in")));
        if (!templateFile.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the configuration template");
        const QByteArray configTemplate = templateFile.readAll();
        const QString config = m_dir.filePath(QStringLiteral("dovecot.conf"));

        // The probed port can be taken in the meantime; try a few.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = freePort();
            QByteArray text = configTemplate;
            text.replace("@DIR@", QFile::encodeName(m_dir.path())).replace("@PORT@", QByteArray::number(port));
            if (!writeFile(config, text))
                return QStringLiteral("cannot write the configuration");
            QProcess dovecot;
            dovecot.start(dovecotBinary(), {QStringLiteral("-c"), config});
            if (!dovecot.waitForFinished(20'000) || dovecot.exitCode() != 0)
                continue;
            if (readPid() && answers())
                return QString();
            stop();
        }
        return QStringLiteral("Dovecot did not start; see %1").arg(m_dir.filePath(QStringLiteral("dovecot.log")));
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const QDeadlineTimer deadline(15'000);
        while (::kill(m_pid, 0) == 0 && !deadline.hasExpired())
            QTest::qWait(50);
        m_pid = 0;
    }

    // Delivers a message as a mail server would: written to tmp/, then moved to new/.
    void deliver(const QByteArray &raw)
    {
        const QString name = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".test");
        const QString staged = m_dir.filePath(QStringLiteral("mail/alarms/tmp/") + name);
        ASSERT_TRUE(writeFile(staged, raw));
        ::chown(QFile::encodeName(staged).constData(), m_mailUid, m_mailGid);
        ASSERT_TRUE(QFile::rename(staged, m_dir.filePath(QStringLiteral("mail/alarms/new/") + name)));
    }

    int messagesInMaildir() const
    {
        int count = 0;
        for (const char *sub : {"mail/alarms/new", "mail/alarms/cur"})
            count += int(QDir(m_dir.filePath(QLatin1String(sub))).entryList(QDir::Files).size());
        return count;
    }

    quint16 port = 0;

private:
    bool readPid()
    {
        const QString pidFile = m_dir.filePath(QStringLiteral("run/master.pid"));
        const QDeadlineTimer deadline(10'000);
        while (!QFile::exists(pidFile) && !deadline.hasExpired())
            QTest::qWait(20);
        QFile file(pidFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_pid = file.readAll().trimmed().toInt();
        return m_pid > 0;
    }

    bool answers() const
    {
        const QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (probe.waitForConnected(1000) && probe.waitForReadyRead(2000) && probe.readAll().startsWith("+OK"))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/varnex-dovecot-XXXXXX")};
    pid_t m_pid = 0;
    uid_t m_mailUid = 0;
    gid_t m_mailGid = 0;
};

QByteArray lfMessage(const QByteArray &id, const QByteArray &subject, const QByteArray &body)
{
    return "From: Telephone System <pbx@example.net>\n"
           "To: alarms@example.net\n"
           "Subject: " + subject + "\n"
           "Message-ID: <" + id + ">\n"
           "Date: Sat, 14 Mar 2026 09:00:00 +0000\n"
           "\n" + body;
}

TEST(DovecotTest, CycleEmptiesARealMailboxIntoTheMessageTable)
{
    const bool required = !qEnvironmentVariableIsEmpty("VARNEX_TEST_REQUIRE_DOVECOT");
    QString missing;
    if (dovecotBinary().isEmpty() || !QFile::exists(QStringLiteral("/usr/lib/dovecot/pop3")))
        missing = QStringLiteral("Dovecot is not installed (packages dovecot-core, dovecot-pop3d)");
    else if (::geteuid() != 0)
        missing = QStringLiteral("Dovecot with a configuration of its own needs root");
    if (!missing.isEmpty()) {
        if (required)
            FAIL() << missing.toStdString();
        GTEST_SKIP() << missing.toStdString();
    }

    const QByteArray password = QUuid::createUuid().toByteArray(QUuid::Id128);
    DovecotServer dovecot;
    const QString failure = dovecot.start(password);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    dovecot.deliver(lfMessage("alarm-1@example.net", "Alarm List e-mail",
                              "DATE\tTIME\tALARM\tPOSITION\n14/03/2026\t08:59:00\tPOWER FAIL\t1-2\n"));
    dovecot.deliver(lfMessage("dots-2@example.net", "Dotted lines", "first\n.leading dot\n.\nlast\n"));
    QFile sample(sourcePath(QStringLiteral("tests/data/mail-samples/16-alternative-plain-html-outlook.eml")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    dovecot.deliver(sample.readAll());
    ASSERT_EQ(dovecot.messagesInMaildir(), 3);

    auto database = TestDatabase::create(TestDriver::Sqlite);
    RecordingStatus status;
    SystemClock clock;
    UniqueRefGenerator keys(clock);
    UidLedger ledger(database->db());
    MessageCapture capture(database->db(), status, clock, keys, ledger);
    Options_Record options;
    options.PopValid = true;
    options.PopServer = QStringLiteral("127.0.0.1");
    options.PopPort = dovecot.port;
    options.PopAccount = QString::fromLatin1(UserName);
    options.PopPassword = QString::fromLatin1(password);
    options.CheckInterval = 0.003472;
    Pop3Client pop;
    pop.setTimeouts(10'000, 10'000);
    MailCycle cycle(pop, [&](const QByteArray &raw, const ServerMailId &id) { return capture.DecodeMessage(raw, id); },
                    [&] { capture.makeStoredRowsDurable(); }, [] {}, ledger, status, clock, options);

    for (int tick = 0; tick < MaxTicks && cycle.MailState() != MailCycle::State::Countdown; ++tick)
        cycle.Timer_MainHandlerTimer();
    ASSERT_EQ(cycle.MailState(), MailCycle::State::Countdown);
    EXPECT_EQ(status.textsOf(MailCycle::CountPanel), (QStringList{"3", "2", "1", "0"}));
    EXPECT_FALSE(pop.isConnected());

    // The server agrees that the mailbox is empty.
    Pop3Client check;
    check.setHost(options.PopServer);
    check.setPort(dovecot.port);
    check.setUserName(options.PopAccount);
    check.setPassword(options.PopPassword);
    check.connectToServer();
    EXPECT_EQ(check.messageCount(), 0);
    check.disconnectFromServer();
    EXPECT_EQ(dovecot.messagesInMaildir(), 0);

    QSqlQuery rows = Sql::execDirect(database->db(), QStringLiteral(
        R"(SELECT Msg_ID, Msg_Subject, Msg_Stage, Msg_Body FROM "eMailMsg_Table" ORDER BY eMailNum)"));
    QMap<QString, QPair<QString, int>> stored;
    QString dottedBody;
    while (rows.next()) {
        stored.insert(rows.value(0).toString(), {rows.value(1).toString(), rows.value(2).toInt()});
        if (rows.value(0).toString() == u"<dots-2@example.net>")
            dottedBody = rows.value(3).toString();
    }
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("<alarm-1@example.net>")), qMakePair(QStringLiteral("Alarm List e-mail"), 0));
    EXPECT_EQ(stored.value(QStringLiteral("<dots-2@example.net>")), qMakePair(QStringLiteral("Dotted lines"), 9));
    EXPECT_EQ(dottedBody, QStringLiteral("first\r\n.leading dot\r\n.\r\nlast\r\n")) << "dot-stuffing undone";
    EXPECT_EQ(stored.value(QStringLiteral("<NDBBIAKOPKHFGPLCODIGCEKFCHAA.doug@example.com>")).first,
              QStringLiteral("Test message from Microsoft Outlook 00"));
}

}  // namespace
