#include "alarms/processingcycle.h"

#include "alarms/alarmparser.h"
#include "mail/uniqueref.h"
#include "printers.h"
#include "recorders.h"
#include "store/customerlookup.h"
#include "store/datetexts.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QSqlQuery>
#include <QVariant>

#include <QMultiMap>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

namespace {

const QString KnownSender = QStringLiteral("Harbour PBX <pbx@harbour.example>");
const QString TwoAlarms = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\r\n\t"
                                         "03/15/2024\t10:20:30\tRed Alarm\tSLOT 1\r\n\t"
                                         "03/15/2024\t10:21:00\tLow Battery\tSYS\r\n\t");

// Warnings of the alarm processing, as the program's log would show them.
class AlarmLog {
public:
    AlarmLog() { s_previous = qInstallMessageHandler(&AlarmLog::record); }
    ~AlarmLog() { qInstallMessageHandler(s_previous); s_warnings = 0; }
    static int warnings() { return s_warnings; }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && context.category && qstrcmp(context.category, "varnex.alarms") == 0)
            ++s_warnings;
        s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_warnings = 0;
};

// A clock that can run a tick of the cycle from inside a step, as a nested event loop would.
class ReenteringClock final : public Clock {
public:
    QDateTime now() const override
    {
        if (auto nested = std::exchange(onNextReading, nullptr))
            nested();
        return clock.now();
    }
    ManualClock clock;
    mutable std::function<void()> onNextReading;
};

struct ProcessedRow {
    int stage;
    QDateTime processed;
    QString processedText;
};

class ProcessingCycleTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped())
            return;
        database->insert(QStringLiteral("Customer_Table"), {{"Customer_Name", "Harbour Hotel"},
                                                            {"CustomerBcc", "CUST-0001"},
                                                            {"AlarmID", "PBX@HARBOUR.EXAMPLE"}});
        customers = std::make_unique<CustomerLookup>(database->db());
        parser = std::make_unique<AlarmParser>(database->db(), *customers, refs);
        cycle = std::make_unique<ProcessingCycle>(database->db(), *parser, status, clock);
    }

    void addMessage(const QString &msgBcc, int stage, const QString &body, const QString &from = KnownSender)
    {
        database->insert(QStringLiteral("eMailMsg_Table"),
                         {{"MsgBcc", msgBcc}, {"Msg_Stage", stage}, {"Msg_From", from}, {"Msg_Body", body}});
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            cycle->Timer_ProcesserTimer();
    }

    ProcessedRow row(const QString &msgBcc) const
    {
        QSqlQuery query(database->db());
        query.prepare(QStringLiteral(
            R"(SELECT Msg_Stage, MsgProcess, MsgProcessStr FROM "eMailMsg_Table" WHERE MsgBcc = ? ORDER BY eMailNum LIMIT 1)"));
        query.addBindValue(msgBcc);
        EXPECT_TRUE(query.exec() && query.next()) << msgBcc.toStdString();
        return {query.value(0).toInt(), Sql::toDateTime(query.value(1)), query.value(2).toString()};
    }

    int alarmCount() const { return database->count(QStringLiteral("eMailAlarmsTable")); }
    QStringList panelTexts() const { return status.textsOf(StatusPanel::ProcessState); }

    ReenteringClock clock;
    UniqueRefGenerator refs{clock};
    RecordingStatus status;
    std::unique_ptr<CustomerLookup> customers;
    std::unique_ptr<AlarmParser> parser;
    std::unique_ptr<ProcessingCycle> cycle;
    AlarmLog log;
};

TEST_P(ProcessingCycleTest, IdleTicksShowTheStateAndPickNothing)
{
    addMessage(QStringLiteral("1-20260314-DONE"), 1, TwoAlarms);
    addMessage(QStringLiteral("2-20260314-OTHER"), 9, TwoAlarms);

    tick(6);
    EXPECT_EQ(panelTexts(), QStringList(6, QStringLiteral("P = 0")));
    EXPECT_EQ(int(cycle->ProcessState()), 0);
    EXPECT_EQ(cycle->CurMsgBcc(), "");
    EXPECT_EQ(alarmCount(), 0);
    EXPECT_EQ(row(QStringLiteral("1-20260314-DONE")).stage, 1);
    EXPECT_EQ(row(QStringLiteral("2-20260314-OTHER")).stage, 9);
    EXPECT_FALSE(row(QStringLiteral("2-20260314-OTHER")).processed.isValid());
}

TEST_P(ProcessingCycleTest, OneMailPassesStates0567)
{
    const QString msgBcc = QStringLiteral("4711-20260314-1");
    addMessage(msgBcc, 0, TwoAlarms, QStringLiteral("  Harbour PBX <pbx@harbour.example>\r\n"));

    struct Step {
        const char *panel;
        int stateAfter;
        const char *held;
        int alarmsAfter;
        int stageAfter;
    };
    const Step steps[] = {
        {"P = 0", 5, "4711-20260314-1", 0, 0},
        {"P = 5", 6, "4711-20260314-1", 0, 0},
        {"P = 6", 7, "4711-20260314-1", 2, 1},
        {"P = 7", 0, "", 2, 1},
        {"P = 0", 0, "", 2, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.panel);
        tick();
        EXPECT_EQ(status.text(StatusPanel::ProcessState), step.panel);
        EXPECT_EQ(int(cycle->ProcessState()), step.stateAfter);
        EXPECT_EQ(cycle->CurMsgBcc(), step.held);
        EXPECT_FALSE(cycle->ProcessBusy());
        EXPECT_EQ(alarmCount(), step.alarmsAfter);
        EXPECT_EQ(row(msgBcc).stage, step.stageAfter);
        if (step.stateAfter == 5) {
            EXPECT_EQ(cycle->CurMsgFrom(), KnownSender);  // trimmed
            EXPECT_EQ(cycle->CurMsgBody(), TwoAlarms);    // unchanged
        }
        if (step.stateAfter == 0) {
            EXPECT_EQ(cycle->CurMsgFrom(), "");
            EXPECT_EQ(cycle->CurMsgBody(), "");
        }
    }
    const ProcessedRow processed = row(msgBcc);
    EXPECT_EQ(processed.processed, clock.now());
    EXPECT_EQ(processed.processedText, DateTexts::longDateTime(clock.now()));
    EXPECT_EQ(database->count(QStringLiteral("eMailAlarmsTable"), QStringLiteral("CustomerName = 'Harbour Hotel'")), 2);
}

TEST_P(ProcessingCycleTest, WaitingRowsGoInByMsgBccOrder)
{
    addMessage(QStringLiteral("80000-20260314-1"), 0, TwoAlarms);  // arrives first
    addMessage(QStringLiteral("1200-20260314-1"), 0, "");
    addMessage(QStringLiteral("1200-20260313-9"), 1, "");          // sorts first, already processed

    tick();
    EXPECT_EQ(cycle->CurMsgBcc(), "1200-20260314-1");
    EXPECT_EQ(cycle->WaitingCount(), 2);
    EXPECT_EQ(cycle->CurMsgBody(), "");
    tick(3);
    EXPECT_EQ(row(QStringLiteral("1200-20260314-1")).stage, 1);
    EXPECT_EQ(row(QStringLiteral("80000-20260314-1")).stage, 0);
    tick();
    EXPECT_EQ(cycle->CurMsgBcc(), "80000-20260314-1");
    EXPECT_EQ(cycle->CurMsgBody(), TwoAlarms);
    EXPECT_EQ(cycle->WaitingCount(), 1);
    tick(3);
    EXPECT_EQ(row(QStringLiteral("80000-20260314-1")).stage, 1);
    tick();
    EXPECT_EQ(int(cycle->ProcessState()), 0);
    EXPECT_EQ(cycle->WaitingCount(), 0);
}

// Every body leaves the queue, whether it yields alarms or not, and the rows behind it follow.
TEST_P(ProcessingCycleTest, EveryBodyIsMarkedProcessed)
{
    struct BodyCase {
        const char *what;
        QString body;
        int alarms;
    };
    const BodyCase cases[] = {
        {"empty body", "", 0},
        {"text without alarm lines", "Test mail, please ignore.\r\n", 0},
        {"header only", "DATE\tTIME\tALARM NAME\tPOSITION\r\n\t", 0},
        {"bad line in the middle",
         "03/15/2024\t10:20:30\tRed Alarm\tSLOT 1\r\n\t13/15/2024\t10:20:30\tCard Out\tSLOT 4\r\n\t"
         "03/15/2024\t10:21:00\tLow Battery\tSYS\r\n\t",
         2},
    };
    int number = 0;
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.what);
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        const QString first = QStringLiteral("%1-20260314-1").arg(++number);
        const QString behind = QStringLiteral("%1-20260314-2").arg(number);
        addMessage(first, 0, c.body);
        addMessage(behind, 0, "");

        tick(8);
        EXPECT_EQ(row(first).stage, 1);
        EXPECT_EQ(row(first).processedText, DateTexts::longDateTime(clock.now()));
        EXPECT_EQ(row(behind).stage, 1);
        EXPECT_EQ(alarmCount(), c.alarms);
    }
}

// Another program takes the picked row out of the queue before it is marked.
// Whoever took the row out of the queue owns it: nothing of its body is stored here, and the
// next waiting row is processed in its place at once.
TEST_P(ProcessingCycleTest, RowThatLeftTheQueueIsNotMarked)
{
    const std::pair<const char *, const char *> cases[] = {
        {"given stage 9", R"(UPDATE "eMailMsg_Table" SET Msg_Stage = 9 WHERE MsgBcc = '%1')"},
        {"given stage 1", R"(UPDATE "eMailMsg_Table" SET Msg_Stage = 1 WHERE MsgBcc = '%1')"},
        {"deleted", R"(DELETE FROM "eMailMsg_Table" WHERE MsgBcc = '%1')"},
    };
    int number = 0;
    for (const auto &[what, change] : cases) {
        SCOPED_TRACE(what);
        const QString picked = QStringLiteral("%1-20260314-1").arg(++number);
        const QString next = QStringLiteral("%1-20260314-2").arg(number);
        addMessage(picked, 0, TwoAlarms);
        addMessage(next, 0, "");
        tick(2);
        ASSERT_EQ(int(cycle->ProcessState()), 6);
        database->exec(QString::fromLatin1(change).arg(picked));

        tick();
        EXPECT_EQ(int(cycle->ProcessState()), 7);
        EXPECT_EQ(alarmCount(), 0);
        if (database->count(QStringLiteral("eMailMsg_Table"), QStringLiteral("MsgBcc = '%1'").arg(picked)) > 0) {
            EXPECT_FALSE(row(picked).processed.isValid());
            EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table"), QStringLiteral("CustomerName <> ''")), 0);
        }
        EXPECT_EQ(row(next).stage, 1);
        EXPECT_EQ(cycle->CurMsgBcc(), next);
        tick();
        EXPECT_EQ(int(cycle->ProcessState()), 0);
    }
}

TEST_P(ProcessingCycleTest, TickDuringAStepOnlyShowsTheState)
{
    const QString msgBcc = QStringLiteral("4711-20260314-1");
    addMessage(msgBcc, 0, TwoAlarms);
    tick(2);
    ASSERT_EQ(int(cycle->ProcessState()), 6);

    bool busyInside = false;
    clock.onNextReading = [&] {  // the first alarm row's AlarmBcc reads the clock
        busyInside = cycle->ProcessBusy();
        tick();
    };
    tick();
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(panelTexts().mid(2), (QStringList{"P = 6", "P = 6"}));
    EXPECT_EQ(int(cycle->ProcessState()), 7);
    EXPECT_FALSE(cycle->ProcessBusy());
    EXPECT_EQ(alarmCount(), 2);
}

// A body longer than a parse slice stays in state 5 for a tick per slice, with no transaction
// open from one tick to the next, and is stored in the one tick of state 6: whole, or not at all.
// A long body is parsed a slice of lines a tick with no transaction open. It is stored in one
// transaction: within the one tick of Mark on SQLite; on PostgreSQL a slice of alarms a tick,
// while another connection sees nothing of it, under one lock whatever its length. A failure in
// the last slice, a connection opened again between slices and a close between slices leave
// nothing of it stored, and it is stored whole later.
TEST_P(ProcessingCycleTest, LongBodyIsParsedAndStoredOverSeveralTicksInOneTransaction)
{
    constexpr qsizetype Lines = 2 * ProcessingCycle::ParseSliceLines + 500;
    QString body = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\r\n\t");
    for (qsizetype n = 0; n < Lines; ++n) {
        body += QStringLiteral("03/%1/2024\t%2:%3:00\t%4\tSLOT 1\r\n\t")
                    .arg(1 + n / 1440, 2, 10, QLatin1Char('0'))
                    .arg(n / 60 % 24, 2, 10, QLatin1Char('0'))
                    .arg(n % 60, 2, 10, QLatin1Char('0'))
                    .arg(n == Lines - 1 ? QStringLiteral("Card Out") : QStringLiteral("Red Alarm"));
    }
    const bool sqlite = GetParam() == TestDriver::Sqlite;
    const int markTicks = sqlite ? 1 : int((Lines + ProcessingCycle::StoreSliceAlarms - 1) / ProcessingCycle::StoreSliceAlarms);
    const QString other = database->connectionName() + QStringLiteral("-other");
    QSqlDatabase otherDb = QSqlDatabase::cloneDatabase(database->db(), other);
    ASSERT_TRUE(otherDb.open());
    const auto closeOther = qScopeGuard([&] {
        otherDb.close();
        otherDb = QSqlDatabase();
        QSqlDatabase::removeDatabase(other);
    });
    // Another installation could write now: the cycle holds no transaction.
    const auto noTransactionOpen = [&] {
        if (sqlite) {
            Sql::execDirect(otherDb, QStringLiteral("PRAGMA busy_timeout = 0"));
            Sql::execDirect(otherDb, QStringLiteral("BEGIN IMMEDIATE"));
            Sql::execDirect(otherDb, QStringLiteral("ROLLBACK"));
            return true;
        }
        QSqlQuery open = Sql::execDirect(otherDb, QStringLiteral(
            "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in transaction%'"));
        return open.next() && open.value(0).toInt() == 0;
    };
    // What another installation sees.
    const auto seen = [&](const QString &statement) {
        QSqlQuery query = Sql::execDirect(otherDb, statement);
        return query.next() ? query.value(0).toInt() : -1;
    };
    const auto seenAlarms = [&] { return seen(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")")); };
    const auto seenStage = [&](const QString &msgBcc) {
        return seen(QStringLiteral(R"(SELECT Msg_Stage FROM "eMailMsg_Table" WHERE MsgBcc = '%1')").arg(msgBcc));
    };

    enum class Interruption { None, LastLineRefused, ConnectionOpenedAgain, Closed, Ended };
    struct Case {
        const char *what;
        Interruption interruption;
    };
    std::vector<Case> cases = {{"stored whole", Interruption::None},
                               {"the last line refused: nothing stored", Interruption::LastLineRefused}};
    if (!sqlite) {
        cases.push_back({"the connection opened again between slices", Interruption::ConnectionOpenedAgain});
        cases.push_back({"closed between slices", Interruption::Closed});
        cases.push_back({"the program ended between slices", Interruption::Ended});
    }
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        if (c.interruption == Interruption::LastLineRefused)
            database->refuseWrites(QStringLiteral("eMailAlarmsTable"), QStringLiteral("NEW.AlarmName = 'Card Out'"),
                                   QStringLiteral("refused"));
        const QString msgBcc = QStringLiteral("%1-20260314-1").arg(++number);
        addMessage(msgBcc, 0, body);
        const int panelsBefore = int(panelTexts().size());
        const int errorsBefore = cycle->DatabaseErrors();
        int cyclePid = 0;
        if (!sqlite) {
            QSqlQuery pid = Sql::execDirect(database->db(), QStringLiteral("SELECT pg_backend_pid()"));
            ASSERT_TRUE(pid.next());
            cyclePid = pid.value(0).toInt();
        }

        tick();
        ASSERT_EQ(int(cycle->ProcessState()), 5);
        for (int slice = 1; slice <= 3; ++slice) {
            SCOPED_TRACE(slice);
            tick();
            EXPECT_EQ(int(cycle->ProcessState()), slice < 3 ? 5 : 6);
            EXPECT_EQ(alarmCount(), 0);
            EXPECT_TRUE(noTransactionOpen());
        }
        for (int mark = 1; mark < markTicks; ++mark) {
            SCOPED_TRACE(mark);
            tick();
            EXPECT_EQ(int(cycle->ProcessState()), 6);
            EXPECT_EQ(seenAlarms(), 0);
            EXPECT_EQ(seenStage(msgBcc), 0);
            EXPECT_EQ(seen(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = %1")
                               .arg(cyclePid)),
                      1);
            if (mark == 1 && c.interruption == Interruption::ConnectionOpenedAgain) {
                QSqlDatabase db = database->db();  // as DataModule::reconnectIfLost does
                ASSERT_TRUE(Sql::reopen(db));
            }
            if (mark == 1 && c.interruption == Interruption::Closed) {
                cycle->abandonBody();
                EXPECT_EQ(int(cycle->ProcessState()), 0);
                EXPECT_EQ(cycle->CurMsgBcc(), "");
                break;
            }
            if (mark == 1 && c.interruption == Interruption::Ended) {
                cycle.reset();
                break;
            }
            if (mark == 1 && c.interruption == Interruption::ConnectionOpenedAgain) {
                tick();
                EXPECT_EQ(cycle->DatabaseErrors() - errorsBefore, 1);
                break;
            }
        }
        if (c.interruption == Interruption::None || c.interruption == Interruption::LastLineRefused)
            tick();
        const bool storedWhole = c.interruption == Interruption::None;
        EXPECT_EQ(seenAlarms(), storedWhole ? int(Lines) : 0);
        EXPECT_EQ(seenStage(msgBcc), storedWhole ? 1 : 0);
        EXPECT_TRUE(noTransactionOpen());
        if (storedWhole) {
            QStringList panels(4 + markTicks, QStringLiteral("P = 6"));
            panels[0] = QStringLiteral("P = 0");
            panels[1] = panels[2] = panels[3] = QStringLiteral("P = 5");
            EXPECT_EQ(panelTexts().mid(panelsBefore), panels);
            EXPECT_EQ(int(cycle->ProcessState()), 7);
            tick();
            continue;
        }
        // Done again, whole, once the interruption is over.
        if (c.interruption == Interruption::LastLineRefused)
            database->allowWrites(QStringLiteral("eMailAlarmsTable"));
        if (!cycle)
            cycle = std::make_unique<ProcessingCycle>(database->db(), *parser, status, clock);
        EXPECT_EQ(int(cycle->ProcessState()), 0);
        clock.clock.advanceMs(ProcessingCycle::ErrorPauseMs);
        tick(4 + markTicks + 1);
        EXPECT_EQ(seenAlarms(), int(Lines));
        EXPECT_EQ(seenStage(msgBcc), 1);
    }
}

// The database goes away while a mail is being processed and comes back later. Nothing of the
// body is stored; the cycle pauses instead of failing on every tick, reports the failure once,
// and processes the mail whole once the database answers.
TEST_P(ProcessingCycleTest, RecoversWhenTheDatabaseComesBack)
{
    const bool sqlite = GetParam() == TestDriver::Sqlite;
    struct Outage {
        const char *what;
        std::function<void()> begin;
        std::function<void()> end;
    };
    const Outage outages[] = {
        {"message table refuses writes in the middle of the body",
         [&] {
             if (sqlite) {
                 database->exec(QStringLiteral(R"(CREATE TRIGGER outage BEFORE UPDATE ON "eMailMsg_Table" )"
                                               R"(BEGIN SELECT RAISE(ABORT, 'server unavailable'); END)"));
             } else {
                 database->exec(QStringLiteral("CREATE OR REPLACE FUNCTION outage() RETURNS trigger LANGUAGE plpgsql AS "
                                               "$$ BEGIN RAISE EXCEPTION 'server unavailable'; END $$"));
                 database->exec(QStringLiteral(R"(CREATE TRIGGER outage BEFORE UPDATE ON "eMailMsg_Table" )"
                                               R"(FOR EACH ROW EXECUTE FUNCTION outage())"));
             }
         },
         [&] {
             database->exec(sqlite ? QStringLiteral("DROP TRIGGER outage")
                                   : QStringLiteral(R"(DROP TRIGGER outage ON "eMailMsg_Table")"));
         }},
        {"alarm table gone",
         [&] { database->exec(QStringLiteral(R"(ALTER TABLE "eMailAlarmsTable" RENAME TO "eMailAlarmsTable_away")")); },
         [&] { database->exec(QStringLiteral(R"(ALTER TABLE "eMailAlarmsTable_away" RENAME TO "eMailAlarmsTable")")); }},
        {"connection lost", [&] { database->db().close(); },
         [&] {
             // The way DataModule::reconnectIfLost opens it again.
             QSqlDatabase db = database->db();
             ASSERT_TRUE(Sql::reopen(db));
         }},
    };
    int number = 0;
    for (const Outage &outage : outages) {
        SCOPED_TRACE(outage.what);
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        const QString msgBcc = QStringLiteral("%1-20260314-1").arg(++number);
        addMessage(msgBcc, 0, TwoAlarms);
        const int warningsBefore = AlarmLog::warnings();

        tick(2);
        ASSERT_EQ(int(cycle->ProcessState()), 6);
        outage.begin();
        tick();
        EXPECT_EQ(int(cycle->ProcessState()), 0);
        EXPECT_FALSE(cycle->ProcessBusy());
        EXPECT_EQ(cycle->CurMsgBcc(), "");
        EXPECT_EQ(AlarmLog::warnings() - warningsBefore, 1);
        if (database->db().isOpen() && QString::fromLatin1(outage.what) != u"alarm table gone")
            EXPECT_EQ(alarmCount(), 0) << "the alarms of the failed body are rolled back";

        // Still out after the pause: the same failure again, not reported again.
        tick(3);
        EXPECT_EQ(cycle->CurMsgBcc(), "");
        clock.clock.advanceMs(ProcessingCycle::ErrorPauseMs);
        tick(3);
        EXPECT_EQ(int(cycle->ProcessState()), 0);
        EXPECT_FALSE(cycle->ProcessBusy());
        EXPECT_EQ(AlarmLog::warnings() - warningsBefore, 1);

        outage.end();
        tick();  // still pausing
        EXPECT_EQ(cycle->CurMsgBcc(), "");
        clock.clock.advanceMs(ProcessingCycle::ErrorPauseMs);
        tick(4);
        EXPECT_EQ(row(msgBcc).stage, 1);
        EXPECT_EQ(alarmCount(), 2);
        EXPECT_EQ(int(cycle->ProcessState()), 0);
        EXPECT_EQ(AlarmLog::warnings() - warningsBefore, 1);
    }
}

// Another program holds the SQLite file's write lock, longer than the busy time-out, while a
// body waits: the body waits with it, whole, and is stored once the lock is released.
TEST_P(ProcessingCycleTest, LockedDatabaseDelaysTheBodyAndLosesNothing)
{
    if (GetParam() != TestDriver::Sqlite)
        GTEST_SKIP() << "a PostgreSQL writer holds rows, not the database";
    database->exec(QStringLiteral("PRAGMA busy_timeout = 100"));
    const QString other = database->connectionName() + QStringLiteral("-other");
    {
        QSqlDatabase otherDb = QSqlDatabase::cloneDatabase(database->db(), other);
        ASSERT_TRUE(otherDb.open());
        const QString msgBcc = QStringLiteral("4711-20260314-1");
        addMessage(msgBcc, 0, TwoAlarms);
        addMessage(QStringLiteral("4711-20260314-2"), 0, TwoAlarms);  // the same alarms again
        tick(2);
        ASSERT_EQ(int(cycle->ProcessState()), 6);

        Sql::execDirect(otherDb, QStringLiteral("BEGIN EXCLUSIVE"));
        for (int pause = 0; pause < 3; ++pause) {
            tick(4);
            clock.clock.advanceMs(ProcessingCycle::ErrorPauseMs);
        }
        EXPECT_EQ(row(msgBcc).stage, 0);
        Sql::execDirect(otherDb, QStringLiteral("COMMIT"));
        otherDb.close();

        tick(12);
        EXPECT_EQ(row(msgBcc).stage, 1);
        EXPECT_EQ(row(QStringLiteral("4711-20260314-2")).stage, 1);
        EXPECT_EQ(alarmCount(), 2);
    }
    QSqlDatabase::removeDatabase(other);
}

// Another installation on the test's database: a connection of its own and its own parser.
struct OtherInstallation {
    explicit OtherInstallation(const TestDatabase &database)
        : name(database.connectionName() + QStringLiteral("-other")),
          db(QSqlDatabase::cloneDatabase(database.db(), name))
    {
        EXPECT_TRUE(db.open());
    }
    ~OtherInstallation()
    {
        parser.reset();
        customers.reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    QString name;
    QSqlDatabase db;
    std::unique_ptr<CustomerLookup> customers = std::make_unique<CustomerLookup>(db);
    ManualClock clock;
    UniqueRefGenerator refs{clock};
    std::unique_ptr<AlarmParser> parser = std::make_unique<AlarmParser>(db, *customers, refs);
};

// Another installation is storing alarms of the same customer, in a transaction of its own. The
// cycle does not wait for it on the window's thread: its Mark tick rolls back, holding nothing,
// and the body is stored on a tick after the other installation's transaction has ended.
TEST_P(ProcessingCycleTest, AnotherInstallationStoringTheSameCustomerIsNotWaitedFor)
{
    if (GetParam() != TestDriver::PostgreSql)
        GTEST_SKIP() << "on SQLite one write transaction at a time holds the whole database";
    OtherInstallation other(*database);
    ParsedAlarms parsed;
    const QStringList lines = AlarmParser::cutAlarmLines(TwoAlarms);
    other.parser->parseLines(parsed, lines, lines.size());
    const QString msgBcc = QStringLiteral("4711-20260314-1");
    addMessage(msgBcc, 0, TwoAlarms);
    tick(2);
    ASSERT_EQ(int(cycle->ProcessState()), 6);

    std::optional<Sql::Transaction> otherUnit(std::in_place, other.db);
    AlarmParser::StoreProgress progress;
    ASSERT_TRUE(other.parser->BeginStore(KnownSender, parsed, progress, false));
    tick(3);
    EXPECT_EQ(int(cycle->ProcessState()), 6);
    EXPECT_EQ(cycle->DatabaseErrors(), 0);
    QSqlQuery open = Sql::execDirect(other.db, QStringLiteral(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in transaction%'"));
    ASSERT_TRUE(open.next());
    EXPECT_EQ(open.value(0).toInt(), 0) << "the cycle holds no transaction while it waits";
    open.finish();

    // Its lock ends with its transaction.
    other.parser->StoreNextAlarms(parsed, progress, 1);
    otherUnit->commit();
    otherUnit.reset();
    tick();
    EXPECT_EQ(row(msgBcc).stage, 1);
    EXPECT_EQ(alarmCount(), 2);
    EXPECT_EQ(cycle->StoredAlarmRows(), 1) << "the other installation stored the first alarm";
}

// Another installation stores one of the body's alarms after the body was parsed and before it
// is stored. The duplicate test of the stored body finds it, wherever it ran; also when the
// cycle's connection was opened again meanwhile, whose counts of the database's changes start
// afresh.
TEST_P(ProcessingCycleTest, AlarmStoredElsewhereBetweenParseAndMarkIsStoredOnce)
{
    OtherInstallation other(*database);
    int number = 0;
    // Opened again first: the test then runs on a connection that has counted no change of another
    // connection yet, and so does the connection opened again, which is where a count alone fails.
    for (const bool openedAgain : {true, false}) {
        SCOPED_TRACE(openedAgain ? "connection opened again" : "connection kept");
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        const int storedBefore = cycle->StoredAlarmRows();
        addMessage(QStringLiteral("%1-20260314-1").arg(++number), 0, TwoAlarms);
        tick(2);
        ASSERT_EQ(int(cycle->ProcessState()), 6);
        {
            Sql::Transaction unit(other.db);
            other.parser->ProcessAlarmBody(QStringLiteral("%1-20260314-9").arg(number), KnownSender,
                                           QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\r\n\t"
                                                          "03/15/2024\t10:21:00\tLow Battery\tSYS\r\n\t"));
            unit.commit();
        }
        if (openedAgain) {
            QSqlDatabase db = database->db();  // as DataModule::reconnectIfLost does
            ASSERT_TRUE(Sql::reopen(db));
        }
        tick();
        EXPECT_EQ(cycle->StoredAlarmRows() - storedBefore, 1);
        EXPECT_EQ(alarmCount(), 2);
        tick();  // Clear
    }
}

// The "processed" lines of the alarm log, by the installation (thread) that wrote them.
class ProcessedLog {
public:
    ProcessedLog()
    {
        s_bodies.clear();
        s_previous = qInstallMessageHandler(&ProcessedLog::record);
    }
    ~ProcessedLog() { qInstallMessageHandler(s_previous); }
    static void setInstallation(int number) { t_installation = number; }
    QMultiMap<int, QString> bodies() const
    {
        const QMutexLocker lock(&s_mutex);
        return s_bodies;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        static const QRegularExpression processed(QStringLiteral("^message (\\S+) processed:"));
        if (const QRegularExpressionMatch match = processed.match(text); match.hasMatch()) {
            const QMutexLocker lock(&s_mutex);
            s_bodies.insert(t_installation, match.captured(1));
            return;
        }
        s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QMultiMap<int, QString> s_bodies;
    static inline thread_local int t_installation = 0;
};

// Two installations on one queue at the same moment, each with a connection, a parser and a
// cycle of its own on a thread of its own, each ticking until a pick finds nothing waiting (at
// most maxTicks). Returns the bodies each logged as processed.
QMultiMap<int, QString> runTwoInstallations(const TestDatabase &database, int maxTicks)
{
    ProcessedLog log;
    std::latch start(2);
    const auto installation = [&](int number) {
        ProcessedLog::setInstallation(number);
        const QString connection = database.connectionName() + QStringLiteral("-installation-%1").arg(number);
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(database.connectionName(), connection);
            ASSERT_TRUE(db.open());
            ManualClock ownClock;
            UniqueRefGenerator ownRefs(ownClock);
            RecordingStatus ownStatus;
            CustomerLookup ownCustomers(db);
            AlarmParser ownParser(db, ownCustomers, ownRefs);
            ProcessingCycle ownCycle(db, ownParser, ownStatus, ownClock);
            start.arrive_and_wait();
            for (int tick = 0; tick < maxTicks; ++tick) {
                const bool picking = ownCycle.ProcessState() == ProcessingCycle::State::Pick;
                ownCycle.Timer_ProcesserTimer();
                if (picking && ownCycle.ProcessState() == ProcessingCycle::State::Pick)
                    break;
            }
            EXPECT_EQ(ownCycle.DatabaseErrors(), 0);
        }
        QSqlDatabase::removeDatabase(connection);
    };
    std::thread first(installation, 1);
    std::thread second(installation, 2);
    first.join();
    second.join();
    return log.bodies();
}

// Two installations work on one queue at the same moment, each with a connection and a thread of
// its own. Every body is processed once, by one of them, and an alarm that several mails list
// is stored once, although mails with the same alarms are processed at the same moment.
TEST_P(ProcessingCycleTest, TwoInstallationsShareTheQueueAndStoreEachAlarmOnce)
{
    constexpr int Bodies = 24;
    constexpr int LinesPerBody = 30;
    constexpr int DistinctAlarms = 90;  // every alarm is listed by eight bodies
    for (int body = 0; body < Bodies; ++body) {
        QStringList lines;
        for (int line = 0; line < LinesPerBody; ++line) {
            const int alarm = (body * 11 + line) % DistinctAlarms;
            lines << QStringLiteral("03/15/2024\t10:%1:%2\tCard Out\tSLOT %3\r\n\t")
                         .arg(alarm / 60, 2, 10, QLatin1Char('0'))
                         .arg(alarm % 60, 2, 10, QLatin1Char('0'))
                         .arg(alarm);
        }
        addMessage(QStringLiteral("%1-20260314-1").arg(100 + body), 0,
                   QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\r\n\t") + lines.join(QString()));
    }

    const QMultiMap<int, QString> processed = runTwoInstallations(*database, 4 * Bodies * 4);

    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table"), QStringLiteral("Msg_Stage = 1")), Bodies);
    EXPECT_EQ(alarmCount(), DistinctAlarms);
    EXPECT_EQ(processed.size(), Bodies);
    const QStringList bodies = processed.values();
    EXPECT_EQ(QSet<QString>(bodies.begin(), bodies.end()).size(), Bodies) << "no body processed twice";
    std::cout << "[ shared   ] " << GetParam() << ": " << processed.count(1) << " and " << processed.count(2)
              << " bodies" << std::endl;
    if (GetParam() == TestDriver::PostgreSql) {
        // A body another one holds is passed over, not waited for.
        EXPECT_GT(processed.count(1), 0);
        EXPECT_GT(processed.count(2), 0);
    }
}

// The same with bodies longer than a slice of alarms: on PostgreSQL each is stored over several
// ticks, its customer's lock held from the first slice to the commit, while the other installation
// stores bodies that list many of the same alarms.
TEST_P(ProcessingCycleTest, TwoInstallationsStoreLongBodiesOfOneCustomerEachAlarmOnce)
{
    constexpr int Bodies = 6;
    constexpr int LinesPerBody = int(2 * ProcessingCycle::StoreSliceAlarms + 100);
    constexpr int DistinctAlarms = 2000;
    for (int body = 0; body < Bodies; ++body) {
        QString lines;
        for (int line = 0; line < LinesPerBody; ++line) {
            const int alarm = (body * 400 + line) % DistinctAlarms;
            lines += QStringLiteral("03/15/2024\t%1:%2:%3\tCard Out\tSLOT %4\r\n\t")
                         .arg(alarm / 3600, 2, 10, QLatin1Char('0'))
                         .arg(alarm / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(alarm % 60, 2, 10, QLatin1Char('0'))
                         .arg(alarm);
        }
        addMessage(QStringLiteral("%1-20260314-1").arg(100 + body), 0,
                   QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\r\n\t") + lines);
    }
    QSet<int> listed;
    for (int body = 0; body < Bodies; ++body) {
        for (int line = 0; line < LinesPerBody; ++line)
            listed.insert((body * 400 + line) % DistinctAlarms);
    }

    const QMultiMap<int, QString> processed = runTwoInstallations(*database, 20000);

    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table"), QStringLiteral("Msg_Stage = 1")), Bodies);
    EXPECT_EQ(alarmCount(), int(listed.size()));
    EXPECT_EQ(processed.size(), Bodies);
    std::cout << "[ shared   ] " << GetParam() << ": " << processed.count(1) << " and " << processed.count(2)
              << " long bodies" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ProcessingCycleTest, AllDrivers(), DriverName);

}  // namespace
