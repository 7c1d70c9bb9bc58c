/*
 * Starts DataModule with a configuration folder written for each case and checks the outcome: the
 * result of DataModuleCreate, the message boxes collected by a recording notifier, and the account
 * fields filled in Options_Record. The settings files are written before DataModuleCreate runs,
 * because that call turns them into a connection and loaded accounts. Failures are told apart by
 * box text, with separate texts for transport, session and database trouble. The general cases run
 * for the drivers from AllDrivers(), while those that need a server or a login run for PostgreSQL
 * alone.
 */
#include "store/datamodule.h"

#include "configfolder.h"
#include "recorders.h"
#include "testdatabase.h"

#include <QSqlQuery>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// Database name passed when a test database is opened for the module to find. The session query in
// LostConnectionIsMadeAgain spells the same name inside its SQL text, so the two have to change
// together.
constexpr auto Corvanta = "Corvanta";

// Listening without a port number lets the system choose a free port, so the number returned
// belongs to no other listener at that moment.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();  // closed again when server goes out of scope
}

// GoogleTest builds a new fixture for each test and driver, so settings, options and recorded
// boxes do not carry over from one test to the next.
class DataModuleTest : public ::testing::TestWithParam<TestDriver> {
protected:
    // Configures the folder for the driver's test database and runs the connection.
    bool connect(TestDatabase *database)
    {
        config.writeServerInfo(QStringLiteral("127.0.0.1"));
        // Without a database the configuration folder doubles as the data folder, and connect()
        // puts no database there. That is how a missing database is set up for an embedded driver.
        config.writeInstallation(GetParam(), database ? database->folder() : config.dir());
        // The module is kept in the fixture, not in a local variable, so that a test can still ask
        // it for its database, server name or failure state after connecting.
        module = std::make_unique<DataModule>(config.dir(), options, notifier, QStringLiteral("dm-under-test"));
        return module->DataModuleCreate();
    }
    void expectOneBox(MessageBoxKind kind, const QString &caption, const char *text)
    {
        // The assertion keeps boxes[0] from being read on an empty list. It returns from this
        // helper only, so the calling test carries on after a failure here.
        ASSERT_EQ(notifier.boxes.size(), 1);
        EXPECT_EQ(notifier.boxes[0].kind, kind);
        EXPECT_EQ(notifier.boxes[0].caption, caption);
        EXPECT_EQ(notifier.boxes[0].text, QString::fromLatin1(text));
    }

    ConfigFolder config;
    Options_Record options;
    RecordingNotifier notifier;
    // Declared last and therefore destroyed first, while the options and the notifier handed to
    // its constructor still exist.
    std::unique_ptr<DataModule> module;
};

TEST_P(DataModuleTest, MissingOrEmptyServerInfoGivesTheWarningOnly)
{
    // Covers both ways of being unconfigured: no server info file at all, and a file written with
    // an empty server name.
    for (bool writeFile : {false, true}) {
        // Folder and recorder are made anew in each pass. With a shared recorder the second pass
        // would count two boxes and fail the size check.
        ConfigFolder folder;
        if (writeFile)
            folder.writeServerInfo(QString());
        RecordingNotifier boxes;
        DataModule dm(folder.dir(), options, boxes, QStringLiteral("dm-unconfigured"));
        EXPECT_FALSE(dm.DataModuleCreate());
        EXPECT_TRUE(dm.DbConnectFailed());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].kind, MessageBoxKind::Warning);
        EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Warning"));
        EXPECT_EQ(boxes.boxes[0].text,
                  QStringLiteral("Server_info.ini file has not been configured.\r\rPlease set this file before you continue..."));
        // QSqlDatabase::isValid() is false while no driver has been set, so this shows that the
        // module stopped before setting up a connection.
        EXPECT_FALSE(dm.database().isValid()) << "no connection may be attempted";
    }
}

TEST_P(DataModuleTest, ConnectsAndLoadsTheAccounts)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    // Protocol 0 is the row behind the Pop fields and protocol 1 the row behind the Smtp fields.
    // The values differ between the two rows, so a mix-up of accounts or columns shows in the
    // checks below.
    database->insert(QStringLiteral("eMailConfig_Table"),
                     {{"Protocol", 0}, {"MailServer", "pop.example.net"}, {"Port", 110}, {"UserName", "alarms"},
                      {"Password", "s3cret"}, {"eMailAddress", "alarms@example.net"}});
    database->insert(QStringLiteral("eMailConfig_Table"),
                     {{"Protocol", 1}, {"MailServer", "smtp.example.net"}, {"Port", 25}, {"UserName", "out"},
                      {"Password", "pw"}, {"eMailAddress", "out@example.net"}});

    ASSERT_TRUE(connect(database.get()));
    EXPECT_TRUE(notifier.boxes.isEmpty());
    // The expected name ends in the address that connect() wrote to the server info, joined to a
    // fixed prefix by an @ sign.
    EXPECT_EQ(module->serverName(), QStringLiteral("Orlent_Systems@127.0.0.1"));
    EXPECT_TRUE(options.PopValid);
    EXPECT_EQ(options.PopServer, QStringLiteral("pop.example.net"));
    EXPECT_EQ(options.PopPort, 110);
    EXPECT_EQ(options.PopAccount, QStringLiteral("alarms"));
    EXPECT_EQ(options.PopPassword, QStringLiteral("s3cret"));
    EXPECT_EQ(options.PopEmail, QStringLiteral("alarms@example.net"));
    EXPECT_TRUE(options.SmtpValid);
    EXPECT_EQ(options.SmtpServer, QStringLiteral("smtp.example.net"));
    EXPECT_EQ(options.SmtpPort, 25);
    EXPECT_EQ(options.SmtpEmail, QStringLiteral("out@example.net"));
}

TEST_P(DataModuleTest, LoadingKeepsTheLaterRowOfAProtocolAndIgnoresOtherProtocols)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    // The row of protocol 2 stands between the two of protocol 0. Port 2 with the server "second"
    // must win over port 1 with "first", and the row with port 3 must reach neither account.
    database->insert(QStringLiteral("eMailConfig_Table"), {{"Protocol", 0}, {"MailServer", "first"}, {"Port", 1}});
    database->insert(QStringLiteral("eMailConfig_Table"), {{"Protocol", 2}, {"MailServer", "other"}, {"Port", 3}});
    database->insert(QStringLiteral("eMailConfig_Table"), {{"Protocol", 0}, {"MailServer", "second"}, {"Port", 2}});

    ASSERT_TRUE(connect(database.get()));
    EXPECT_TRUE(options.PopValid);
    EXPECT_EQ(options.PopServer, QStringLiteral("second"));
    EXPECT_EQ(options.PopPort, 2);
    // No row of protocol 1 was inserted, so a true value here would mean that the row of protocol
    // 2 had been taken for SMTP.
    EXPECT_FALSE(options.SmtpValid);
    EXPECT_TRUE(options.SmtpServer.isEmpty());
}

// Installations sharing one database each name the POP3 row of their own mailbox.
TEST_P(DataModuleTest, NamedPop3RowIsTheOnePolled)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    // The ConfigIDs are given explicitly because the cases below name rows by them.
    database->insert(QStringLiteral("eMailConfig_Table"), {{"ConfigID", 11}, {"Protocol", 0}, {"MailServer", "first"}});
    database->insert(QStringLiteral("eMailConfig_Table"), {{"ConfigID", 12}, {"Protocol", 1}, {"MailServer", "smtp"}});
    database->insert(QStringLiteral("eMailConfig_Table"), {{"ConfigID", 13}, {"Protocol", 0}, {"MailServer", "second"}});
    // A named row has to match by ConfigID and also be a POP3 row. Naming 12 (SMTP) or 99 (absent)
    // therefore leaves the POP3 account invalid and does not fall back to row 13, which is what no
    // setting at all would give.
    const struct {
        const char *what;
        std::optional<int> configId;
        bool popValid;
        const char *server;
    } cases[] = {
        {"no setting: the later row", std::nullopt, true, "second"},
        {"the earlier row named", 11, true, "first"},
        {"the later row named", 13, true, "second"},
        {"an SMTP row named", 12, false, ""},
        {"a row that is not there", 99, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, since a server name loaded by an earlier case could
        // otherwise hide that nothing was loaded now.
        Options_Record loaded;
        ConfigFolder folder;
        folder.writeServerInfo(QStringLiteral("127.0.0.1"));
        folder.writeInstallation(GetParam(), database->folder());
        if (c.configId) {
            // QSettings writes pending changes at the latest in its destructor. The enclosing
            // block ends its life before DataModuleCreate needs the file.
            QSettings ini(folder.path(InstallationSettings::FileName), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Mailbox/ConfigID"), *c.configId);
        }
        DataModule dm(folder.dir(), loaded, notifier, QStringLiteral("dm-named-row"));
        ASSERT_TRUE(dm.DataModuleCreate());
        EXPECT_EQ(loaded.PopValid, c.popValid);
        EXPECT_EQ(loaded.PopServer, QString::fromLatin1(c.server));
        // The configured number is kept even when it leads to no usable row: with 99 PopValid is
        // false, yet PopConfigID is 99. Without a setting it stays empty.
        EXPECT_EQ(loaded.PopConfigID, c.configId ? std::optional<qint64>(*c.configId) : std::nullopt);
        EXPECT_TRUE(loaded.SmtpValid) << "the SMTP account is the last SMTP row in every case";
    }
    // The notifier is shared by the whole loop, so this one check covers each case, including
    // those where the named row cannot be used.
    EXPECT_TRUE(notifier.boxes.isEmpty());
}

// Having no accounts is a valid state: the connection succeeds without a box, and the two Valid
// flags tell the rest of the program that nothing is configured.
TEST_P(DataModuleTest, EmptyAccountTableIsNoFailure)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    ASSERT_TRUE(connect(database.get()));
    EXPECT_TRUE(notifier.boxes.isEmpty());
    EXPECT_FALSE(options.PopValid);
    EXPECT_FALSE(options.SmtpValid);
}

TEST_P(DataModuleTest, MissingAccountTableGivesTheDatabaseBox)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    // The database itself can still be opened, so the failure arises when the accounts are read.
    // It has to make the whole start-up fail, with the same text as a missing database.
    database->dropTable(QStringLiteral("eMailConfig_Table"));
    EXPECT_FALSE(connect(database.get()));
    EXPECT_TRUE(module->DbConnectFailed());
    expectOneBox(MessageBoxKind::Error, QStringLiteral("Error"), DataModule::DatabaseFailedText);
}

TEST_P(DataModuleTest, MissingDatabaseGivesTheDatabaseBox)
{
    if (GetParam() == TestDriver::PostgreSql) {
        // Make sure the server answers but has no "Corvanta".
        VARNEX_OPEN_TEST_DB(other, GetParam());
        other.reset();
    }
    // For PostgreSQL the server can be reached but the database cannot be found; for an embedded
    // driver the data folder holds no database. Both must end in the same box.
    EXPECT_FALSE(connect(nullptr));
    expectOneBox(MessageBoxKind::Error, QStringLiteral("Error"), DataModule::DatabaseFailedText);
}

// An embedded database has no server to reach and no login.
class PostgresDataModuleTest : public DataModuleTest {};

TEST_P(PostgresDataModuleTest, ServerNotAnsweringGivesTheSessionBox)
{
    if (!PgServer::available())
        GTEST_SKIP() << "no PostgreSQL server for the tests";
    config.writeServerInfo(QStringLiteral("127.0.0.1"));
    // The port argument points the module at a port without a listener, so the TCP connection is
    // refused before login or database name can matter.
    config.writeInstallation(TestDriver::PostgreSql, QString(), closedPort());
    DataModule dm(config.dir(), options, notifier, QStringLiteral("dm-no-server"));
    EXPECT_FALSE(dm.DataModuleCreate());
    expectOneBox(MessageBoxKind::Error, QStringLiteral("Error"), DataModule::SessionFailedText);
}

TEST_P(PostgresDataModuleTest, RefusedLoginGivesTheSessionBox)
{
    // The database is opened first so that it exists and the server is known to answer. The
    // password is then the one thing wrong, which separates this case from the missing database.
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    config.writeServerInfo(QStringLiteral("127.0.0.1"));
    config.writeInstallation(TestDriver::PostgreSql, QString());
    // The temporary QSettings is destroyed at the end of this statement and so saves the value
    // before the module is created. It comes after writeInstallation so that the wrong password is
    // the one that stands.
    QSettings(config.path(InstallationSettings::FileName), QSettings::IniFormat)
        .setValue(QStringLiteral("Database/Password"), QStringLiteral("wrong password"));
    DataModule dm(config.dir(), options, notifier, QStringLiteral("dm-bad-login"));
    EXPECT_FALSE(dm.DataModuleCreate());
    expectOneBox(MessageBoxKind::Error, QStringLiteral("Error"), DataModule::SessionFailedText);
}

TEST_P(DataModuleTest, UnusableInstallationSettingsGiveTheTransportBox)
{
    config.writeServerInfo(QStringLiteral("127.0.0.1"));
    // An unknown driver name makes the installation settings unusable, so there is no server or
    // database to try yet. This has a text of its own, different from the session and database
    // failures.
    QSettings(config.path(InstallationSettings::FileName), QSettings::IniFormat)
        .setValue(QStringLiteral("Database/Driver"), QStringLiteral("nexus"));
    DataModule dm(config.dir(), options, notifier, QStringLiteral("dm-bad-driver"));
    EXPECT_FALSE(dm.DataModuleCreate());
    expectOneBox(MessageBoxKind::Error, QStringLiteral("Error"), DataModule::TransportFailedText);
}

// Ends the module's session from the server side and expects reconnectIfLost() to restore it. The
// SQL leaves out pg_backend_pid(), the session that runs the statement, so the test's own
// connection survives.
TEST_P(PostgresDataModuleTest, LostConnectionIsMadeAgain)
{
    VARNEX_OPEN_TEST_DB(database, GetParam(), QString::fromLatin1(Corvanta));
    ASSERT_TRUE(connect(database.get()));
    // Copies of QSqlDatabase refer to the same underlying connection. This handle is taken before
    // the loss and used again after it, which shows that code holding a copy needs no new one.
    QSqlDatabase db = module->database();
    EXPECT_TRUE(module->reconnectIfLost()) << "a live connection is kept";

    // What a server restart does to the program's session.
    database->exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE datname = 'Corvanta' AND pid <> pg_backend_pid()"));
    {
        // The first statement after the termination is expected to fail. The block destroys the
        // query before the reconnect, so no query object from the dead session is left over.
        QSqlQuery dead(db);
        EXPECT_FALSE(dead.exec(QStringLiteral("SELECT 1")));
    }
    EXPECT_TRUE(module->reconnectIfLost());
    QSqlQuery alive(db);
    EXPECT_TRUE(alive.exec(QStringLiteral(R"(SELECT COUNT(*) FROM "eMailConfig_Table")"))) << "usable again";
}

INSTANTIATE_TEST_SUITE_P(Drivers, DataModuleTest, AllDrivers(), DriverName);
// A derived fixture does not take over the TEST_P cases of its base class. It needs its own
// instantiation, here limited to the one driver that has a server.
INSTANTIATE_TEST_SUITE_P(Drivers, PostgresDataModuleTest, ::testing::Values(TestDriver::PostgreSql), DriverName);

}  // namespace
