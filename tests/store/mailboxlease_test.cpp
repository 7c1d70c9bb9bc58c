/*
 * Checks that a mailbox account can be leased by one installation at a time, on the drivers the
 * suite is instantiated with. The fixture clones the test database's connection under a second
 * name, so two MailboxLease objects on separate connections stand for two installations. Each
 * lease is then judged by what the other side can still acquire, or by the lock file it leaves on
 * disk. Tests that concern one driver skip on the others.
 */
#include "store/mailboxlease.h"

#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

constexpr auto Alarms = "alarms@pop.example.net:110";
constexpr auto Billing = "billing@pop.example.net:110";

// Two installations on one database: each has a connection of its own.
class MailboxLeaseTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped())
            return;
        other = database->connectionName() + QStringLiteral("-other");
        QSqlDatabase otherDb = QSqlDatabase::cloneDatabase(database->db(), other);
        ASSERT_TRUE(otherDb.open());
    }
    void TearDown() override
    {
        // Still empty when SetUp returned at the skip: no clone was made, so there is nothing to
        // remove.
        if (other.isEmpty())
            return;
        // The false keeps Qt from opening the connection just to close it. The handle is a
        // temporary, gone before removeDatabase, which warns about connections still in use.
        QSqlDatabase::database(other, false).close();
        QSqlDatabase::removeDatabase(other);
    }
    QSqlDatabase otherDb() const { return QSqlDatabase::database(other, false); }

    QString other;
};

TEST_P(MailboxLeaseTest, OneInstallationPerAccountAtATime)
{
    // On the heap so that reset() can end this installation while the second lives on.
    auto first = std::make_unique<MailboxLease>(database->db());
    MailboxLease second(otherDb());

    ASSERT_TRUE(first->acquire(QLatin1String(Alarms)));
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(first->acquire(QLatin1String(Alarms))) << "held already";
    EXPECT_FALSE(second.acquire(QLatin1String(Alarms)));
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.acquire(QLatin1String(Billing))) << "another account is another lease";

    first->release();
    EXPECT_FALSE(first->held());
    // Moving from Billing to Alarms frees Billing, which is why the first can take it on the next
    // line.
    EXPECT_TRUE(second.acquire(QLatin1String(Alarms))) << "taking one gives up the other";
    EXPECT_TRUE(first->acquire(QLatin1String(Billing)));
    EXPECT_FALSE(first->acquire(QLatin1String(Alarms)));

    // An installation that ends gives its lease back.
    second.release();
    ASSERT_TRUE(first->acquire(QLatin1String(Alarms)));
    first.reset();
    EXPECT_TRUE(second.acquire(QLatin1String(Alarms)));
}

TEST_P(MailboxLeaseTest, LeaseGoesWithTheSessionItWasTakenOn)
{
    if (GetParam() != TestDriver::PostgreSql)
        GTEST_SKIP() << "a lock file's lock is the program's, not the connection's";
    MailboxLease first(database->db());
    MailboxLease second(otherDb());
    ASSERT_TRUE(first.acquire(QLatin1String(Alarms)));

    // Copies of a QSqlDatabase share one connection, so reopening this one also replaces the
    // session under the first lease.
    QSqlDatabase db = database->db();
    ASSERT_TRUE(Sql::reopen(db));
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.acquire(QLatin1String(Alarms))) << "the server dropped it with the old session";
    EXPECT_FALSE(first.acquire(QLatin1String(Alarms)));
    first.release();  // nothing to give back on the new session
    EXPECT_TRUE(second.held());
}

TEST_P(MailboxLeaseTest, LockFileLiesBesideTheDatabase)
{
    if (GetParam() != TestDriver::Sqlite)
        GTEST_SKIP() << "PostgreSQL keeps its leases in the server";
    MailboxLease lease(database->db());
    ASSERT_TRUE(lease.acquire(QLatin1String(Alarms)));
    const QFileInfo lockFile(QDir(database->folder()).filePath(database->name() + QLatin1String(MailboxLease::LockFileSuffix)));
    EXPECT_TRUE(lockFile.exists()) << lockFile.filePath().toStdString();
    EXPECT_EQ(lockFile.size(), 0) << "a lock needs no data";
}

INSTANTIATE_TEST_SUITE_P(Drivers, MailboxLeaseTest, AllDrivers(), DriverName);

}  // namespace
