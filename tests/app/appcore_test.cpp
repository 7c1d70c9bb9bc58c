#include "app/appcore.h"

#include "alarms/processingcycle.h"

#include "configfolder.h"
#include "fakepop3server.h"
#include "recorders.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class AppCoreTest : public ::testing::TestWithParam<TestDriver> {
protected:
    // Starts the way the entry sequence does: creation, database, show step.
    std::unique_ptr<AppCore> start(TestDatabase &database)
    {
        config.pointAt(database);
        auto core = std::make_unique<AppCore>(config.dir(), status, notifier, clock);
        core->prepare();
        EXPECT_TRUE(core->createDataModule());
        core->start();
        return core;
    }
    void insertMessage(TestDatabase &database, const QString &subject)
    {
        database.insert(QStringLiteral("eMailMsg_Table"),
                        {{"MsgBcc", subject + "-key"}, {"Msg_Stage", 9}, {"Msg_Subject", subject},
                         {"Msg_Body", QStringLiteral("h\u00e9llo")}});
    }

    ConfigFolder config;
    RecordingStatus status;
    RecordingNotifier notifier;
    ManualClock clock;
};

TEST_P(AppCoreTest, CountdownStartsTheCyclesOnTheTwentyFirstTick)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QStringLiteral("Corvanta"));
    auto core = start(*database);
    EXPECT_TRUE(core->Timer_Clock().isActive());
    EXPECT_TRUE(core->Timer_Startup().isActive());
    EXPECT_EQ(core->AppOptions().CheckInterval, 0.003472);

    QStringList expected;
    for (int tick = 1; tick <= 21; ++tick) {
        EXPECT_FALSE(core->Timer_Processer().isActive()) << "tick " << tick;
        EXPECT_FALSE(core->Timer_MainHandler().isActive()) << "tick " << tick;
        core->Timer_StartupTimer();
        expected << QStringLiteral("Start in: %1").arg(21 - tick);
    }
    EXPECT_EQ(status.textsOf(StatusPanel::Progress), expected);
    EXPECT_FALSE(core->Timer_Startup().isActive());
    EXPECT_TRUE(core->Timer_Processer().isActive());
    EXPECT_TRUE(core->Timer_MainHandler().isActive());
    EXPECT_EQ(core->Timer_Processer().interval(), 150);
    EXPECT_EQ(core->Timer_MainHandler().interval(), 1000);

    // Showing the window again does not restart a finished countdown.
    core->start();
    EXPECT_FALSE(core->Timer_Startup().isActive());

    EXPECT_TRUE(core->requestClose());
    EXPECT_FALSE(core->Timer_Processer().isActive());
    EXPECT_FALSE(core->Timer_MainHandler().isActive());
    EXPECT_TRUE(notifier.boxes.isEmpty());
}

// The [Pop3] settings of installation.ini reach the mail check: here STLS is required, and this
// server does not offer it.
TEST_P(AppCoreTest, Pop3SecurityOfTheInstallationReachesTheMailCheck)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QStringLiteral("Corvanta"));
    FakePop3Server server;
    database->insert(QStringLiteral("eMailConfig_Table"),
                     {{"Protocol", 0}, {"MailServer", "127.0.0.1"}, {"Port", server.port()}, {"UserName", "alarms"},
                      {"Password", "secret"}, {"eMailAddress", "alarms@example.net"}});
    config.pointAt(*database);
    QSettings(config.path(InstallationSettings::FileName), QSettings::IniFormat)
        .setValue(QStringLiteral("Pop3/Security"), QStringLiteral("starttls"));
    auto core = std::make_unique<AppCore>(config.dir(), status, notifier, clock);
    core->prepare();
    ASSERT_TRUE(core->createDataModule());
    core->Timer_MainHandlerTimer();  // state 0: the account
    core->Timer_MainHandlerTimer();  // state 1: CAPA, and no STLS
    EXPECT_EQ(status.text(StatusPanel::Progress), QStringLiteral("POP3 TLS not offered (127.0.0.1:%1)").arg(server.port()));
    EXPECT_EQ(server.commands(QStringLiteral("CAPA")).size(), 1);
    EXPECT_TRUE(server.commands(QStringLiteral("USER")).isEmpty());
}

TEST_P(AppCoreTest, MessageListIsNewestFirst)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QStringLiteral("Corvanta"));
    insertMessage(*database, QStringLiteral("first"));
    insertMessage(*database, QStringLiteral("second"));
    auto core = start(*database);

    MessageListModel &list = core->messageList();
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.index(0, MessageListModel::Subject).data().toString(), QStringLiteral("second"));
    EXPECT_EQ(list.index(1, MessageListModel::Subject).data().toString(), QStringLiteral("first"));
    EXPECT_GT(list.index(0, MessageListModel::Num).data().toInt(), list.index(1, MessageListModel::Num).data().toInt());
    EXPECT_EQ(list.index(0, MessageListModel::Bytes).data().toInt(), 6) << "bytes of the UTF-8 body";

    // A message stored later is the top row after the next refresh.
    insertMessage(*database, QStringLiteral("third"));
    EXPECT_EQ(list.rowCount(), 2);
    core->RefreshMessageList();
    EXPECT_EQ(list.index(0, MessageListModel::Subject).data().toString(), QStringLiteral("third"));
    EXPECT_TRUE(notifier.boxes.isEmpty());
}

// A page left unread holds no statement open: the log is checkpointed whole while the list waits.
TEST(AppCoreSqlite, MessageListKeepsNoCursorOpenBetweenPages)
{
    auto database = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
    for (int i = 0; i < MessageListModel::PageSize + 10; ++i)
        database->insert(QStringLiteral("eMailMsg_Table"), {{"MsgBcc", QString::number(i)}, {"Msg_Stage", 9}});
    ConfigFolder config;
    config.pointAt(*database);
    RecordingStatus status;
    RecordingNotifier notifier;
    ManualClock clock;
    AppCore core(config.dir(), status, notifier, clock);
    ASSERT_TRUE(core.createDataModule());
    core.RefreshMessageList();
    core.messageList().finishCounting();
    ASSERT_EQ(core.messageList().rowCount(), MessageListModel::PageSize + 10);

    database->insert(QStringLiteral("eMailMsg_Table"), {{"MsgBcc", "later"}, {"Msg_Stage", 9}});
    QSqlQuery checkpoint(database->db());
    ASSERT_TRUE(checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && checkpoint.next());
    EXPECT_EQ(checkpoint.value(0).toInt(), 0);
    EXPECT_EQ(checkpoint.value(2).toInt(), checkpoint.value(1).toInt()) << "every frame of the log checkpointed";
}

// A close while a long alarm body is being stored over several ticks rolls it back at once: the
// row, the lock on its customer's alarms and the transaction are free for other installations
// while the close waits for the mail step; the body is stored whole by a later run.
TEST_P(AppCoreTest, CloseRollsBackABodyBeingStoredOverSeveralTicks)
{
    if (GetParam() != TestDriver::PostgreSql)
        GTEST_SKIP() << "on SQLite a body is stored within one tick";
    VARNEX_OPEN_TEST_DB(database, GetParam(), QStringLiteral("Corvanta"));
    QString body = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\r\n\t");
    for (int n = 0; n < 3 * ProcessingCycle::StoreSliceAlarms; ++n)
        body += QStringLiteral("03/15/2024\t10:%1:%2\tCard Out\tSLOT %3\r\n\t")
                    .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(n % 60, 2, 10, QLatin1Char('0'))
                    .arg(n);
    database->insert(QStringLiteral("eMailMsg_Table"), {{"MsgBcc", "4711-20260314-1"},
                                                        {"Msg_Stage", 0},
                                                        {"Msg_From", "pbx@harbour.example"},
                                                        {"Msg_Body", body}});
    auto core = start(*database);
    ProcessingCycle &cycle = *core->processingCycle();
    for (int tick = 0; tick < 3; ++tick)
        cycle.Timer_ProcesserTimer();  // Pick, Parse, the first slice of Mark
    ASSERT_EQ(int(cycle.ProcessState()), 6);
    const auto held = [&](const QString &what) {
        QSqlQuery query(database->db());
        EXPECT_TRUE(query.exec(what.arg(QStringLiteral("(SELECT oid FROM pg_database WHERE datname = current_database())"))));
        return query.next() ? query.value(0).toInt() : -1;
    };
    const QString openUnits = QStringLiteral(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE datid = %1 AND state LIKE 'idle in transaction%'");
    const QString advisoryLocks = QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND database = %1");
    ASSERT_EQ(held(openUnits), 1);
    ASSERT_EQ(held(advisoryLocks), 1);

    EXPECT_TRUE(core->requestClose());
    EXPECT_EQ(held(openUnits), 0);
    EXPECT_EQ(held(advisoryLocks), 0);
    EXPECT_EQ(database->count(QStringLiteral("eMailAlarmsTable")), 0);
    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table"), QStringLiteral("Msg_Stage = 0")), 1);
}

TEST_P(AppCoreTest, ListFailureShowsTheWarningAndLeavesTheListEmpty)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QStringLiteral("Corvanta"));
    insertMessage(*database, QStringLiteral("first"));
    auto core = start(*database);
    ASSERT_EQ(core->messageList().rowCount(), 1);

    database->dropTable(QStringLiteral("eMailMsg_Table"));
    core->RefreshMessageList();
    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_EQ(notifier.boxes[0].kind, MessageBoxKind::Warning);
    EXPECT_EQ(notifier.boxes[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(notifier.boxes[0].text,
              QStringLiteral("Failed to load Alarm Data.\rIf the problem continues, contact your software administrator."));
    EXPECT_EQ(core->messageList().rowCount(), 0);
}

TEST_P(AppCoreTest, FailedStartUpShowsOneBoxRunsTheShowStepAndEndsTheProgram)
{
    // No database file / no "Corvanta" database.
    config.writeServerInfo(QStringLiteral("127.0.0.1"));
    if (GetParam() == TestDriver::PostgreSql) {
        if (!PgServer::available())
            GTEST_SKIP() << "no PostgreSQL server for the tests";
        config.writeInstallation(TestDriver::PostgreSql, QString());
    } else {
        config.writeInstallation(TestDriver::Sqlite, config.dir());
    }
    AppCore core(config.dir(), status, notifier, clock);
    QSignalSpy termination(&core, &AppCore::terminationRequested);
    core.prepare();
    EXPECT_FALSE(core.createDataModule());
    core.start();

    ASSERT_EQ(termination.size(), 1);
    EXPECT_NE(termination[0][0].toInt(), 0);
    EXPECT_TRUE(core.Timer_Clock().isActive()) << "the show step still ran";
    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_EQ(notifier.boxes[0].text, QString::fromLatin1(DataModule::DatabaseFailedText));
}

TEST(AppCoreClock, ClockTextIsTheLocaleDateAndTwelveHourTime)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    ConfigFolder config;
    RecordingStatus status;
    RecordingNotifier notifier;
    ManualClock clock(QDateTime(QDate(2016, 2, 9), QTime(15, 4, 5)));
    AppCore core(config.dir(), status, notifier, clock);
    core.Timer_ClockTimer();
    EXPECT_EQ(status.text(StatusPanel::Clock), QStringLiteral("Tue, 09 Feb 2016 03:04:05 pm"));
    QLocale::setDefault(QLocale::system());
}

// A countdown that ticks at every turn of the event loop.
constexpr AppCore::TimerIntervals QuickCountdown{.startupMs = 0};

// A status bar that fails, to reach the handler guard of the timers.
class FailingStatus final : public StatusSink {
public:
    explicit FailingStatus(const char *text) : m_text(text) {}
    void ShowStatus(const QString &, StatusPanel) override { throw std::runtime_error(m_text); }
    void SetBusyCursor(bool) override {}

private:
    const char *m_text;
};

TEST(AppCoreHandlers, FailureLeavingATimerHandlerIsShownWithTheTitleAndGoesOn)
{
    const struct {
        const char *failure;
        const char *shown;
    } cases[] = {{"Table not found", "Table not found."}, {"Lost connection.", "Lost connection."}};
    for (const auto &c : cases) {
        ConfigFolder config;
        FailingStatus status(c.failure);
        RecordingNotifier notifier;
        ManualClock clock;
        AppCore core(config.dir(), status, notifier, clock, QuickCountdown);
        core.start();
        for (int spins = 0; spins < 100 && notifier.boxes.size() < 2; ++spins)
            QCoreApplication::processEvents();
        ASSERT_GE(notifier.boxes.size(), 2) << "the timer goes on after a failure";
        EXPECT_EQ(notifier.boxes[0].kind, MessageBoxKind::Error);
        EXPECT_EQ(notifier.boxes[0].caption, QStringLiteral("VARNEX EMAIL TOOL"));
        EXPECT_EQ(notifier.boxes[0].text, QString::fromLatin1(c.shown));
    }
}

// A box that, like a modal one, serves the event loop until it is closed.
class ModalNotifier final : public Notifier {
public:
    void showMessageBox(MessageBoxKind, const QString &, const QString &) override
    {
        ++shown;
        ++depth;
        deepest = std::max(deepest, depth);
        for (int spins = 0; spins < 20; ++spins)
            QCoreApplication::processEvents();
        --depth;
    }
    int shown = 0;
    int depth = 0;
    int deepest = 0;
};

TEST(AppCoreHandlers, RepeatedFailureWhileItsBoxIsOpenDoesNotStackBoxes)
{
    ConfigFolder config;
    FailingStatus status("Table not found");
    ModalNotifier notifier;
    ManualClock clock;
    AppCore core(config.dir(), status, notifier, clock, QuickCountdown);
    core.start();
    for (int spins = 0; spins < 100 && notifier.shown < 3; ++spins)
        QCoreApplication::processEvents();
    EXPECT_GE(notifier.shown, 3) << "each failure after the box closed is shown again";
    EXPECT_EQ(notifier.deepest, 1) << "no box inside a box";
}

// The close step asked for while the mail cycle runs a step: the scripted server's account with
// two messages waiting, the countdown over and the cycle timers running.
class AppCoreCloseTest : public ::testing::Test {
protected:
    static constexpr int ShortReadTimeoutMs = 300;

    void SetUp() override
    {
        for (int number = 1; number <= 2; ++number)
            server.addMessage(numberedMessage(number));
        database->insert(QStringLiteral("eMailConfig_Table"),
                         {{"Protocol", 0}, {"MailServer", "127.0.0.1"}, {"Port", server.port()}, {"UserName", "alarms"},
                          {"Password", "secret"}, {"eMailAddress", "alarms@example.net"}});
        config.pointAt(*database);
        core = std::make_unique<AppCore>(config.dir(), status, notifier, clock);
        core->prepare();
        ASSERT_TRUE(core->createDataModule());
        core->start();
        for (int tick = 0; tick < AppCore::StartupTicks; ++tick)
            core->Timer_StartupTimer();
        ASSERT_TRUE(core->Timer_MainHandler().isActive());
        core->pop3Client().setTimeouts(5000, ShortReadTimeoutMs);
        closed = std::make_unique<QSignalSpy>(core.get(), &AppCore::closed);
    }

    // Asks for the close from inside whatever runs now, and notes whether it was done at once.
    void askToClose()
    {
        closeAsked = true;
        closedAtOnce = core->requestClose();
    }

    // Runs mail-cycle steps until one of them has asked for the close, then serves the event
    // loop, as the program does, until the core has closed.
    void runUntilClosed()
    {
        for (int step = 0; step < 100 && !closeAsked; ++step)
            core->Timer_MainHandlerTimer();
        ASSERT_TRUE(closeAsked) << "no step asked for the close";
        for (int spins = 0; spins < 200 && !core->isClosed(); ++spins)
            QTest::qWait(10);
        ASSERT_TRUE(core->isClosed());
    }

    // Closed for good: the cycle timers are stopped, so no later step comes; one connection was made.
    void expectStopped()
    {
        EXPECT_EQ(closed->size(), 1);
        EXPECT_FALSE(core->mailStepRunning());
        EXPECT_FALSE(core->Timer_MainHandler().isActive());
        EXPECT_FALSE(core->Timer_Processer().isActive());
        EXPECT_FALSE(core->pop3Client().isConnected());
        EXPECT_FALSE(status.busy);
        EXPECT_TRUE(core->requestClose()) << "asking again changes nothing";
        EXPECT_EQ(server.sessionCount(), 1);
        EXPECT_EQ(closed->size(), 1);
    }

    FakePop3Server server;
    std::unique_ptr<TestDatabase> database = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
    ConfigFolder config;
    RecordingStatus status;
    RecordingNotifier notifier;
    ManualClock clock;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<QSignalSpy> closed;
    bool closeAsked = false;
    bool closedAtOnce = false;
};

// Between steps the close is done at once: QUIT makes the deletion of the stored message take
// effect.
TEST_F(AppCoreCloseTest, CloseBetweenStepsQuitsAtOnce)
{
    while (server.commands(QStringLiteral("DELE")).isEmpty())
        core->Timer_MainHandlerTimer();
    askToClose();
    EXPECT_TRUE(closedAtOnce);
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.mailbox(), QList<QByteArray>{numberedMessage(2)});
    EXPECT_EQ(status.text(StatusPanel::Connection), QStringLiteral("offline"));
    expectStopped();
}

// The close's own QUIT waits for the server and serves the window meanwhile, where the close can
// be asked for again: that request finds the close under way, and the core closes once.
TEST_F(AppCoreCloseTest, CloseAskedAgainDuringItsQuitClosesOnce)
{
    while (server.commands(QStringLiteral("DELE")).isEmpty())
        core->Timer_MainHandlerTimer();
    server.injectFault(FakePop3Server::Point::Quit, FakePop3Server::Fault::Silence);
    std::optional<bool> againClosed;
    std::optional<int> closedSignalsThen;
    QObject::connect(&server, &FakePop3Server::fellSilent, core.get(), [this, &againClosed, &closedSignalsThen] {
        QTimer::singleShot(50, core.get(), [this, &againClosed, &closedSignalsThen] {
            againClosed = core->requestClose();
            closedSignalsThen = int(closed->size());
        });
    });
    askToClose();
    ASSERT_TRUE(againClosed.has_value()) << "the second request came during the QUIT wait";
    EXPECT_FALSE(*againClosed) << "the close was still under way";
    EXPECT_EQ(*closedSignalsThen, 0);
    EXPECT_TRUE(closedAtOnce);
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    expectStopped();
}

// The list refresh after a deletion can show a modal box, inside whose loop the window can
// close: the step ends first, then QUIT makes the deletion take effect.
TEST_F(AppCoreCloseTest, CloseDuringTheListRefreshWaitsForTheStep)
{
    QObject::connect(&core->messageList(), &PagedTableModel::rowsArrived, core.get(), [this] {
        if (!closeAsked)
            askToClose();
    });
    runUntilClosed();
    EXPECT_FALSE(closedAtOnce) << "the close waits for the step";
    EXPECT_EQ(server.commands(QStringLiteral("DELE")), QStringList{QStringLiteral("DELE 1")});
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.mailbox(), QList<QByteArray>{numberedMessage(2)});
    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table")), 1);
    expectStopped();
}

// The close can be asked for inside any POP3 wait of a step, as the wait serves the window and
// the signals. It waits for the step, which here ends on the read time-out of a server gone
// silent; that connection is lost, so no QUIT gets through.
class AppCoreCloseDuringAWaitTest : public AppCoreCloseTest,
                                    public ::testing::WithParamInterface<FakePop3Server::Point> {};

TEST_P(AppCoreCloseDuringAWaitTest, CloseWaitsForTheStepThenEnds)
{
    server.injectFault(GetParam(), FakePop3Server::Fault::Silence);
    QObject::connect(&server, &FakePop3Server::fellSilent, core.get(),
                     [this] { QTimer::singleShot(50, core.get(), [this] { askToClose(); }); });
    QElapsedTimer waited;
    waited.start();
    runUntilClosed();
    EXPECT_FALSE(closedAtOnce) << "the close waits for the step";
    EXPECT_LT(waited.elapsed(), 10'000) << "ended with the step, not by the close deadline";
    EXPECT_EQ(server.mailbox().size(), 2) << "no QUIT got through";
    expectStopped();
}

std::string WaitName(const ::testing::TestParamInfo<FakePop3Server::Point> &info)
{
    const char *names[] = {"Greeting", "User", "Pass", "Stat", "Uidl", "Retr", "Dele", "Quit"};
    return names[int(info.param)];
}

using Point = FakePop3Server::Point;
INSTANTIATE_TEST_SUITE_P(EveryWait, AppCoreCloseDuringAWaitTest,
                         ::testing::Values(Point::Greeting, Point::Stat, Point::Retr, Point::Dele, Point::Quit),
                         WaitName);

INSTANTIATE_TEST_SUITE_P(Drivers, AppCoreTest, AllDrivers(), DriverName);

}  // namespace
