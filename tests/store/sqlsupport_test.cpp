#include "store/sqlsupport.h"

#include "testdatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSqlQuery>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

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

// Values that stay the same from one run to the next stay bound; what changes, null-ness
// included, reaches the database, and so does a large text that the last run let go of.
TEST_P(SqlSupportTest, ReusedStatementStoresEachRunsValues)
{
    Sql::ReusedStatement insert(database->db(), QStringLiteral(
        R"(INSERT INTO "Customer_Table" (AlarmID, Customer_Name, CustomerBcc) VALUES (?, ?, ?))"));
    const QVariant nullText(QMetaType::fromType<QString>());
    const QString large(5000, u'x');
    struct Run {
        const char *key;
        QVariant name;
        QVariant bcc;
    };
    const Run runs[] = {
        {"K0", QStringLiteral("same"), QVariant()},
        {"K1", QStringLiteral("same"), QStringLiteral("")},
        {"K2", QStringLiteral("same"), nullText},
        {"K3", QStringLiteral("same"), QStringLiteral("")},
        {"K4", QStringLiteral("same"), QStringLiteral("")},
        {"K5", large, QStringLiteral("B")},
        {"K6", large, QStringLiteral("B")},
        {"K7", QStringLiteral("other"), nullText},
        // A null QString is bound as NULL too, though its QVariant is not null and equals "".
        {"K8", QStringLiteral("other"), QStringLiteral("")},
        {"K9", QStringLiteral("other"), QString()},
        {"K10", QStringLiteral("other"), QStringLiteral("")},
    };
    const auto boundAsNull = [](const QVariant &value) {
        return value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull());
    };
    for (const Run &run : runs)
        insert.exec({QString::fromLatin1(run.key), run.name, run.bcc});

    Sql::ReusedStatement read(database->db(), QStringLiteral(
        R"(SELECT Customer_Name, CustomerBcc FROM "Customer_Table" WHERE AlarmID = ?)"));
    for (const Run &run : runs) {
        SCOPED_TRACE(run.key);
        QSqlQuery &row = read.exec({QString::fromLatin1(run.key)});
        ASSERT_TRUE(row.next());
        EXPECT_EQ(row.value(0).toString(), run.name.toString());
        EXPECT_EQ(row.value(1).isNull(), boundAsNull(run.bcc));
        EXPECT_EQ(row.value(1).toString(), run.bcc.toString());
        EXPECT_FALSE(row.next());
        read.finish();
    }
}

TEST_P(SqlSupportTest, TransactionStoresAllOrNothing)
{
    const auto insert = [&](const char *name) {
        database->exec(QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name) VALUES ('%1'))").arg(QLatin1String(name)));
    };
    {
        Sql::Transaction unit(database->db());
        insert("kept 1");
        insert("kept 2");
        unit.commit();
    }
    {
        Sql::Transaction unit(database->db());
        insert("dropped");
        EXPECT_THROW(Sql::Transaction(database->db()), DbError) << "one unit at a time";
        EXPECT_THROW(database->exec(QStringLiteral(R"(INSERT INTO "NoSuchTable" (x) VALUES (1))")), std::exception);
    }  // not committed: rolled back, also on PostgreSQL after the failed statement
    EXPECT_EQ(customerRows(QStringLiteral("kept 1")) + customerRows(QStringLiteral("kept 2")), 2);
    EXPECT_EQ(customerRows(QStringLiteral("dropped")), 0);

    // The connection is usable again, for a unit and for single statements.
    Sql::Transaction next(database->db());
    insert("after");
    next.commit();
    EXPECT_EQ(customerRows(QStringLiteral("after")), 1);
    EXPECT_NO_THROW(Sql::makeCommitsDurable(database->db()));
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlSupportTest, AllDrivers(), DriverName);

// Local date-times travel as "yyyy-MM-dd HH:mm:ss.zzz" and come back unchanged.
TEST(SqlValues, DateTimeTextsRoundTrip)
{
    const QDateTime times[] = {
        QDateTime(QDate(2026, 3, 14), QTime(9, 5, 7, 3)),
        QDateTime(QDate(999, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(2026, 1, 1), QTime(0, 0)),
        QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC),
    };
    for (const QDateTime &value : times) {
        SCOPED_TRACE(value.toString(Qt::ISODateWithMs).toStdString());
        const QVariant text = Sql::dateTime(value);
        EXPECT_EQ(text.toString(), value.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        EXPECT_EQ(Sql::toDateTime(text), value.toLocalTime());
    }
    EXPECT_TRUE(Sql::dateTime(QDateTime()).isNull());
}

// The shared database file is opened and closed by other programs of the installation all the
// time. None of that may cost a write of theirs or ours: the program never touches the file's
// descriptors, which would drop SQLite's locks, so the other program never takes itself for the
// last user and never deletes the write-ahead log under the program.
TEST(SqliteDurability, AnotherProgramOpeningAndClosingTheFileLosesNoWrite)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        GTEST_SKIP() << "no sqlite3 shell";
    auto database = TestDatabase::create(TestDriver::Sqlite);
    const QString file = QDir(database->folder()).filePath(database->name() + QStringLiteral(".sqlite"));
    const auto otherProgram = [&](const QString &statement) {
        QProcess process;
        process.start(shell, {file, statement});
        EXPECT_TRUE(process.waitForFinished(20'000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    const auto ourInsert = [&](const char *name) {
        database->exec(QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name) VALUES ('%1'))").arg(QLatin1String(name)));
    };
    const QString count = QStringLiteral(R"(SELECT COUNT(*) FROM "Customer_Table")");

    ourInsert("first");
    Sql::makeCommitsDurable(database->db());
    EXPECT_EQ(otherProgram(count), QStringLiteral("1"));
    ourInsert("second");
    EXPECT_EQ(otherProgram(QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name) VALUES ('theirs'))")), QString());
    ourInsert("third");
    Sql::makeCommitsDurable(database->db());
    EXPECT_EQ(otherProgram(count), QStringLiteral("4"));

    database->db().close();
    EXPECT_EQ(otherProgram(QStringLiteral(R"(SELECT group_concat(Customer_Name) FROM (SELECT Customer_Name FROM "Customer_Table" ORDER BY CustomerID))")),
              QStringLiteral("first,second,theirs,third"));
}

// Installations on one file end their POP3 connections at the same moment, and each makes its
// commits durable then. SQLite does not wait for another connection's checkpoint; that one copies
// every commit, so each installation's commits are durable all the same.
TEST(SqliteDurability, CheckpointsOfSeveralConnectionsAtOnceAllSucceed)
{
    auto database = TestDatabase::create(TestDriver::Sqlite);
    constexpr int Connections = 3;
    constexpr int Rounds = 30;
    std::barrier round(Connections);
    std::atomic<int> failures = 0;
    const auto installation = [&](int number) {
        const QString name = database->connectionName() + QStringLiteral("-%1").arg(number);
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(database->connectionName(), name);
            ASSERT_TRUE(db.open());
            for (int n = 0; n < Rounds; ++n) {
                Sql::execDirect(db, QStringLiteral(R"(INSERT INTO "Customer_Table" (Customer_Name) VALUES ('c%1'))").arg(number));
                round.arrive_and_wait();
                try {
                    Sql::makeCommitsDurable(db);
                } catch (const DbError &failure) {
                    ADD_FAILURE() << failure.what();
                    ++failures;
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    };
    std::vector<std::thread> threads;
    for (int number = 0; number < Connections; ++number)
        threads.emplace_back(installation, number);
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(database->count(QStringLiteral("Customer_Table")), Connections * Rounds);
}

}  // namespace
