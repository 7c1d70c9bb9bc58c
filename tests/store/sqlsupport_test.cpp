#include "store/sqlsupport.h"

#include "testdatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

class SqlSupportTest : public DatabaseTest {
protected:
    int customerRows(const QString &name) const
    {
        QSqlQuery count(database->db());
        EXPECT_TRUE(count.prepare(QStringLiteral(R"(SELECT COUNT(*) FROM "Customer_Table" WHERE Customer_Name = ?)")));
        count.addBindValue(name);
        EXPECT_TRUE(count.exec() && count.next());
        return count.value(0).toInt();
    }
};

// One statement object across runs that fail, a closed and reopened connection, and reads.
TEST_P(SqlSupportTest, ReusedStatementKeepsWorkingAcrossFailedRunsAndAReopenedConnection)
{
    Sql::ReusedStatement insert(database->db(), QStringLiteral(
        R"(INSERT INTO "Customer_Table" (CustomerBcc, Customer_Name, AlarmID) VALUES (?, ?, ?))"));
    Sql::ReusedStatement find(database->db(), QStringLiteral(
        R"(SELECT Customer_Name FROM "Customer_Table" WHERE AlarmID = ? ORDER BY AlarmID, CustomerID)"));

    insert.exec({QStringLiteral("C1"), QStringLiteral("First"), QStringLiteral("A@X")});
    insert.exec({QStringLiteral("C2"), QStringLiteral("Second"), QStringLiteral("B@X")});

    database->exec(QStringLiteral(R"(CREATE UNIQUE INDEX OneRowPerBcc ON "Customer_Table" (CustomerBcc))"));
    EXPECT_THROW(insert.exec({QStringLiteral("C2"), QStringLiteral("Lost"), QStringLiteral("A@X")}), DbError);
    insert.exec({QStringLiteral("C3"), QStringLiteral("Third"), QStringLiteral("C@X")});
    // Too few values would run with the last run's in the other places.
    EXPECT_THROW(insert.exec({QStringLiteral("C5"), QStringLiteral("Short")}), DbError);

    QSqlDatabase db = database->db();
    ASSERT_TRUE(Sql::reopen(db));
    insert.exec({QStringLiteral("C4"), QStringLiteral("Fourth"), QStringLiteral("A@X")});

    QSqlQuery &rows = find.exec({QStringLiteral("A@X")});
    QStringList names;
    while (rows.next())
        names << rows.value(0).toString();
    find.finish();
    EXPECT_EQ(names, QStringList({QStringLiteral("First"), QStringLiteral("Fourth")}));
    EXPECT_EQ(customerRows(QStringLiteral("Lost")), 0);
    EXPECT_EQ(customerRows(QStringLiteral("Second")), 1);
    EXPECT_EQ(customerRows(QStringLiteral("Third")), 1);
    EXPECT_EQ(customerRows(QStringLiteral("Short")), 0);
}

// What the call does is only seen at a power cut; here: it finds the files on either driver,
// also right after the log was checkpointed away, and a database whose folder is gone fails.
TEST_P(SqlSupportTest, SyncToDiskFindsTheFilesAndFailsWhenTheyAreGone)
{
    database->exec(QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name) VALUES ('synced'))"));
    EXPECT_NO_THROW(Sql::syncToDisk(database->db()));
    if (GetParam() != TestDriver::Sqlite)
        return;
    database->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_NO_THROW(Sql::syncToDisk(database->db()));

    QSqlQuery files = Sql::execDirect(database->db(), QStringLiteral("PRAGMA database_list"));
    ASSERT_TRUE(files.next());
    const QString folder = QFileInfo(files.value(2).toString()).absolutePath();
    files.finish();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_THROW(Sql::syncToDisk(database->db()), DbError);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlSupportTest, AllDrivers(), DriverName);

}  // namespace
