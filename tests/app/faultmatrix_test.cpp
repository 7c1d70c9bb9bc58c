// The fault matrix: the program's core against a real Dovecot, through a proxy that breaks the
// POP3 dialogue at one point, with the database locked, restarted or the program killed. Every
// case ends with every mail stored exactly once, every alarm stored exactly once, the mailbox
// empty and the program back to its countdown by itself.
//
// The in-process cases run the core's timers on a simulated clock (1000 ms mail ticks, 150 ms
// processing ticks, the 30 s connection check), so a five-minute countdown costs no real time;
// the POP3 and database calls are real. VARNEX_FAULT_MATRIX_FULL=1 (scripts/faultmatrix) adds
// more kills of the program, and the kill case on PostgreSQL.

#include "app/appcore.h"
#include "app/metricsendpoint.h"
#include "configfolder.h"
#include "dovecotserver.h"
#include "faultproxy.h"
#include "logcapture.h"
#include "pginstance.h"
#include "recorders.h"
#include "store/daycount.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>

namespace {

using Fault = FaultProxy::Fault;

constexpr int MailCount = 10;
constexpr auto PbxSender = "Telephone System <pbx@harbour.example>";
constexpr int SqliteBusyTimeoutMs = 5000;  // the program's

bool fullMatrix()
{
    return !qEnvironmentVariableIsEmpty("VARNEX_FAULT_MATRIX_FULL");
}

// One alarm line of the telephone system's list.
struct Alarm {
    const char *date;
    const char *time;
    const char *name;
    const char *position;
};
const Alarm Alarms[] = {
    {"03/15/2024", "10:20:30", "Red Alarm", "SLOT 1"},   {"03/15/2024", "10:21:00", "Low Battery", "SYS"},
    {"03/15/2024", "10:22:10", "Card Out", "SLOT 4"},    {"03/15/2024", "11:00:00", "Fan Failure", "SHELF 2"},
    {"03/15/2024", "11:05:00", "Loss of Sync", "T1 3"},  {"03/16/2024", "07:08:09", "Red Alarm", "SLOT 2"},
    {"03/16/2024", "07:09:00", "Power Fail", "PSU 1"},   {"03/16/2024", "08:00:00", "Card Out", "SLOT 7"},
};
constexpr int DistinctAlarms = int(std::size(Alarms));
// Which alarms each alarm mail lists; lists are resent, so some alarms come more than once.
const std::map<int, std::vector<int>> AlarmMails = {{2, {0, 1, 2}}, {5, {2, 3, 4}}, {7, {5, 6}}, {9, {0, 6, 7}}};

QByteArray mail(int number, int paddingKilobytes = 0)
{
    const auto alarms = AlarmMails.find(number);
    QByteArray body;
    QByteArray subject = "Note " + QByteArray::number(number);
    if (alarms != AlarmMails.end()) {
        subject = "Alarm List e-mail";
        body = "DATE\tTIME\tALARM NAME\tPOSITION\r\n\t";
        for (int index : alarms->second) {
            const Alarm &alarm = Alarms[index];
            body += QByteArray(alarm.date) + '\t' + alarm.time + '\t' + alarm.name + '\t' + alarm.position + "\r\n\t";
        }
    } else {
        // Long enough that a RETR broken off half-way is broken inside the message.
        for (int line = 0; line < 40 + paddingKilobytes * 16; ++line)
            body += "Line " + QByteArray::number(line) + " of an ordinary message, nothing to process.\r\n";
    }
    return "From: " + QByteArray(PbxSender) + "\r\nTo: alarms@example.net\r\nSubject: " + subject
        + "\r\nMessage-ID: <matrix-" + QByteArray::number(number) + "@example.net>\r\n"
          "Date: Sat, 14 Mar 2026 09:00:00 +0000\r\n\r\n" + body;
}

// A clock that can run something at its n-th reading from now, as a fault in the middle of a step.
class HookedClock final : public Clock {
public:
    QDateTime now() const override
    {
        if (m_hook && --m_readingsLeft == 0)
            std::exchange(m_hook, nullptr)();
        return current;
    }
    void atReading(int reading, std::function<void()> hook) const
    {
        m_readingsLeft = reading;
        m_hook = std::move(hook);
    }
    QDateTime current{QDate(2026, 3, 14), QTime(9, 30, 0)};

private:
    mutable int m_readingsLeft = 0;
    mutable std::function<void()> m_hook;
};

// Another program holding the SQLite file's write lock, for a while, in a process of its own.
class SqliteWriter {
public:
    bool holdFor(const QString &file, int milliseconds)
    {
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        m_process.start(shell, {file});
        if (!m_process.waitForStarted(10'000))
            return false;
        m_process.write(QStringLiteral("BEGIN EXCLUSIVE;\nSELECT 'locked';\n.shell sleep %1\nCOMMIT;\n.quit\n")
                            .arg(milliseconds / 1000.0)
                            .toUtf8());
        m_process.closeWriteChannel();
        return m_process.waitForReadyRead(10'000) && m_process.readAllStandardOutput().contains("locked");
    }
    ~SqliteWriter() { m_process.waitForFinished(30'000); }

private:
    QProcess m_process;
};

// The mailbox, the database and their checks, shared by the in-process cases and the kill case.
class MatrixWorld {
public:
    // An empty text when everything runs, else why not (a skip where the parts cannot run here).
    // sqliteFolder: where the SQLite database is made (a folder of the test's own otherwise);
    // paddingKilobytes makes the ordinary mails that much larger.
    QString start(TestDriver driver, const QString &sqliteFolder = {}, int paddingKilobytes = 0)
    {
        m_driver = driver;
        if (const QString why = DovecotServer::unavailable(); !why.isEmpty())
            return why;
        m_password = QUuid::createUuid().toByteArray(QUuid::Id128);
        if (const QString failure = dovecot.start(m_password); !failure.isEmpty())
            return failure;
        proxy = std::make_unique<FaultProxy>(dovecot.port);
        if (driver == TestDriver::Sqlite && sqliteFolder.isEmpty()) {
            sqlite = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
            config.pointAt(*sqlite);
        } else if (driver == TestDriver::Sqlite) {
            m_sqliteFolder = sqliteFolder;
            config.writeServerInfo(QStringLiteral("127.0.0.1"));
            config.writeInstallation(TestDriver::Sqlite, sqliteFolder);
            checkConnection = QStringLiteral("matrix-check-") + QUuid::createUuid().toString(QUuid::Id128);
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), checkConnection);
            db.setDatabaseName(QDir(sqliteFolder).filePath(QStringLiteral("Corvanta.sqlite")));
            if (!db.open())
                return db.lastError().text();
            try {
                applySchemaFile(db, schemaPath(TestDriver::Sqlite));
            } catch (const std::exception &failure) {
                return QString::fromUtf8(failure.what());
            }
        } else {
            if (const QString why = PgInstance::unavailable(); !why.isEmpty())
                return why;
            if (const QString failure = pg.start(); !failure.isEmpty())
                return failure;
            config.writeServerInfo(QStringLiteral("127.0.0.1"));
            config.writeOwnPgInstallation(pg.port());
            checkConnection = QStringLiteral("matrix-check-") + QUuid::createUuid().toString(QUuid::Id128);
            if (const QString failure = pg.openConnection(checkConnection); !failure.isEmpty())
                return failure;
        }
        exec(QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name, CustomerBcc, AlarmID) )"
                            R"(VALUES ('Harbour Hotel', 'CUST-0001', 'PBX@HARBOUR.EXAMPLE'))"));
        exec(QStringLiteral(R"(INSERT INTO "eMailConfig_Table" (Protocol, MailServer, Port, UserName, Password, eMailAddress) )"
                            R"(VALUES (0, '127.0.0.1', %1, '%2', '%3', 'alarms@example.net'))")
                 .arg(proxy->port())
                 .arg(QLatin1String(DovecotServer::UserName), QString::fromLatin1(m_password)));
        for (int number = 1; number <= MailCount; ++number)
            dovecot.deliver(mail(number, paddingKilobytes));
        return {};
    }

    ~MatrixWorld()
    {
        if (!checkConnection.isEmpty()) {
            QSqlDatabase::database(checkConnection, false).close();
            QSqlDatabase::removeDatabase(checkConnection);
        }
    }

    QSqlDatabase db() const
    {
        return sqlite ? sqlite->db() : QSqlDatabase::database(checkConnection, false);
    }
    QString sqliteFile() const
    {
        return QDir(sqlite ? sqlite->folder() : m_sqliteFolder).filePath(QStringLiteral("Corvanta.sqlite"));
    }

    void exec(const QString &statement) const
    {
        QSqlQuery query(db());
        if (!query.exec(statement))
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }

    int number(const QString &statement) const
    {
        // After a restart of the server the checking connection is opened again.
        QSqlDatabase database = db();
        QSqlQuery query(database);
        if (!query.exec(statement)) {
            Sql::reopen(database);
            query = QSqlQuery(database);
            if (!query.exec(statement))
                return -1;
        }
        return query.next() ? query.value(0).toInt() : -1;
    }

    int waitingBodies() const { return number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table" WHERE Msg_Stage = 0)")); }
    bool done() const { return dovecot.messagesInMaildir() == 0 && number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table")")) >= MailCount && waitingBodies() == 0; }

    // "mails: 0 lost, 0 doubled; alarms: 0 lost, 0 doubled", counted from the rows.
    std::string tally() const
    {
        int mailsLost = 0;
        int mailsDoubled = 0;
        for (int n = 1; n <= MailCount; ++n) {
            const int rows = number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table" WHERE Msg_ID = '<matrix-%1@example.net>')").arg(n));
            mailsLost += rows == 0;
            mailsDoubled += std::max(0, rows - 1);
        }
        const int alarmRows = number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")"));
        const int distinct = number(QStringLiteral(R"(SELECT COUNT(*) FROM (SELECT DISTINCT Alarm_DateTime, AlarmName, AlarmPos )"
                                                   R"(FROM "eMailAlarmsTable") AS distinctAlarms)"));
        return QStringLiteral("mails: %1 lost, %2 doubled; alarms: %3 lost, %4 doubled")
            .arg(mailsLost).arg(mailsDoubled).arg(DistinctAlarms - distinct).arg(alarmRows - distinct).toStdString();
    }

    // Exactly once: every mail, every distinct alarm; the mailbox empty; no id left remembered.
    void expectEverythingExactlyOnce() const
    {
        EXPECT_EQ(dovecot.messagesInMaildir(), 0);
        for (int n = 1; n <= MailCount; ++n) {
            EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table" WHERE Msg_ID = '<matrix-%1@example.net>')").arg(n)), 1)
                << "mail " << n;
        }
        EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table")")), MailCount);
        EXPECT_EQ(waitingBodies(), 0);
        EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table" WHERE Msg_Stage = 1 AND CustomerBcc = 'CUST-0001')")),
                  int(AlarmMails.size()));
        EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")")), DistinctAlarms);
        EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM (SELECT DISTINCT Alarm_DateTime, AlarmName, AlarmPos )"
                                        R"(FROM "eMailAlarmsTable") AS distinctAlarms)")),
                  DistinctAlarms);
        EXPECT_EQ(number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailUidl_Table")")), 0) << "the record stays bounded";
    }

    TestDriver m_driver = TestDriver::Sqlite;
    DovecotServer dovecot;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<TestDatabase> sqlite;
    PgInstance pg;
    QString checkConnection;
    ConfigFolder config;
    QByteArray m_password;
    QString m_sqliteFolder;
    bool faultHappened = false;  // for the faults that are not the proxy's
};

// The core with its timers run on the simulated clock.
class InProcessProgram {
public:
    explicit InProcessProgram(MatrixWorld &world) : m_world(world)
    {
        core = std::make_unique<AppCore>(world.config.dir(), status, notifier, clock);
        core->prepare();
        started = core->createDataModule();
        core->InitAppSettings();
        core->setMessageListEnabled(false);
        // A silent server is given up on after a second instead of a minute.
        core->pop3Client().setTimeouts(5000, 1000);
    }

    // Runs the timers until the work is done and the mail cycle counts down again, or until
    // limitMs of simulated time; before each processing tick, beforeStep may inject a fault.
    bool runUntilDone(qint64 limitMs, const std::function<void()> &beforeStep = {})
    {
        for (qint64 elapsed = 0; elapsed <= limitMs; elapsed += StepMs) {
            clock.current = clock.current.addMSecs(StepMs);
            if (elapsed % 150 == 0) {
                if (beforeStep)
                    beforeStep();
                core->Timer_ProcesserTimer();
            }
            if (elapsed % 1000 == 0)
                core->Timer_MainHandlerTimer();
            if (elapsed % AppCore::ConnectionCheckIntervalMs == 0 && Sql::isPostgres(core->dataModule()->database()))
                core->dataModule()->reconnectIfLost();
            if (elapsed % 1000 == 0 && core->mailCycle()->MailState() == MailCycle::State::Countdown && m_world.done()
                && core->processingCycle()->ProcessState() == ProcessingCycle::State::Pick) {
                simulatedMs = elapsed;
                return true;
            }
        }
        return false;
    }

    // The next check of the mailbox, through to its countdown: what the last connection left to
    // be cleaned up (ids of mails whose QUIT reply was lost) is cleaned up there.
    bool runNextCheck()
    {
        const QDateTime next = core->mailCycle()->NextCheckTime();
        for (int tick = 0; tick < 2000; ++tick) {
            clock.current = clock.current.addMSecs(1000);
            core->Timer_MainHandlerTimer();
            if (clock.current > next && core->mailCycle()->MailState() == MailCycle::State::Countdown)
                return true;
        }
        return false;
    }

    static constexpr qint64 StepMs = 50;
    MatrixWorld &m_world;
    RecordingStatus status;
    RecordingNotifier notifier;
    HookedClock clock;
    std::unique_ptr<AppCore> core;
    bool started = false;
    qint64 simulatedMs = 0;
};

struct MatrixCase {
    const char *name;
    // Sets the fault up before the program starts; returns the hook run before every step.
    std::function<std::function<void()>(MatrixWorld &, InProcessProgram &)> arm;
    bool sqliteOnly = false;
    bool postgresOnly = false;
};

std::function<void()> proxyFault(MatrixWorld &world, Fault fault, const QByteArray &verb, int occurrence)
{
    world.proxy->arm(fault, verb, occurrence);
    return {};
}

const MatrixCase Cases[] = {
    {"cut after the greeting", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutAfterReply, "", 1); }},
    {"cut after USER", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutAfterReply, "USER", 1); }},
    {"cut after PASS", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutAfterReply, "PASS", 1); }},
    {"cut after STAT", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutAfterReply, "STAT", 1); }},
    {"cut in the middle of a RETR", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutInRetr, "RETR", 4); }},
    {"cut right after a DELE reply", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutAfterReply, "DELE", 3); }},
    {"cut instead of the QUIT reply", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::CutInsteadOfReply, "QUIT", 1); }},
    {"server goes silent", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::SilentAfterReply, "STAT", 3); }},
    {"server stops in the middle of a RETR", [](MatrixWorld &w, InProcessProgram &) { return proxyFault(w, Fault::StallInRetr, "RETR", 5); }},
    {"database locked during a capture",
     [](MatrixWorld &w, InProcessProgram &) -> std::function<void()> {
         auto writer = std::make_shared<SqliteWriter>();
         w.proxy->onCommand = [&w, writer](const QByteArray &line) {
             if (line == "RETR 3" && !w.faultHappened)
                 w.faultHappened = writer->holdFor(w.sqliteFile(), SqliteBusyTimeoutMs + 2000);
         };
         return {};
     },
     true},
    {"database locked during an alarm body",
     [](MatrixWorld &w, InProcessProgram &program) -> std::function<void()> {
         auto writer = std::make_shared<SqliteWriter>();
         auto armed = std::make_shared<bool>(true);
         return [&w, &program, writer, armed] {
             if (*armed && program.core->processingCycle()->ProcessState() == ProcessingCycle::State::Mark) {
                 *armed = false;
                 w.faultHappened = writer->holdFor(w.sqliteFile(), SqliteBusyTimeoutMs + 2000);
             }
         };
     },
     true},
    {"PostgreSQL restarted in the middle of an alarm body",
     [](MatrixWorld &w, InProcessProgram &program) -> std::function<void()> {
         auto armed = std::make_shared<bool>(true);
         return [&w, &program, armed] {
             if (*armed && program.core->processingCycle()->ProcessState() == ProcessingCycle::State::Mark) {
                 *armed = false;
                 // The second alarm line's key reads the clock: the first line is in.
                 program.clock.atReading(2, [&w] {
                     EXPECT_EQ(w.pg.restart(), QString());
                     w.faultHappened = true;
                 });
             }
         };
     },
     false, true},
    {"PostgreSQL restarted in the middle of a capture",
     [](MatrixWorld &w, InProcessProgram &) -> std::function<void()> {
         w.proxy->onCommand = [&w](const QByteArray &line) {
             if (line == "RETR 3" && !w.faultHappened) {
                 w.faultHappened = true;
                 EXPECT_EQ(w.pg.restart(), QString());
             }
         };
         return {};
     },
     false, true},
};

class FaultMatrixTest : public ::testing::TestWithParam<TestDriver> {};

TEST_P(FaultMatrixTest, EveryFaultEndsWithEverythingStoredExactlyOnce)
{
    if (GetParam() == TestDriver::PostgreSql && !PgInstance::unavailable().isEmpty())
        GTEST_SKIP() << PgInstance::unavailable().toStdString();
    VARNEX_SKIP_WITHOUT_DOVECOT();
    for (const MatrixCase &c : Cases) {
        if ((c.sqliteOnly && GetParam() != TestDriver::Sqlite) || (c.postgresOnly && GetParam() != TestDriver::PostgreSql))
            continue;
        SCOPED_TRACE(c.name);
        MatrixWorld world;
        const QString failure = world.start(GetParam());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        InProcessProgram program(world);
        ASSERT_TRUE(program.started);
        const std::function<void()> beforeStep = c.arm(world, program);

        QElapsedTimer wall;
        wall.start();
        const bool finished = program.runUntilDone(40 * 60 * 1000, beforeStep);
        EXPECT_TRUE(finished) << "not done within 40 simulated minutes";
        EXPECT_TRUE(world.proxy->fired() || world.faultHappened) << "the fault did not happen";
        EXPECT_TRUE(program.runNextCheck());
        world.expectEverythingExactlyOnce();
        EXPECT_FALSE(program.core->mailCycle()->MailBusy());
        EXPECT_TRUE(program.notifier.boxes.isEmpty()) << "no failure reached an error box";
        std::cout << "[ matrix   ] " << GetParam() << ", " << c.name << ": " << world.tally() << "; done after "
                  << program.simulatedMs / 1000 << " s of program time (" << wall.elapsed() << " ms of wall time)" << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FaultMatrixTest, AllDrivers(), DriverName);

// The database's disk fills up in the middle of the intake, on a small file system of the test's
// own, and room is made again later: the program says so once, keeps the mails that it cannot
// store on the server, and stores everything, exactly once, without a restart.
// What monitoring reads from the endpoint of a running program.
struct Scrape {
    int status = 0;
    QByteArray body;
};

Scrape httpGet(quint16 port, const char *path)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path))));
    request.setTransferTimeout(5000);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Scrape scrape{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return scrape;
}

// The samples of a scrape by their name with labels ("varnex_pop3_failures_total{kind=\"login\"}").
std::map<std::string, double> samplesOf(const QByteArray &text)
{
    std::map<std::string, double> samples;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.lastIndexOf(' ');
        if (line.isEmpty() || line.startsWith('#') || space < 0)
            continue;
        samples[line.left(space).toStdString()] = line.mid(space + 1).toDouble();
    }
    return samples;
}

QString promtoolFindings(const QByteArray &scrape)
{
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(10'000))
        return QStringLiteral("promtool does not start");
    promtool.write(scrape);
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30'000))
        return QStringLiteral("promtool does not finish");
    const QString said = QString::fromUtf8(promtool.readAll()).trimmed();
    return promtool.exitCode() == 0 && said.isEmpty() ? QString() : said;
}

// A scrape in the middle of a run against Dovecot: in the Prometheus text format, its counters
// equal to the rows; /healthz follows the mailbox checks when the server stops and comes back.
TEST(MetricsTest, ScrapeMatchesTheRowsAndHealthFollowsTheServer)
{
    VARNEX_SKIP_WITHOUT_DOVECOT();
    VARNEX_SKIP_IF_MISSING(QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty()
                               ? QStringLiteral("no promtool (Debian package prometheus)")
                               : QString());
    MatrixWorld world;
    const QString failure = world.start(TestDriver::Sqlite);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    InProcessProgram program(world);
    ASSERT_TRUE(program.started);
    const qint64 checkIntervalMs = DayCount::toMilliseconds(program.core->AppOptions().CheckInterval);
    MetricsEndpoint endpoint(program.core->metrics(), QStringLiteral("R-test"), program.clock,
                             [checkIntervalMs] { return 3 * checkIntervalMs; });
    QString error;
    ASSERT_TRUE(endpoint.listen({QHostAddress(QHostAddress::LocalHost), 0}, &error)) << error.toStdString();

    ASSERT_TRUE(program.runUntilDone(40 * 60 * 1000));
    const Scrape scrape = httpGet(endpoint.port(), "/metrics");
    ASSERT_EQ(scrape.status, 200);
    EXPECT_EQ(promtoolFindings(scrape.body), QString());
    EXPECT_FALSE(scrape.body.contains(world.m_password));
    EXPECT_FALSE(scrape.body.contains(DovecotServer::UserName));
    auto samples = samplesOf(scrape.body);
    EXPECT_EQ(samples["varnex_mails_stored_total"], world.number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table")")));
    EXPECT_EQ(samples["varnex_alarm_rows_stored_total"], world.number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")")));
    EXPECT_GT(samples["varnex_alarm_rows_stored_total"], 0);
    EXPECT_EQ(samples["varnex_mails_waiting"], world.waitingBodies());
    EXPECT_EQ(samples["varnex_database_errors_total"], 0);
    for (const char *kind : RunMetrics::Pop3KindNames)
        EXPECT_EQ(samples[std::string("varnex_pop3_failures_total{kind=\"") + kind + "\"}"], 0) << kind;
    const double now = double(program.clock.now().toSecsSinceEpoch());
    EXPECT_NEAR(samples["varnex_last_successful_check_timestamp_seconds"], now, 60);
    EXPECT_NEAR(samples["varnex_last_stored_mail_timestamp_seconds"], now, 40 * 60);
    EXPECT_EQ(samples["varnex_build_info{version=\"R-test\"}"], 1);
    EXPECT_EQ(httpGet(endpoint.port(), "/healthz").status, 200);

    world.dovecot.stop();
    ASSERT_TRUE(program.runNextCheck());
    const Scrape unhealthy = httpGet(endpoint.port(), "/healthz");
    EXPECT_EQ(unhealthy.status, 503);
    EXPECT_TRUE(unhealthy.body.startsWith("the last mailbox check failed")) << unhealthy.body.toStdString();
    samples = samplesOf(httpGet(endpoint.port(), "/metrics").body);
    EXPECT_GE(samples["varnex_pop3_failures_total{kind=\"timeout\"}"], 1) << "the proxy keeps the connection without a server";
    EXPECT_LT(samples["varnex_last_successful_check_timestamp_seconds"], double(program.clock.now().toSecsSinceEpoch()));

    ASSERT_EQ(world.dovecot.start(world.m_password), QString());
    world.proxy->setServerPort(world.dovecot.port);
    ASSERT_TRUE(program.runNextCheck());
    const Scrape healthy = httpGet(endpoint.port(), "/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_EQ(healthy.body, "ok\n");
}

TEST(DiskFullTest, FullDiskIsRecoveredFromWithoutARestart)
{
    VARNEX_SKIP_WITHOUT_DOVECOT();
    QTemporaryDir mountPoint(QStringLiteral("/tmp/varnex-small-disk-XXXXXX"));
    const QByteArray path = QFile::encodeName(mountPoint.path());
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                   QStringLiteral("size=4m"), QStringLiteral("tmpfs"), mountPoint.path()}) != 0)
        GTEST_SKIP() << "no small file system can be mounted here (it needs root)";
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint.path()}); });
    {
        MatrixWorld world;
        const QString failure = world.start(TestDriver::Sqlite, mountPoint.path(), 150);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // Leave room for about two of the large mails.
        const QString filler = mountPoint.filePath(QStringLiteral("filler"));
        {
            QFile file(filler);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'x');
            while (file.write(block) == block.size() && QStorageInfo(mountPoint.path()).bytesAvailable() > 700 * 1024) {
                file.flush();
            }
        }
        LogCapture log;
        const auto diskFullReports = [&] { return log.containing(QStringLiteral("the database's disk is full")).size(); };
        InProcessProgram program(world);
        ASSERT_TRUE(program.started);
        EXPECT_FALSE(program.runUntilDone(3 * 60 * 1000)) << "the disk is full";
        EXPECT_GT(world.dovecot.messagesInMaildir(), 0);
        EXPECT_EQ(diskFullReports(), 1) << "said once, not once per mail and attempt";
        EXPECT_TRUE(program.status.textsOf(StatusPanel::Progress).contains(QString::fromLatin1(MessageCapture::DiskFullText)));

        ASSERT_TRUE(QFile::remove(filler));
        EXPECT_TRUE(program.runUntilDone(20 * 60 * 1000));
        EXPECT_TRUE(program.runNextCheck());
        world.expectEverythingExactlyOnce();
        EXPECT_EQ(diskFullReports(), 1);
        std::cout << "[ matrix   ] SQLite, database disk full, then room again: " << world.tally() << std::endl;
    }
}

// A server that sends its greeting one byte at a time, a byte a second, and never ends the line:
// it is never silent long enough for a read time-out.
class TricklingServer : public QObject {
public:
    TricklingServer()
    {
        m_listener.listen(QHostAddress::LocalHost);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_listener.nextPendingConnection()) {
                socket->setParent(this);
                ++connections;
            }
        });
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QTcpSocket *socket : findChildren<QTcpSocket *>())
                socket->write("+");
        });
        m_timer.start(1000);
    }
    quint16 port() const { return m_listener.serverPort(); }
    int connections = 0;

private:
    QTcpServer m_listener;
    QTimer m_timer;
};

// SIGTERM while a step waits on a server that trickles: the program ends within the close
// deadline, well within the service's stop time-out, without QUIT.
TEST(CloseDeadlineTest, SigtermWhileTheServerTricklesEndsWithinTheDeadline)
{
    TricklingServer server;
    auto database = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
    database->insert(QStringLiteral("eMailConfig_Table"),
                     {{"Protocol", 0}, {"MailServer", "127.0.0.1"}, {"Port", server.port()}, {"UserName", "alarms"},
                      {"Password", "pop-secret"}, {"eMailAddress", "alarms@example.net"}});
    ConfigFolder config;
    config.pointAt(*database);
    QProcess tool;
    tool.setProgram(QStringLiteral(VARNEX_TOOL_PATH));
    tool.setArguments({QStringLiteral("--headless"), QStringLiteral("--config-dir"), config.dir()});
    tool.setWorkingDirectory(config.dir());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(10'000));
    QDeadlineTimer connected(60'000);
    while (server.connections == 0 && !connected.hasExpired())
        QTest::qWait(100);
    ASSERT_EQ(server.connections, 1);
    QTest::qWait(3000);  // well into the trickle

    ::kill(pid_t(tool.processId()), SIGTERM);
    QElapsedTimer untilExit;
    untilExit.start();
    QDeadlineTimer exitDeadline(AppCore::CloseDeadlineMs + 15'000);
    while (tool.state() != QProcess::NotRunning && !exitDeadline.hasExpired())
        QTest::qWait(100);  // the server lives in this process
    ASSERT_EQ(tool.state(), QProcess::NotRunning) << "still running " << untilExit.elapsed() << " ms after SIGTERM";
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_GE(untilExit.elapsed(), AppCore::CloseDeadlineMs - 1000) << "the step was given its time first";
    EXPECT_TRUE(tool.readAll().contains("the connection ends without QUIT"));
}

// The program as a process, killed with SIGKILL at random moments of a busy run and started
// again each time; the run it is left to finish stores everything exactly once.
class KillMatrixTest : public ::testing::TestWithParam<TestDriver> {};

TEST_P(KillMatrixTest, KilledAtRandomMomentsLosesAndDoublesNothing)
{
    if (GetParam() == TestDriver::PostgreSql && !fullMatrix())
        GTEST_SKIP() << "PostgreSQL kill runs belong to the full matrix (scripts/faultmatrix)";
    if (GetParam() == TestDriver::PostgreSql && !PgInstance::unavailable().isEmpty())
        GTEST_SKIP() << PgInstance::unavailable().toStdString();
    VARNEX_SKIP_WITHOUT_DOVECOT();
    MatrixWorld world;
    const QString failure = world.start(GetParam());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    const int kills = fullMatrix() ? 4 : 1;
    QByteArray log;
    const auto startProgram = [&](QProcess &process) {
        process.setProgram(QStringLiteral(VARNEX_TOOL_PATH));
        process.setArguments({QStringLiteral("--headless"), QStringLiteral("--config-dir"), world.config.dir()});
        process.setWorkingDirectory(world.config.dir());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10'000));
    };
    const auto serve = [&](QProcess &process, int ms) {
        QTest::qWait(ms);  // the proxy lives in this process
        log += process.readAll();
    };
    for (int kill = 0; kill < kills; ++kill) {
        QProcess process;
        startProgram(process);
        const int rowsBefore = world.number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table")"));
        // Busy: once this run has stored a mail, at any moment of the next eight seconds.
        QDeadlineTimer deadline(90'000);
        while (world.number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table")")) <= rowsBefore && !deadline.hasExpired()
               && !world.done())
            serve(process, 50);
        serve(process, int(QRandomGenerator::global()->bounded(8000)));
        ::kill(pid_t(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(10'000));
        std::cout << "[ matrix   ] " << GetParam() << ", SIGKILL " << kill + 1 << " with "
                  << world.number(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailMsg_Table")")) << " rows stored" << std::endl;
    }

    QProcess last;
    startProgram(last);
    log.clear();
    QDeadlineTimer deadline(180'000);
    while (!world.done() && !deadline.hasExpired())
        serve(last, 100);
    serve(last, 1500);  // the QUIT and the countdown after the last mail
    EXPECT_EQ(last.state(), QProcess::Running) << "the program is alive";
    EXPECT_TRUE(log.contains("Countdown timer running...")) << "back to its countdown";
    ::kill(pid_t(last.processId()), SIGTERM);
    EXPECT_TRUE(last.waitForFinished(20'000));
    log += last.readAll();
    EXPECT_EQ(last.exitCode(), 0);
    world.expectEverythingExactlyOnce();
    std::cout << "[ matrix   ] " << GetParam() << ", " << kills << " SIGKILL(s) at random moments: " << world.tally() << std::endl;
    EXPECT_FALSE(log.contains(world.m_password)) << "no password in the log";
}

INSTANTIATE_TEST_SUITE_P(Drivers, KillMatrixTest, AllDrivers(), DriverName);

}  // namespace
