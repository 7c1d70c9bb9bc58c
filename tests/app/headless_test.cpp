// The program run as a process: headless, against the scripted POP3 server and a SQLite database.
#include "configfolder.h"
#include "fakepop3server.h"
#include "headlessprocess.h"
#include "testdatabase.h"

#include <gtest/gtest.h>

namespace {

// The start-up countdown alone takes 21 s.
constexpr int FirstMailTimeoutMs = 60000;

// A SQLite database with the POP3 account of the scripted server, and the configuration folder.
struct Installation {
    explicit Installation(const FakePop3Server &server)
    {
        database->insert(QStringLiteral("eMailConfig_Table"),
                         {{"Protocol", 0}, {"MailServer", "127.0.0.1"}, {"Port", server.port()},
                          {"UserName", "alarms"}, {"Password", "pop-secret"}, {"eMailAddress", "alarms@example.net"}});
        config.pointAt(*database);
    }
    std::unique_ptr<TestDatabase> database = TestDatabase::create(TestDriver::Sqlite, QStringLiteral("Corvanta"));
    ConfigFolder config;
};

TEST(Headless, StartUpFailurePrintsTheBoxAndExitsWithAnError)
{
    const struct {
        const char *name;
        bool serverInfo;
        bool database;
        bool accountTable;
        const char *printed;
    } cases[] = {
        {"no server_info.ini", false, false, false,
         "warning: Warning: Server_info.ini file has not been configured.\n\nPlease set this file before you continue..."},
        {"no database", true, false, false, "error: Error: Unknown connection to database server."},
        {"no account table", true, true, false, "error: Error: Unknown connection to database server."},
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
            config.writeServerInfo(QStringLiteral("127.0.0.1"));
            config.writeInstallation(TestDriver::Sqlite, config.dir());
        }
        HeadlessProcess tool(QStringLiteral(VARNEX_TOOL_PATH), config.dir());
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
    server.setReplyDelay(1500);  // the signal arrives while the tool waits for DELE's reply
    Installation installation(server);
    TestDatabase *database = installation.database.get();

    HeadlessProcess tool(QStringLiteral(VARNEX_TOOL_PATH), installation.config.dir());
    ASSERT_TRUE(tool.waitUntil([&] { return !server.commands(QStringLiteral("DELE")).isEmpty(); }, FirstMailTimeoutMs))
        << tool.log().toStdString();
    tool.terminate();
    ASSERT_TRUE(tool.waitForExit());
    EXPECT_EQ(tool.exitCode(), 0);

    EXPECT_EQ(server.commands(QStringLiteral("DELE")), QStringList{QStringLiteral("DELE 1")});
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(server.openSessions(), 0);
    EXPECT_EQ(server.mailbox(), (QList<QByteArray>{numberedMessage(2), numberedMessage(3)}));
    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table")), 1);

    const QString log = tool.log();
    EXPECT_FALSE(log.contains(QStringLiteral("pop-secret")));
    const QStringList progress = linesOf(log, QStringLiteral("progress"));
    ASSERT_GE(progress.size(), 21);
    EXPECT_EQ(progress.first(), QStringLiteral("Start in: 20"));
    EXPECT_EQ(progress.at(20), QStringLiteral("Start in: 0"));
    EXPECT_TRUE(progress.contains(QStringLiteral("Retrieving message...")));
    EXPECT_EQ(linesOf(log, QStringLiteral("connection")),
              (QStringList{QStringLiteral("online"), QStringLiteral("offline")}));
    EXPECT_EQ(linesOf(log, QStringLiteral("processing state")), QStringList{QStringLiteral("P = 0")})
        << "an unchanged text is logged once, not on every tick";
    const QStringList mailStates = linesOf(log, QStringLiteral("mail state"));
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
    ASSERT_TRUE(tool.waitUntil([&] { return linesOf(tool.log(), QStringLiteral("mail state")).contains(u"M = 4"); },
                               FirstMailTimeoutMs))
        << tool.log().toStdString();
    tool.terminate();
    ASSERT_TRUE(tool.waitForExit());

    const QString log = tool.log();
    EXPECT_TRUE(linesOf(log, QStringLiteral("progress")).contains(text)) << log.toStdString();
    const QStringList reasonLines = log.split(u'\n').filter(text + QStringLiteral(": "));
    ASSERT_EQ(reasonLines.size(), 1) << log.toStdString();
    EXPECT_TRUE(reasonLines.first().endsWith(u"PASS refused by the server: refused: PASS ****")) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("pop-secret")));
}

}  // namespace
