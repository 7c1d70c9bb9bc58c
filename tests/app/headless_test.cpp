// The program run as a process: headless, against the scripted POP3 server and a SQLite database.
#include "configfolder.h"
#include "fakepop3server.h"
#include "headlessprocess.h"
#include "notifysocket.h"
#include "testdatabase.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The start-up countdown alone takes 21 s.
constexpr int FirstMailTimeoutMs = 60000;

// A SQLite database with the POP3 account of the scripted server, and the configuration folder.
struct Installation {
    // The account row takes the port the scripted server reports at this moment, so the server has
    // to exist before the installation. Both members are already initialised when this body runs,
    // which is why it can fill the database and then point the configuration at it.
    explicit Installation(const FakePop3Server &server)
    {
        database->insert(QStringLiteral("eMailConfig_Table"),
                         {{"Protocol", 0}, {"MailServer", "127.0.0.1"}, {"Port", server.port()},
                          {"UserName", "alarms"}, {"Password", "pop-secret"}, {"eMailAddress", "alarms@example.net"}});
        config.pointAt(*database);
    }
    // Declared before config, so the configuration folder is destroyed first and the database
    // after it. Tests reach into this pointer to count rows while the tool runs.
    std::unique_ptr<TestDatabase> database = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
    ConfigFolder config;
};

TEST(Headless, StartUpFailurePrintsTheBoxAndExitsWithAnError)
{
    // The flags say how far the set-up gets. serverInfo is looked at only when database is false,
    // and accountTable only when it is true: the last row gets its settings from pointAt, whatever
    // its serverInfo says.
    const struct {
        const char *name;
        bool serverInfo;
        bool database;
        bool accountTable;
        const char *printed;
    } cases[] = {
        {"no server_info.ini", false, false, false,
         "<3>warning: Warning: Server_info.ini file has not been configured.\n<3>\n<3>Please set this file before you continue..."},
        {"no database", true, false, false, "<3>error: Error: Unknown connection to database server."},
        {"no account table", true, true, false, "<3>error: Error: Unknown connection to database server."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFolder config;
        std::unique_ptr<TestDatabase> database;
        if (c.database) {
            database = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
            if (!c.accountTable)
                database->dropTable(QStringLiteral("eMailConfig_Table"));
            config.pointAt(*database);
        } else if (c.serverInfo) {
            // The settings are complete here and name SQLite in the configuration folder, but this
            // case creates no database. The failure therefore comes from the connection and not
            // from a missing file.
            config.writeServerInfo(QStringLiteral("127.0.0.1"));
            config.writeInstallation(TestDriver::Sqlite, config.dir());
        }
        HeadlessProcess tool(QStringLiteral(VARNEX_TOOL_PATH), config.dir());
        // Exit code and log mean something only once the process has ended. A failed ASSERT leaves
        // the whole test, so the remaining cases are then not run.
        ASSERT_TRUE(tool.waitForExit());
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_TRUE(tool.log().contains(QString::fromLatin1(c.printed))) << tool.log().toStdString();
    }
}

// SIGTERM while a connection is open: the step waiting on the server finishes, QUIT ends the
// connection, so the stored message leaves the server and the others stay; nothing is lost.
TEST(Headless, TerminationInTheMiddleOfAConnectionSendsQuitAndLosesNothing)
{
    FakePop3Server server;
    server.setAccount("alarms", "pop-secret");
    for (int number = 1; number <= 3; ++number)
        server.addMessage(numberedMessage(number));
    // The delay holds the window open for the signal: waitUntil below sees the DELE as soon as the
    // server has recorded it, which leaves up to 1500 ms to send SIGTERM before the reply goes
    // out.
    server.setReplyDelay(1500);  // the signal arrives while the tool waits for DELE's reply
    Installation installation(server);
    TestDatabase *database = installation.database.get();

    HeadlessProcess tool(QStringLiteral(VARNEX_TOOL_PATH), installation.config.dir());
    ASSERT_TRUE(tool.waitUntil([&] { return !server.commands(QStringLiteral("DELE")).isEmpty(); }, FirstMailTimeoutMs))
        << tool.log().toStdString();
    tool.terminate();
    ASSERT_TRUE(tool.waitForExit());
    EXPECT_EQ(tool.exitCode(), 0);

    // Message 1 was in hand when the signal came, so its DELE is the last one: messages 2 and 3
    // are not begun.
    EXPECT_EQ(server.commands(QStringLiteral("DELE")), QStringList{QStringLiteral("DELE 1")});
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.openSessions(), 0);
    // A POP3 server removes messages marked by DELE when the session ends with QUIT. Two messages
    // left here and one row in the table account for the three that were put in.
    EXPECT_EQ(server.mailbox(), (QList<QByteArray>{numberedMessage(2), numberedMessage(3)}));
    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table")), 1);

    const QString log = tool.log();
    EXPECT_FALSE(log.contains(QStringLiteral("pop-secret")));
    const QStringList progress = linesOf(log, QStringLiteral("progress"));
    // Counting from 20 down to 0 gives 21 lines, so index 20 holds "Start in: 0". The size is
    // asserted because at(20) needs that many entries.
    ASSERT_GE(progress.size(), 21);
    EXPECT_EQ(progress.first(), QStringLiteral("Start in: 20"));
    EXPECT_EQ(progress.at(20), QStringLiteral("Start in: 0"));
    EXPECT_TRUE(progress.contains(QStringLiteral("Retrieving message...")));
    EXPECT_EQ(linesOf(log, QStringLiteral("connection")),
              (QStringList{QStringLiteral("online"), QStringLiteral("offline")}));
    EXPECT_EQ(linesOf(log, QStringLiteral("processing state")), QStringList{QStringLiteral("P = 0")})
        << "an unchanged text is logged once, not on every tick";
    const QStringList mailStates = linesOf(log, QStringLiteral("mail state"));
    // Neighbours are compared, so a state may come back later but not be logged twice in a row.
    // With fewer than two lines there is nothing to compare and the loop does not run.
    for (qsizetype i = 1; i < mailStates.size(); ++i)
        EXPECT_NE(mailStates[i], mailStates[i - 1]);
    EXPECT_TRUE(linesOf(log, QStringLiteral("clock")).isEmpty());
}

// A check that fails is one status line and one line with the reason; the password stays out
// of both, although this server quotes it in its refusal.
TEST(Headless, FailedLoginIsLoggedWithWhatFailedAndWhyWithoutThePassword)
{
    FakePop3Server server;
    server.setAccount("alarms", "pop-secret");
    server.injectFault(FakePop3Server::Point::Pass, FakePop3Server::Fault::ErrorReply);
    const Installation installation(server);

    const QString text = QStringLiteral("POP3 login refused (127.0.0.1:%1)").arg(server.port());
    HeadlessProcess tool(QStringLiteral(VARNEX_TOOL_PATH), installation.config.dir());
    // The log is polled for the state that follows the refused login, so the test goes on as soon
    // as the failure has been handled. The time-out has to cover the countdown as well.
    ASSERT_TRUE(tool.waitUntil([&] { return linesOf(tool.log(), QStringLiteral("mail state")).contains(u"M = 4"); },
                               FirstMailTimeoutMs))
        << tool.log().toStdString();
    tool.terminate();
    ASSERT_TRUE(tool.waitForExit());

    const QString log = tool.log();
    EXPECT_TRUE(linesOf(log, QStringLiteral("progress")).contains(text)) << log.toStdString();
    // The status line ends after the text, while the reason line continues with a colon and the
    // reason. Searching for the text plus ": " thus finds the reason line alone.
    const QStringList reasonLines = log.split(u'\n').filter(text + QStringLiteral(": "));
    ASSERT_EQ(reasonLines.size(), 1) << log.toStdString();
    EXPECT_TRUE(reasonLines.first().endsWith(u"PASS refused by the server: refused: PASS ****")) << log.toStdString();
    // The journal lists the reason as an error, the status lines as information.
    EXPECT_TRUE(reasonLines.first().startsWith(u"<3>")) << log.toStdString();
    // The digit is the syslog priority, where 0 to 3 run from emergency to error. Comparing the
    // two lists in full makes an additional error line fail the test too.
    const QStringList errorLines = log.split(u'\n').filter(QRegularExpression(QStringLiteral("^<[0-3]>")));
    EXPECT_EQ(errorLines, reasonLines) << "exactly the failure is an error";
    EXPECT_TRUE(linesOf(log, QStringLiteral("progress")).contains(text));
    EXPECT_FALSE(log.contains(QStringLiteral("pop-secret")));
}

// A port nothing listens on now.
quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The probe's destructor closes the socket on
    // return, so that the tool can bind the same number.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Under a service manager: ready once the cycles run, a status line after each check, the
// watchdog's keep-alive all along, and stopping when SIGTERM begins the close step. The
// metrics asked for on the command line are served meanwhile.
TEST(Headless, TellsTheServiceManagerItsStates)
{
    FakePop3Server server;
    server.setAccount("alarms", "pop-secret");
    server.addMessage(numberedMessage(1));
    const Installation installation(server);
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());

    const quint16 metricsPort = freePort();
    QProcessEnvironment service;
    service.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromUtf8(socket.path()));
    // The value is in microseconds: 1000000 is one second, and a keep-alive at half that interval
    // comes every 500 ms. The 21 s countdown gives about 42 of them, so the 20 asked for below
    // leave room for a slow machine.
    service.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    HeadlessProcess tool(QStringLiteral(VARNEX_TOOL_PATH), installation.config.dir(), service,
                         {QStringLiteral("--metrics"), QString::number(metricsPort)});
    QByteArrayList messages;
    // Each poll adds what has arrived to messages and then searches the whole collection. The
    // order of arrival is kept, which the checks on the first, last and repeated messages depend
    // on.
    const auto received = [&](const QByteArray &start) {
        messages += socket.take();
        return std::any_of(messages.cbegin(), messages.cend(), [&](const QByteArray &m) { return m.startsWith(start); });
    };
    ASSERT_TRUE(tool.waitUntil([&] { return received("STATUS=last check"); }, FirstMailTimeoutMs)) << tool.log().toStdString();
    QByteArrayList statuses;
    std::copy_if(messages.cbegin(), messages.cend(), std::back_inserter(statuses),
                 [](const QByteArray &m) { return m.startsWith("STATUS="); });
    // first() and last() are valid because the wait above succeeded only after a STATUS message
    // had been collected.
    EXPECT_TRUE(statuses.first().startsWith("STATUS=no check yet;")) << statuses.first().toStdString();
    EXPECT_TRUE(statuses.last().startsWith("STATUS=last check worked at ")) << statuses.last().toStdString();
    EXPECT_TRUE(statuses.last().endsWith("; 1 mails and 0 alarms stored")) << statuses.last().toStdString();
    const qsizetype ready = messages.indexOf("READY=1");
    ASSERT_GE(ready, 0);
    EXPECT_EQ(messages.indexOf("READY=1", ready + 1), -1) << "ready once";
    EXPECT_GE(messages.count("WATCHDOG=1"), 20) << "a keep-alive every half second through the countdown";
    EXPECT_FALSE(messages.contains("STOPPING=1"));

    QTcpSocket scrape;
    scrape.connectToHost(QHostAddress::LocalHost, metricsPort);
    ASSERT_TRUE(scrape.waitForConnected(5000)) << scrape.errorString().toStdString();
    scrape.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    // The request asks for "Connection: close", so the server's disconnect ends this loop; five
    // seconds without data end it too. The read after the loop picks up bytes that arrived
    // together with the disconnect.
    while (scrape.state() == QAbstractSocket::ConnectedState && scrape.waitForReadyRead(5000))
        reply += scrape.readAll();
    reply += scrape.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.toStdString();
    // The line breaks on both sides make this a match of the whole line, so a value of 10 would
    // not pass for 1.
    EXPECT_TRUE(reply.contains("\nvarnex_mails_stored_total 1\n")) << reply.toStdString();

    tool.terminate();
    ASSERT_TRUE(tool.waitForExit());
    EXPECT_EQ(tool.exitCode(), 0);
    // Collects what was sent between the last poll and the exit, so that last() below is the final
    // message of the process.
    messages += socket.take();
    EXPECT_EQ(messages.last(), QByteArray("STOPPING=1"));
    for (const QByteArray &message : std::as_const(messages))
        EXPECT_FALSE(message.contains("pop-secret"));
}

}  // namespace
