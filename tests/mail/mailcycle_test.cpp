#include "mail/mailcycle.h"

#include "fakepop3server.h"
#include "logcapture.h"
#include "mail/messagecapture.h"
#include "mail/uniqueref.h"
#include "printers.h"
#include "recorders.h"
#include "store/datetexts.h"
#include "store/mailboxlease.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QTcpServer>
#include <QSqlQuery>
#include <QTimer>

#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>

namespace {

using Fault = FakePop3Server::Fault;
using Point = FakePop3Server::Point;

constexpr double CheckInterval = 0.003472;  // days, as the program sets it
constexpr int MaxTicksPerConnection = 100;
constexpr int ShortReadTimeoutMs = 300;

QString messageId(int number)
{
    return QStringLiteral("<message-%1@example.net>").arg(number);
}

// "hh:mm:ss" with the regional time separator.
QString remaining(const char *hms)
{
    return QString::fromLatin1(hms).replace(u':', DateTexts::timeSeparator());
}

struct ServerFault;

// How the client reaches the scripted server: over TCP on 127.0.0.1 with the time-outs on the
// steady clock, or through an in-memory pair with the time-outs on the test's clock, which a
// wait for a reply that does not come moves by the read time-out.
enum class Link { Tcp, Memory };

// The cycle against the scripted server, with real capture into a fresh SQLite database. The
// connection indicator is wired as the program wires it.
class MailCycleTest : public ::testing::Test {
protected:
    explicit MailCycleTest(Link link = Link::Tcp) : pop(client(link))
    {
        options.PopValid = true;
        options.PopServer = QStringLiteral("127.0.0.1");
        options.PopPort = server.port();
        options.PopAccount = QStringLiteral("alarms");
        options.PopPassword = QStringLiteral("secret");
        options.CheckInterval = CheckInterval;
        pop.setTimeouts(5000, 5000);
        QObject::connect(&pop, &Pop3Client::connected, [this] { status.ShowStatus(QStringLiteral("online"), StatusPanel::Connection); });
        QObject::connect(&pop, &Pop3Client::disconnected, [this] { status.ShowStatus(QStringLiteral("offline"), StatusPanel::Connection); });
        decode = [this](const QByteArray &raw, const ServerMailId &id) { return capture.DecodeMessage(raw, id); };
    }

    void addMessages(int count)
    {
        for (int n = 0; n < count; ++n)
            server.addMessage(numberedMessage(++m_messagesAdded));
    }

    void tick()
    {
        cycle.Timer_MainHandlerTimer();
        if (checkEveryTick)
            expectNothingLost();
    }

    // Ticks until the cycle counts down after a connection.
    void runUntilCountdown()
    {
        for (int n = 0; n < MaxTicksPerConnection; ++n) {
            tick();
            if (cycle.MailState() == MailCycle::State::Countdown)
                return;
        }
        FAIL() << "the cycle did not reach its countdown";
    }

    // Lets the countdown end; the next tick starts a new check.
    void passCountdown()
    {
        clock.current = cycle.NextCheckTime().addMSecs(1);
        tick();
        EXPECT_EQ(cycle.MailState(), MailCycle::State::ConnectAndCount);
    }

    // Runs connections until the mailbox is empty; returns how many it took.
    int runUntilMailboxEmpty(int maxConnections = 5)
    {
        int connections = 0;
        do {
            if (connections > 0)
                passCountdown();
            runUntilCountdown();
            ++connections;
        } while (!server.mailbox().isEmpty() && connections < maxConnections);
        return connections;
    }

    QStringList storedIds() const
    {
        QStringList ids;
        QSqlQuery query = Sql::execDirect(database->db(), QStringLiteral(R"(SELECT Msg_ID FROM "eMailMsg_Table" ORDER BY eMailNum)"));
        while (query.next())
            ids << query.value(0).toString();
        return ids;
    }

    // How many rows each message added so far has, in message order.
    QList<int> rowsPerMessage() const
    {
        const QStringList ids = storedIds();
        QList<int> rows;
        for (int n = 1; n <= m_messagesAdded; ++n)
            rows << int(ids.count(messageId(n)));
        return rows;
    }

    // Every message is a stored row or still on the server: none left the server without its row.
    void expectNothingLost() const
    {
        const QList<QByteArray> onServer = server.mailbox();
        const QStringList ids = storedIds();
        for (int n = 1; n <= m_messagesAdded; ++n) {
            EXPECT_TRUE(onServer.contains(numberedMessage(n)) || ids.contains(messageId(n)))
                << "message " << n << " is lost, state " << cycle.MailState();
        }
    }

    void expectRecovery(const ServerFault &c, Fault fault, bool uidl);

    // The states the cycle showed in panel 2, one per tick.
    QList<int> statesShown() const
    {
        QList<int> states;
        for (const QString &text : status.textsOf(StatusPanel::MailState))
            states << text.mid(4).toInt();
        return states;
    }

    Pop3Client client(Link link)
    {
        if (link == Link::Tcp)
            return Pop3Client();
        return Pop3Client(clock, [this](const QString &, quint16) { return server.connectInMemory(clock); });
    }

    FakePop3Server server;
    ManualClock clock;
    Pop3Client pop;
    RecordingStatus status;
    Options_Record options;
    std::unique_ptr<TestDatabase> database = TestDatabase::create(TestDriver::Sqlite);
    UniqueRefGenerator keys{clock};
    UidLedger ledger{database->db()};
    MailboxLease lease{database->db()};
    MessageCapture capture{database->db(), status, clock, keys, ledger};
    std::function<bool(const QByteArray &, const ServerMailId &)> decode;
    // What the server had received when the stored rows were synced: DELE and QUIT commands.
    struct Sync {
        int deletes;
        int quits;
    };
    QList<Sync> syncs;
    std::function<void()> makeDurable = [this] {
        syncs.append({int(server.commands(QStringLiteral("DELE")).size()),
                      int(server.commands(QStringLiteral("QUIT")).size())});
        capture.makeStoredRowsDurable();
    };
    int refreshes = 0;
    std::function<void()> refresh = [this] { ++refreshes; };
    MailCycle cycle{pop, [this](const QByteArray &raw, const ServerMailId &id) { return decode(raw, id); },
                    [this] { makeDurable(); }, [this] { refresh(); }, ledger, lease, status, clock, options};
    bool checkEveryTick = true;

private:
    int m_messagesAdded = 0;
};

class MailCycleDialogueTest : public MailCycleTest {
protected:
    MailCycleDialogueTest() : MailCycleTest(Link::Memory) {}
};

TEST_F(MailCycleTest, WithoutAnAccountEveryTickSaysSoAndNothingConnects)
{
    options.PopValid = false;
    for (int n = 0; n < 5; ++n)
        tick();
    EXPECT_EQ(status.textsOf(StatusPanel::Progress), QStringList(5, QString::fromLatin1(MailCycle::NoAccountText)));
    EXPECT_EQ(status.textsOf(StatusPanel::MailState), QStringList(5, QStringLiteral("M = 0")));
    EXPECT_EQ(server.sessionCount(), 0);

    // Saving the account in the dialog sets the flag; the next tick assigns it.
    options.PopValid = true;
    tick();
    EXPECT_EQ(status.text(StatusPanel::Progress), QString::fromLatin1(MailCycle::AssigningText));
    EXPECT_EQ(cycle.MailState(), MailCycle::State::ConnectAndCount);
    EXPECT_FALSE(cycle.MailBusy());
}

TEST_F(MailCycleTest, AccountIsTakenOnceWithThePortCutTo16Bits)
{
    options.PopPort = 0x10000 + server.port();
    tick();
    EXPECT_EQ(pop.port(), server.port());
    EXPECT_EQ(pop.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(pop.userName(), QStringLiteral("alarms"));

    // Details saved after the assignment do not reach the running cycle.
    options.PopServer = QStringLiteral("192.0.2.1");
    options.PopPort = 1;
    options.PopPassword = QStringLiteral("changed");
    addMessages(1);
    EXPECT_EQ(runUntilMailboxEmpty(), 1);
    EXPECT_EQ(storedIds(), QStringList{messageId(1)});
}

TEST_F(MailCycleTest, EmptyMailboxQuitsAndCountsDownBeforeTheNextCheck)
{
    runUntilCountdown();
    EXPECT_EQ(statesShown(), (QList<int>{0, 1, 4}));
    EXPECT_EQ(status.textsOf(StatusPanel::MessageCount), QStringList{QStringLiteral("0")});
    EXPECT_EQ(status.textsOf(StatusPanel::Connection), (QStringList{"online", "No messages on server", "offline"}));
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.openSessions(), 0);
    EXPECT_FALSE(status.busy);

    // Just under five minutes, shown in whole seconds.
    const QDateTime quitAt = clock.current;
    EXPECT_EQ(cycle.NextCheckTime(), quitAt.addMSecs(299'981));
    tick();
    EXPECT_EQ(status.text(StatusPanel::Progress), QString::fromLatin1(MailCycle::CountdownText));
    EXPECT_EQ(status.text(StatusPanel::Remaining), remaining("00:04:59"));
    clock.advanceMs(1000);
    tick();
    EXPECT_EQ(status.text(StatusPanel::Remaining), remaining("00:04:58"));
    clock.current = quitAt.addMSecs(299'000);
    tick();
    EXPECT_EQ(status.text(StatusPanel::Remaining), remaining("00:00:00"));

    // Reaching NextCheckTime is not enough; the first tick strictly after it checks again.
    clock.current = cycle.NextCheckTime();
    tick();
    EXPECT_EQ(cycle.MailState(), MailCycle::State::Countdown);
    clock.advanceMs(1);
    tick();
    EXPECT_EQ(cycle.MailState(), MailCycle::State::ConnectAndCount);
    EXPECT_EQ(server.sessionCount(), 1);
    tick();
    EXPECT_EQ(server.sessionCount(), 2);
    EXPECT_FALSE(cycle.MailBusy());
}

TEST_F(MailCycleTest, WaitingMessagesAreStoredInOrderAndRemovedByQuit)
{
    addMessages(3);
    runUntilCountdown();

    EXPECT_EQ(statesShown(), (QList<int>{0, 1, 5, 6, 1, 5, 6, 1, 5, 6, 1, 4}));
    EXPECT_EQ(server.commands(QStringLiteral("RETR")), (QStringList{"RETR 1", "RETR 2", "RETR 3"}));
    EXPECT_EQ(server.commands(QStringLiteral("DELE")), (QStringList{"DELE 1", "DELE 2", "DELE 3"}));
    EXPECT_EQ(status.textsOf(StatusPanel::MessageCount), (QStringList{"3", "2", "1", "0"}));
    EXPECT_EQ(status.textsOf(StatusPanel::Progress).first(5),
              (QStringList{"Assigning Pop3 account details....", "Connecting....", "Pop.Check Messages Count: 3",
                           "Retrieving message...", "Decoding message parts..."}));
    EXPECT_TRUE(status.textsOf(StatusPanel::Progress).contains(u"Delete message from server..."));
    EXPECT_EQ(storedIds(), (QStringList{messageId(1), messageId(2), messageId(3)}));
    EXPECT_EQ(refreshes, 3) << "the list is refreshed after each deletion";
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(server.sessionCount(), 1);
    EXPECT_FALSE(status.busy);
}

// The server deletes the marked messages at QUIT: their rows are synced once, just before it.
TEST_F(MailCycleTest, StoredRowsAreSyncedOnceBeforeTheQuitThatDeletesTheirMessages)
{
    addMessages(3);
    runUntilCountdown();
    ASSERT_EQ(syncs.size(), 1);
    EXPECT_EQ(syncs[0].deletes, 3);
    EXPECT_EQ(syncs[0].quits, 0);
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);

    // Nothing marked on a connection, nothing to sync.
    passCountdown();
    runUntilCountdown();
    EXPECT_EQ(syncs.size(), 1);
    EXPECT_EQ(server.sessionCount(), 2);
}

// Rows that may not be on the disk must not lose their mails: no QUIT, so the server keeps them,
// and the next connection stores them again.
TEST_F(MailCycleTest, FailedSyncEndsTheConnectionWithoutQuitAndTheServerKeepsTheMessages)
{
    addMessages(2);
    makeDurable = [] { throw DbError("disk gone"); };
    runUntilCountdown();
    EXPECT_EQ(server.commands(QStringLiteral("DELE")).size(), 2);
    EXPECT_TRUE(server.commands(QStringLiteral("QUIT")).isEmpty());
    EXPECT_EQ(server.mailbox().size(), 2);
    EXPECT_EQ(status.text(StatusPanel::Progress), QString::fromLatin1(MailCycle::DisconnectFailedText));
    EXPECT_FALSE(pop.isConnected());

    makeDurable = [this] { capture.makeStoredRowsDurable(); };
    passCountdown();
    runUntilCountdown();
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(rowsPerMessage(), (QList<int>{2, 2})) << "stored twice rather than lost";
}

// Another installation polls the same account: this one does not connect while that one holds the
// lease, says so once, and empties the mailbox once the lease is free again. It holds the lease for
// its connection and gives it back at the connection's end.
TEST_F(MailCycleTest, AccountLeasedByAnotherInstallationSkipsTheCheckAndSaysSoOnce)
{
    addMessages(2);
    const QString account = QStringLiteral("alarms@127.0.0.1:%1").arg(server.port());
    MailboxLease otherInstallation(database->db());
    ASSERT_TRUE(otherInstallation.acquire(account));

    for (int check = 0; check < 2; ++check) {
        if (check > 0)
            passCountdown();
        runUntilCountdown();
    }
    EXPECT_EQ(server.sessionCount(), 0);
    EXPECT_EQ(status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::AccountInUseText)), 1);
    EXPECT_EQ(server.mailbox().size(), 2);
    EXPECT_FALSE(status.busy);

    otherInstallation.release();
    passCountdown();
    tick();
    EXPECT_EQ(server.sessionCount(), 1);
    EXPECT_FALSE(otherInstallation.acquire(account)) << "held for the connection";
    runUntilCountdown();
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(storedIds(), (QStringList{messageId(1), messageId(2)}));
    EXPECT_TRUE(otherInstallation.acquire(account)) << "given back once the connection ended";
    otherInstallation.release();

    // Refused again later: said again, once.
    ASSERT_TRUE(otherInstallation.acquire(account));
    passCountdown();
    runUntilCountdown();
    EXPECT_EQ(status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::AccountInUseText)), 2);
}

TEST_F(MailCycleTest, MessageNumbersStartAgainOnTheNextConnection)
{
    addMessages(2);
    runUntilCountdown();
    addMessages(2);
    passCountdown();
    runUntilCountdown();
    EXPECT_EQ(server.commands(QStringLiteral("RETR")), (QStringList{"RETR 1", "RETR 2", "RETR 1", "RETR 2"}));
    EXPECT_EQ(rowsPerMessage(), (QList<int>{1, 1, 1, 1}));
    EXPECT_EQ(server.sessionCount(), 2);
}

TEST_F(MailCycleTest, MessageThatCannotBeStoredStaysForTheNextConnection)
{
    addMessages(3);
    bool refuseOnce = true;
    decode = [&](const QByteArray &raw, const ServerMailId &id) {
        if (raw.contains(messageId(2).toLatin1()) && refuseOnce) {
            refuseOnce = false;
            return false;
        }
        return capture.DecodeMessage(raw, id);
    };

    runUntilCountdown();
    EXPECT_EQ(server.commands(QStringLiteral("DELE")), (QStringList{"DELE 1", "DELE 3"}))
        << "the refused message is not marked and does not hold up the one behind it";
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1) << "the stored messages' deletions take effect";
    EXPECT_EQ(server.mailbox(), QList<QByteArray>{numberedMessage(2)});
    EXPECT_EQ(storedIds(), (QStringList{messageId(1), messageId(3)}));
    EXPECT_FALSE(status.busy);

    passCountdown();
    runUntilCountdown();
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(rowsPerMessage(), (QList<int>{1, 1, 1}));
}

// A server that keeps counting marked messages would hold the count above 0 for good.
TEST_F(MailCycleTest, ConnectionEndsOnceEveryOfferedMessageWasAskedFor)
{
    server.setStatCountsMarked(true);
    addMessages(3);
    runUntilCountdown();
    EXPECT_EQ(server.commands(QStringLiteral("RETR")), (QStringList{"RETR 1", "RETR 2", "RETR 3"}));
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(rowsPerMessage(), (QList<int>{1, 1, 1}));
}

// A point of the first connection at which the server fails, and what the cycle leaves.
struct ServerFault {
    const char *what;
    Point point;
    int occurrence;
    QList<int> rows;       // per message, once the mailbox is empty
    const char *reported;  // in panel 0, once
};

const ServerFault ServerFaults[] = {
    {"at the greeting", Point::Greeting, 1, {1, 1, 1}, nullptr},
    {"after USER", Point::User, 1, {1, 1, 1}, nullptr},
    {"after PASS", Point::Pass, 1, {1, 1, 1}, nullptr},
    {"at the first STAT", Point::Stat, 1, {1, 1, 1}, nullptr},
    {"at UIDL", Point::Uidl, 1, {1, 1, 1}, nullptr},
    {"at the second STAT", Point::Stat, 2, {2, 1, 1}, nullptr},
    {"in the first RETR", Point::Retr, 1, {1, 1, 1}, nullptr},
    {"in the second RETR", Point::Retr, 2, {2, 1, 1}, nullptr},
    {"at the first DELE", Point::Dele, 1, {2, 1, 1}, MailCycle::StepFailedText},
    {"at the second DELE", Point::Dele, 2, {2, 2, 1}, MailCycle::StepFailedText},
    {"at QUIT", Point::Quit, 1, {2, 2, 2}, MailCycle::DisconnectFailedText},
};

// The server fails at one point of the first connection. Whatever the point, no message is
// lost at any tick and the cycle empties the mailbox by itself. A message that was stored on a
// connection that ended without QUIT is stored once more by a server without UIDL; with UIDL
// every message is stored exactly once.
void MailCycleTest::expectRecovery(const ServerFault &c, Fault fault, bool uidl)
{
    SCOPED_TRACE(::testing::Message() << (uidl ? "UIDL, " : "no UIDL, ") << (fault == Fault::Drop ? "drop " : "silence ")
                                      << c.what);
    server.setUidlSupported(uidl);
    status.history.clear();
    addMessages(3);
    server.injectFault(c.point, fault, c.occurrence);

    const int connections = runUntilMailboxEmpty();
    EXPECT_LE(connections, 3);
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(rowsPerMessage().last(3), uidl ? QList<int>({1, 1, 1}) : c.rows);
    EXPECT_FALSE(cycle.MailBusy());
    EXPECT_FALSE(status.busy);
    EXPECT_EQ(status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::StepFailedText)),
              c.reported == MailCycle::StepFailedText ? 1 : 0);
    EXPECT_EQ(status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::DisconnectFailedText)),
              c.reported == MailCycle::DisconnectFailedText ? 1 : 0);
    passCountdown();
}

TEST_F(MailCycleDialogueTest, ServerFaultsLoseNoMessageAndTheCycleRecovers)
{
    pop.setTimeouts(5000, ShortReadTimeoutMs);
    for (const bool uidl : {false, true}) {
        for (const Fault fault : {Fault::Drop, Fault::Silence}) {
            for (const ServerFault &c : ServerFaults) {
                if (c.point != Point::Uidl || uidl)
                    expectRecovery(c, fault, uidl);
            }
        }
    }
}

// The same over TCP, in the second RETR: the socket is cut half-way through the message, or
// stalls until the read time-out on the steady clock.
TEST_F(MailCycleTest, ServerFaultInARetrOverTcpLosesNoMessage)
{
    pop.setTimeouts(5000, ShortReadTimeoutMs);
    const auto secondRetr = std::find_if(std::begin(ServerFaults), std::end(ServerFaults),
                                         [](const ServerFault &c) { return c.point == Point::Retr && c.occurrence == 2; });
    ASSERT_NE(secondRetr, std::end(ServerFaults));
    for (const Fault fault : {Fault::Drop, Fault::Silence})
        expectRecovery(*secondRetr, fault, false);
}

// -ERR replies keep the connection: the cycle goes on where it can, and QUITs where it cannot.
TEST_F(MailCycleDialogueTest, RefusedCommandsLoseNoMessage)
{
    const struct {
        const char *what;
        Point point;
        int occurrence;
        QList<int> rows;
        int connections;
    } cases[] = {
        {"greeting", Point::Greeting, 1, {1, 1, 1}, 2},
        {"login", Point::Pass, 1, {1, 1, 1}, 2},
        // The count of the last successful STAT carries the connection on.
        {"second STAT", Point::Stat, 2, {1, 1, 1}, 1},
        // The stored first message is deleted by QUIT; the others wait for the next connection.
        {"second RETR", Point::Retr, 2, {1, 1, 1}, 2},
        {"second DELE", Point::Dele, 2, {1, 2, 1}, 2},
        {"QUIT", Point::Quit, 1, {2, 2, 2}, 2},
    };
    for (const bool uidl : {false, true})
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << (uidl ? "UIDL, " : "no UIDL, ") << c.what);
        server.setUidlSupported(uidl);
        addMessages(3);
        server.injectFault(c.point, Fault::ErrorReply, c.occurrence);
        EXPECT_EQ(runUntilMailboxEmpty(), c.connections);
        EXPECT_EQ(rowsPerMessage().last(3), uidl ? QList<int>({1, 1, 1}) : c.rows);
        EXPECT_FALSE(cycle.MailBusy());
        passCountdown();
    }
}

// Nothing of a connection outlives it. A refused DELE leaves its stored message unmarked; the
// next connection's first message is not stored, and the window closes right then: the close
// must not mark that message, which was never stored, for deletion.
TEST_F(MailCycleDialogueTest, StoredButUnmarkedMessageOfAnEarlierConnectionIsNotDeletedAtClose)
{
    addMessages(2);
    server.injectFault(Point::Dele, Fault::ErrorReply);
    runUntilCountdown();
    ASSERT_EQ(server.commands(QStringLiteral("DELE")), QStringList{"DELE 1"});
    ASSERT_EQ(server.mailbox().size(), 2);

    decode = [](const QByteArray &, const ServerMailId &) { return false; };
    passCountdown();
    while (server.commands(QStringLiteral("RETR")).size() < 2)
        tick();
    ASSERT_EQ(cycle.MailState(), MailCycle::State::ConnectAndCount);
    cycle.closeConnection();

    EXPECT_EQ(server.commands(QStringLiteral("DELE")), QStringList{"DELE 1"}) << "no DELE at close";
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 2);
    EXPECT_EQ(server.mailbox(), (QList<QByteArray>{numberedMessage(1), numberedMessage(2)}));
}

// The unique ids of stored mails are remembered until a QUIT confirms their deletion, and no
// longer: after each connection that ended with QUIT the record is empty again.
TEST_F(MailCycleDialogueTest, RememberedIdsLastUntilTheirDeletionIsConfirmed)
{
    server.setUidlSupported(true);
    addMessages(3);
    server.injectFault(Point::Retr, Fault::Drop, 3);  // two mails stored and marked, then the link goes
    runUntilCountdown();
    EXPECT_EQ(ledger.known(QStringLiteral("alarms@127.0.0.1:%1").arg(server.port())).size(), 2);
    EXPECT_EQ(server.mailbox().size(), 3);

    passCountdown();
    runUntilCountdown();
    EXPECT_EQ(server.commands(QStringLiteral("RETR")), (QStringList{"RETR 1", "RETR 2", "RETR 3", "RETR 3"}))
        << "the two stored mails are only marked again";
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(rowsPerMessage(), (QList<int>{1, 1, 1}));
    EXPECT_TRUE(ledger.known(QStringLiteral("alarms@127.0.0.1:%1").arg(server.port())).isEmpty());

    // An id whose mail left the server some other way (another reader deleted it) is dropped
    // at the next connection.
    const QString account = QStringLiteral("alarms@127.0.0.1:%1").arg(server.port());
    {
        Sql::Transaction unit(database->db());
        ledger.remember(account, QStringLiteral("uid-gone"), QStringLiteral("1-20260314-1"));
        unit.commit();
    }
    addMessages(1);
    passCountdown();
    runUntilCountdown();
    EXPECT_TRUE(ledger.known(account).isEmpty());
    EXPECT_EQ(rowsPerMessage(), (QList<int>{1, 1, 1, 1}));
}

// A mail over the size the installation takes stays on the server: never retrieved, said once
// however many connections find it, and the mails behind it are stored.
TEST_F(MailCycleTest, MessageOverTheSizeCapStaysOnTheServerAndIsReportedOnce)
{
    server.setUidlSupported(true);
    addMessages(1);
    const QByteArray large = numberedMessage(99) + QByteArray(8192, 'z') + "\r\n";
    server.addMessage(large);
    addMessages(1);
    pop.setMaxMessageBytes(4096);
    LogCapture log;
    runUntilCountdown();
    passCountdown();
    runUntilCountdown();
    EXPECT_EQ(server.mailbox(), QList<QByteArray>{large});
    EXPECT_EQ(storedIds(), (QStringList{messageId(1), messageId(2)}));
    EXPECT_FALSE(server.commands(QStringLiteral("RETR")).contains(QStringLiteral("RETR 2")));
    EXPECT_EQ(log.containing(QStringLiteral("more than the 4096")).size(), 1);
}

// A server that cannot be reached is tried again after a few seconds, then less and less often,
// never less often than the check interval; once it answers, the checks are the usual ones.
TEST_F(MailCycleTest, FailedChecksAreRetriedWithGrowingPauses)
{
    options.PopPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();  // nothing listens there once probe is gone
    }();
    QList<qint64> attemptsAtS;
    const QDateTime start = clock.current;
    for (int second = 0; second < 15 * 60; ++second) {
        const qsizetype before = status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::ConnectingText));
        tick();
        if (status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::ConnectingText)) > before)
            attemptsAtS << start.secsTo(clock.current);
        clock.advanceMs(1000);
    }
    QList<qint64> pauses;
    for (qsizetype n = 1; n < attemptsAtS.size(); ++n)
        pauses << attemptsAtS[n] - attemptsAtS[n - 1];
    // Each pause is the retry delay plus the ticks of ending the connection and counting down.
    ASSERT_GE(pauses.size(), 8);
    const QList<qint64> expected{5, 8, 18, 33, 63, 123, 302, 302};
    EXPECT_EQ(pauses.mid(0, 8), expected);
    EXPECT_EQ(server.sessionCount(), 0);
}

TEST_F(MailCycleTest, UnreachableMessageTableEndsTheConnectionAndIsTriedAgainSoon)
{
    addMessages(2);
    database->exec(QStringLiteral(R"(ALTER TABLE "eMailMsg_Table" RENAME TO "eMailMsg_Away")"));
    checkEveryTick = false;  // the table is away

    runUntilCountdown();
    EXPECT_FALSE(cycle.MailBusy());
    EXPECT_FALSE(status.busy);
    EXPECT_EQ(status.text(StatusPanel::Progress), QString::fromLatin1(MailCycle::StepFailedText));
    EXPECT_TRUE(server.commands(QStringLiteral("DELE")).isEmpty());
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.mailbox().size(), 2);
    // Tried again after 2 s, and after 5 s more: the table is still away each time.
    for (int n = 0; n < 15; ++n) {
        clock.advanceMs(1000);
        tick();
    }
    EXPECT_EQ(cycle.MailState(), MailCycle::State::Countdown);
    EXPECT_EQ(server.sessionCount(), 3);
    EXPECT_EQ(status.textsOf(StatusPanel::Progress).count(QString::fromLatin1(MailCycle::StepFailedText)), 3);
    EXPECT_EQ(server.mailbox().size(), 2);

    database->exec(QStringLiteral(R"(ALTER TABLE "eMailMsg_Away" RENAME TO "eMailMsg_Table")"));
    checkEveryTick = true;
    passCountdown();
    runUntilCountdown();
    EXPECT_TRUE(server.mailbox().isEmpty());
    EXPECT_EQ(rowsPerMessage(), (QList<int>{1, 1}));
}

// While a step waits on the server, the timers keep running: ticks of the cycle only show the
// state, and the step then goes on as usual.
TEST_F(MailCycleTest, TickDuringAWaitOnlyShowsTheState)
{
    addMessages(1);
    tick();
    tick();  // connected and counted
    ASSERT_EQ(cycle.MailState(), MailCycle::State::Retrieve);
    server.setReplyDelay(400);

    int nestedTicks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qsizetype before = status.history.size();
        cycle.Timer_MainHandlerTimer();
        ++nestedTicks;
        ASSERT_EQ(status.history.size(), before + 1);
        EXPECT_EQ(status.history.last(), qMakePair(StatusPanel::MailState, QStringLiteral("M = 5")));
        EXPECT_TRUE(cycle.MailBusy());
    });
    ticker.start(100);
    tick();
    ticker.stop();

    EXPECT_GE(nestedTicks, 2);
    EXPECT_EQ(server.commands(QStringLiteral("RETR")).size(), 1) << "no step re-entered";
    EXPECT_EQ(cycle.MailState(), MailCycle::State::Delete);
    EXPECT_EQ(storedIds(), QStringList{messageId(1)});
}

TEST_F(MailCycleTest, CloseWithAUsableConnectionQuits)
{
    addMessages(2);
    while (server.commands(QStringLiteral("DELE")).isEmpty())
        tick();
    ASSERT_TRUE(pop.isConnected());

    cycle.closeConnection();
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.mailbox(), QList<QByteArray>{numberedMessage(2)}) << "the stored message's deletion took effect";
    EXPECT_EQ(status.text(StatusPanel::Connection), QStringLiteral("offline"));
    EXPECT_EQ(server.sessionCount(), 1);
    expectNothingLost();
}

// Closing between storing a message and the step that marks it: it is marked before QUIT, so
// the next run does not store it again.
TEST_F(MailCycleTest, CloseBeforeTheDeleteStepMarksTheStoredMessage)
{
    addMessages(2);
    while (cycle.MailState() != MailCycle::State::Delete)
        tick();
    ASSERT_EQ(storedIds(), QStringList{messageId(1)});

    cycle.closeConnection();
    EXPECT_EQ(server.commands(QStringLiteral("DELE")), QStringList{QStringLiteral("DELE 1")});
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.mailbox(), QList<QByteArray>{numberedMessage(2)});
    expectNothingLost();
}

TEST_F(MailCycleTest, CloseWithoutAConnectionSendsNothing)
{
    runUntilCountdown();
    cycle.closeConnection();
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1) << "only the cycle's own";
    EXPECT_EQ(server.sessionCount(), 1);
}

}  // namespace
