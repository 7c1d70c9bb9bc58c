// Several installations of the program on one database: each a process of its own, started with
// --headless at the same moment, against one Dovecot with a mailbox per installation; two
// installations pointed at one account; and installations under different regional settings.
// Each case ends with every mail stored once, every mailbox empty, every distinct alarm stored
// once and no alarm body processed by two installations (each processed body is a log line).
//
// The suite runs a few mails per mailbox. VARNEX_MULTI_INSTANCE_FULL=1 (scripts/multiinstance)
// runs 100 alarm mails per mailbox with 510 distinct alarms each, two of them of 1,000 lines.

#include "configfolder.h"
#include "dovecotserver.h"
#include "headlessprocess.h"
#include "pginstance.h"
#include "testdatabase.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QUuid>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <vector>

namespace {

constexpr auto PbxSender = "Telephone System <pbx@harbour.example>";
constexpr auto AccountInUse = "POP3 account in use by another installation";

bool fullRun()
{
    return !qEnvironmentVariableIsEmpty("VARNEX_MULTI_INSTANCE_FULL");
}

// What each mailbox holds: alarm lists drawn from alarms that every mailbox lists and alarms of
// its own, and a few ordinary mails.
struct Load {
    int sharedAlarms;
    int ownAlarms;
    int alarmMails;
    int linesPerMail;
    int longMails;  // the first alarm mails of each mailbox list this many lines instead
    int longLines;
    int otherMails;

    static Load forThisRun()
    {
        return fullRun() ? Load{300, 210, 100, 40, 2, 1000, 0} : Load{8, 8, 3, 8, 0, 0, 1};
    }
    int mails() const { return alarmMails + otherMails; }
};

// Alarm number n: a line of its own (its position says which).
QByteArray alarmLine(int n)
{
    static const char *const Names[] = {"Red Alarm", "Low Battery", "Card Out", "Fan Failure", "Loss of Sync"};
    const QTime time = QTime(8, 0).addSecs(n % 36000);
    return "03/15/2024\t" + time.toString(QStringLiteral("hh:mm:ss")).toLatin1() + '\t' + Names[n % 5] + "\tSLOT "
        + QByteArray::number(n) + "\r\n\t";
}

QByteArray messageId(int mailbox, int mail)
{
    return "<m" + QByteArray::number(mailbox) + "-" + QByteArray::number(mail) + "@multi.example>";
}

QByteArray mailOf(int mailbox, int mail, const QList<int> &alarms)
{
    QByteArray subject = "Alarm List e-mail";
    QByteArray body = "DATE\tTIME\tALARM NAME\tPOSITION\r\n\t";
    for (const int alarm : alarms)
        body += alarmLine(alarm);
    if (alarms.isEmpty()) {
        subject = "Weekly report";
        body = "Nothing to process.\r\n";
    }
    return "From: " + QByteArray(PbxSender) + "\r\nTo: alarms@example.net\r\nSubject: " + subject + "\r\nMessage-ID: "
        + messageId(mailbox, mail) + "\r\nDate: Sat, 14 Mar 2026 09:00:00 +0000\r\n\r\n" + body;
}

// A Dovecot with a mailbox per installation and one database of the test's own (an SQLite file,
// or a PostgreSQL server), with the account rows and the customer the mails come from.
class SharedWorld {
public:
    ~SharedWorld()
    {
        if (!m_checkConnection.isEmpty()) {
            QSqlDatabase::database(m_checkConnection, false).close();
            QSqlDatabase::removeDatabase(m_checkConnection);
        }
    }

    // An empty text when everything runs, else why not.
    QString start(TestDriver driver, int mailboxes)
    {
        m_driver = driver;
        for (int mailbox = 0; mailbox < mailboxes; ++mailbox)
            users << QStringLiteral("box%1").arg(mailbox);
        password = QUuid::createUuid().toByteArray(QUuid::Id128);
        if (const QString failure = dovecot.start(password, std::nullopt, users); !failure.isEmpty())
            return failure;
        if (driver == TestDriver::Sqlite) {
            m_sqlite = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
        } else {
            if (const QString failure = m_pg.start(); !failure.isEmpty())
                return failure;
            m_checkConnection = QStringLiteral("multi-check-") + QUuid::createUuid().toString(QUuid::Id128);
            if (const QString failure = m_pg.openConnection(m_checkConnection); !failure.isEmpty())
                return failure;
        }
        exec(QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name, CustomerBcc, AlarmID) )"
                            R"(VALUES ('Harbour Hotel', 'CUST-0001', 'PBX@HARBOUR.EXAMPLE'))"));
        for (const QString &user : std::as_const(users)) {
            QSqlQuery insert(db());
            insert.prepare(QStringLiteral(R"(INSERT INTO "eMailConfig_Table" (Protocol, MailServer, Port, UserName, )"
                                          R"(Password, eMailAddress) VALUES (0, '127.0.0.1', ?, ?, ?, ?))"));
            insert.addBindValue(dovecot.port);
            insert.addBindValue(user);
            insert.addBindValue(QString::fromLatin1(password));
            insert.addBindValue(user + QStringLiteral("@example.net"));
            if (!insert.exec())
                return insert.lastError().text();
            configIds << number(QStringLiteral(R"(SELECT ConfigID FROM "eMailConfig_Table" WHERE UserName = '%1')").arg(user));
        }
        return {};
    }

    // Delivers the load into every mailbox; returns the alarms listed, across all mailboxes.
    QSet<int> deliver(const Load &load)
    {
        QSet<int> listed;
        for (int mailbox = 0; mailbox < users.size(); ++mailbox) {
            QList<int> pool;
            for (int n = 0; n < load.sharedAlarms; ++n)
                pool << n;
            for (int n = 0; n < load.ownAlarms; ++n)
                pool << 100000 * (mailbox + 1) + n;
            for (int mail = 0; mail < load.mails(); ++mail) {
                QList<int> alarms;
                if (mail < load.alarmMails) {
                    const int lines = mail < load.longMails ? load.longLines : load.linesPerMail;
                    for (int line = 0; line < lines; ++line)
                        alarms << pool.at((mail * load.linesPerMail + line) % pool.size());
                }
                listed.unite(QSet<int>(alarms.begin(), alarms.end()));
                dovecot.deliver(mailOf(mailbox, mail, alarms), users.at(mailbox));
            }
        }
        return listed;
    }

    // A configuration folder for an installation that names the mailbox's row, or names none.
    QString installation(std::optional<int> mailbox)
    {
        auto &config = *m_configs.emplace_back(std::make_unique<ConfigFolder>());
        config.writeServerInfo(QStringLiteral("127.0.0.1"));
        if (m_driver == TestDriver::Sqlite) {
            config.writeInstallation(TestDriver::Sqlite, m_sqlite->folder());
        } else {
            config.writeOwnPgInstallation(m_pg.port());
        }
        if (mailbox) {
            QSettings ini(config.path(InstallationSettings::FileName), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Mailbox/ConfigID"), configIds.at(*mailbox));
        }
        return config.dir();
    }

    QSqlDatabase db() const { return m_sqlite ? m_sqlite->db() : QSqlDatabase::database(m_checkConnection, false); }

    void exec(const QString &statement) const
    {
        QSqlQuery query(db());
        if (!query.exec(statement))
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }

    int number(const QString &statement) const
    {
        QSqlQuery query(db());
        if (!query.exec(statement) || !query.next()) {
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
            return -1;
        }
        return query.value(0).toInt();
    }

    int rows(const char *table, const QString &where = QStringLiteral("1 = 1")) const
    {
        return number(QStringLiteral(R"(SELECT COUNT(*) FROM "%1" WHERE %2)").arg(QLatin1String(table), where));
    }

    bool done(int mails) const
    {
        for (const QString &user : users) {
            if (dovecot.messagesInMaildir(user) > 0)
                return false;
        }
        return rows("eMailMsg_Table") >= mails && rows("eMailMsg_Table", QStringLiteral("Msg_Stage = 0")) == 0;
    }

    // Every mail of every mailbox stored once, the mailboxes empty, every alarm listed stored once.
    void expectEverythingOnce(const Load &load, int distinctAlarms) const
    {
        for (int mailbox = 0; mailbox < users.size(); ++mailbox) {
            EXPECT_EQ(dovecot.messagesInMaildir(users.at(mailbox)), 0) << "mailbox " << mailbox;
            for (int mail = 0; mail < load.mails(); ++mail) {
                EXPECT_EQ(rows("eMailMsg_Table", QStringLiteral("Msg_ID = '%1'").arg(QLatin1String(messageId(mailbox, mail)))), 1)
                    << "mail " << mail << " of mailbox " << mailbox;
            }
        }
        EXPECT_EQ(rows("eMailMsg_Table"), int(users.size()) * load.mails());
        EXPECT_EQ(rows("eMailMsg_Table", QStringLiteral("Msg_Stage = 1 AND CustomerBcc = 'CUST-0001'")),
                  int(users.size()) * load.alarmMails);
        EXPECT_EQ(rows("eMailAlarmsTable"), distinctAlarms);
        EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM (SELECT Alarm_Date, Alarm_Time, AlarmName, AlarmPos, CustomerBcc )"
                                        R"(FROM "eMailAlarmsTable" GROUP BY Alarm_Date, Alarm_Time, AlarmName, AlarmPos, )"
                                        R"(CustomerBcc HAVING COUNT(*) > 1) AS doubled)")),
                  0);
        EXPECT_EQ(rows("eMailUidl_Table"), 0);
    }

    DovecotServer dovecot;
    QStringList users;
    QByteArray password;
    QList<int> configIds;

private:
    TestDriver m_driver = TestDriver::Sqlite;
    std::unique_ptr<TestDatabase> m_sqlite;
    PgInstance m_pg;
    QString m_checkConnection;
    std::vector<std::unique_ptr<ConfigFolder>> m_configs;
};

// The installations of a run, started at the same moment.
class Installations {
public:
    void start(const QStringList &configDirs, const QProcessEnvironment &environment = {})
    {
        for (const QString &dir : configDirs)
            m_processes.push_back(std::make_unique<HeadlessProcess>(QStringLiteral(VARNEX_TOOL_PATH), dir, environment));
    }

    // Collects the logs while the installations work; true once done() holds.
    template <typename Done> bool waitUntil(Done &&done, int timeoutMs)
    {
        return m_processes.front()->waitUntil(
            [&] {
                for (const auto &process : m_processes)
                    process->log();
                return done();
            },
            timeoutMs);
    }

    // SIGTERM to each; each ends with exit code 0 and its log.
    QStringList stop()
    {
        QStringList logs;
        for (const auto &process : m_processes)
            process->terminate();
        for (const auto &process : m_processes) {
            EXPECT_TRUE(process->waitForExit());
            EXPECT_EQ(process->exitCode(), 0);
            logs << process->log();
        }
        m_processes.clear();
        return logs;
    }

private:
    std::vector<std::unique_ptr<HeadlessProcess>> m_processes;
};

// The alarm bodies each log says its installation processed.
QList<QStringList> processedBodies(const QStringList &logs)
{
    static const QRegularExpression processed(QStringLiteral(R"(message (\S+) processed:)"));
    QList<QStringList> bodies;
    for (const QString &log : logs) {
        QStringList own;
        for (auto it = processed.globalMatch(log); it.hasNext();)
            own << it.next().captured(1);
        bodies << own;
    }
    return bodies;
}

// The 21 s start-up countdown, then three ticks a mail; a full run more than five minutes.
int timeoutMs(const Load &load)
{
    return 60'000 + 4'000 * load.mails();
}

struct SharingCase {
    const char *name;
    TestDriver driver;
    int mailboxes;
    // The mailbox each installation names in its settings; -1: none, it polls the last POP3 row.
    std::vector<int> installations;
};

void PrintTo(const SharingCase &c, std::ostream *out)
{
    *out << c.name;
}

class MultiInstanceTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(MultiInstanceTest, EveryMailAndAlarmOnceAndEveryBodyProcessedOnce)
{
    const SharingCase &c = GetParam();
    if (c.driver == TestDriver::PostgreSql && !PgInstance::unavailable().isEmpty())
        GTEST_SKIP() << PgInstance::unavailable().toStdString();
    VARNEX_SKIP_WITHOUT_DOVECOT();
    SharedWorld world;
    const QString failure = world.start(c.driver, c.mailboxes);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    const Load load = Load::forThisRun();
    const int distinctAlarms = int(world.deliver(load).size());
    const int mails = c.mailboxes * load.mails();

    QStringList configs;
    for (const int mailbox : c.installations)
        configs << world.installation(mailbox >= 0 ? std::optional<int>(mailbox) : std::nullopt);
    Installations installations;
    installations.start(configs);
    const bool finished = installations.waitUntil([&] { return world.done(mails); }, timeoutMs(load));
    const QStringList logs = installations.stop();
    EXPECT_TRUE(finished) << "not done in time";

    world.expectEverythingOnce(load, distinctAlarms);
    const QList<QStringList> bodies = processedBodies(logs);
    QStringList all;
    for (const QStringList &own : bodies)
        all += own;
    EXPECT_EQ(all.size(), c.mailboxes * load.alarmMails) << "every alarm body processed once";
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size()) << "no body processed twice";
    for (const QString &log : logs)
        EXPECT_FALSE(log.contains(QString::fromLatin1(world.password))) << "no password in a log";

    if (c.mailboxes < int(c.installations.size())) {
        // Installations pointed at one account: one of them polls it, the others say why not.
        int refused = 0;
        for (const QString &log : logs) {
            const bool inUse = linesOf(log, QStringLiteral("progress")).contains(QLatin1String(AccountInUse));
            refused += inUse ? 1 : 0;
            if (inUse) {
                EXPECT_FALSE(linesOf(log, QStringLiteral("connection")).contains(QStringLiteral("online")));
            }
        }
        EXPECT_EQ(refused, int(c.installations.size()) - c.mailboxes);
    }
    std::cout << "[ shared   ] " << c.name << ": " << mails << " mails, " << distinctAlarms << " distinct alarms; bodies by installation:";
    for (const QStringList &own : bodies)
        std::cout << " " << own.size();
    std::cout << std::endl;
}

const SharingCase SharingCases[] = {
    {"ThreeMailboxesOnePostgreSql", TestDriver::PostgreSql, 3, {0, 1, 2}},
    {"TwoInstallationsOneAccountPostgreSql", TestDriver::PostgreSql, 1, {0, -1}},
    {"ThreeMailboxesOneSqliteFile", TestDriver::Sqlite, 3, {0, 1, 2}},
    {"TwoInstallationsOneAccountSqlite", TestDriver::Sqlite, 1, {-1, 0}},
};

INSTANTIATE_TEST_SUITE_P(Installations, MultiInstanceTest, ::testing::ValuesIn(SharingCases),
                         [](const ::testing::TestParamInfo<SharingCase> &info) { return std::string(info.param.name); });

bool localeInstalled(const QString &name)
{
    QProcess locales;
    locales.start(QStringLiteral("locale"), {QStringLiteral("-a")});
    return locales.waitForFinished(10'000) && QString::fromLocal8Bit(locales.readAllStandardOutput()).split(u'\n').contains(name);
}

// The same alarm list processed by an installation under C.UTF-8, and later by one under
// de_DE.UTF-8, whose Alarm_DateTime has other separators: stored once.
class RegionalSettingsTest : public ::testing::TestWithParam<TestDriver> {};

TEST_P(RegionalSettingsTest, ListProcessedUnderAnotherRegionalSettingIsStoredOnce)
{
    if (GetParam() == TestDriver::PostgreSql && !PgInstance::unavailable().isEmpty())
        GTEST_SKIP() << PgInstance::unavailable().toStdString();
    if (!localeInstalled(QStringLiteral("de_DE.utf8")))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/common.sh makes it)";
    VARNEX_SKIP_WITHOUT_DOVECOT();
    SharedWorld world;
    const QString failure = world.start(GetParam(), 1);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    const QString config = world.installation(0);
    const QList<int> list{0, 1, 2, 3, 4, 5};

    QStringList logs;
    const std::pair<const char *, QList<int>> runs[] = {{"C.UTF-8", list}, {"de_DE.UTF-8", QList<int>(list) << 6}};
    for (int run = 0; run < 2; ++run) {
        world.dovecot.deliver(mailOf(0, run, runs[run].second), world.users.first());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("LC_ALL"), QLatin1String(runs[run].first));
        Installations installation;
        installation.start({config}, environment);
        EXPECT_TRUE(installation.waitUntil([&] { return world.done(run + 1); }, 60'000)) << runs[run].first;
        logs += installation.stop();
    }

    EXPECT_EQ(world.rows("eMailAlarmsTable"), 7);
    EXPECT_EQ(world.rows("eMailAlarmsTable", QStringLiteral("Alarm_DateTime LIKE '15/03/2024 %'")), 6);
    EXPECT_EQ(world.rows("eMailAlarmsTable", QStringLiteral("Alarm_DateTime LIKE '15.03.2024 %'")), 1)
        << "the second installation writes the regional separators of de_DE";
    EXPECT_TRUE(logs.at(1).contains(QStringLiteral("processed: 7 alarm lines, 1 new alarms"))) << logs.at(1).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Drivers, RegionalSettingsTest, AllDrivers(), DriverName);

}  // namespace
