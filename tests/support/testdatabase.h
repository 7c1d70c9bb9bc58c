#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

enum class TestDriver { Sqlite, PostgreSql };

inline std::ostream &operator<<(std::ostream &out, TestDriver driver)
{
    return out << (driver == TestDriver::Sqlite ? "SQLite" : "PostgreSQL");
}
// For INSTANTIATE_TEST_SUITE_P(..., AllDrivers(), DriverName).
inline auto AllDrivers() { return ::testing::Values(TestDriver::Sqlite, TestDriver::PostgreSql); }
inline std::string DriverName(const ::testing::TestParamInfo<TestDriver> &info)
{
    return info.param == TestDriver::Sqlite ? "SQLite" : "PostgreSQL";
}

// Connection details of the PostgreSQL server the test command starts (VARNEX_TEST_PG_HOST,
// _PORT, _USER, _PASSWORD). Without them PostgreSQL cases are skipped, unless
// VARNEX_TEST_REQUIRE_PG is set, which makes them fail.
struct PgServer {
    QString host;
    int port = 5432;
    QString user;
    QString password;
    static bool available();
    static PgServer fromEnvironment();
};

// A fresh database with the project's schema applied, dropped again at destruction.
// For SQLite it is the file NAME.sqlite in a temporary folder (folder()).
class TestDatabase {
public:
    // Returns nullptr (and records a skip or failure) when the driver's server is not available.
    static std::unique_ptr<TestDatabase> create(TestDriver driver, const QString &name = QString(),
                                                bool applySchema = true);
    ~TestDatabase();

    TestDriver driver() const { return m_driver; }
    QSqlDatabase db() const;
    QString connectionName() const { return m_connection; }
    QString name() const { return m_name; }
    QString folder() const { return m_dir ? m_dir->path() : QString(); }

    // Executes one statement (throws on failure); for fixtures only.
    void exec(const QString &statement) const;
    // Inserts a row of named values into a table.
    void insert(const QString &table, const QVariantMap &values) const;
    int count(const QString &table, const QString &where = QString()) const;
    // Inserts count other mails (Msg_Stage 9) in one statement, MsgBcc and Msg_Subject prefix
    // followed by 1 to count, in that order.
    void insertMessages(int count, const QString &prefix) const;
    // Drops a table, to simulate a database without it.
    void dropTable(const QString &table) const;
    // Makes the database refuse every insert and update of a row of the table for which condition
    // (an SQL expression on NEW) holds: the statement fails with the text refusal. On PostgreSQL
    // the text may end in the value of the row's column quotedColumn, as a driver quotes a row.
    void refuseWrites(const QString &table, const QString &condition, const QString &refusal,
                      const QString &quotedColumn = QString()) const;
    // Drops what refuseWrites made for the table.
    void allowWrites(const QString &table) const;

private:
    TestDatabase() = default;
    TestDriver m_driver = TestDriver::Sqlite;
    QString m_connection;
    QString m_name;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A fixture whose cases run once per driver, each on a fresh database of its own; skipped where
// the driver's server is not there. A subclass that sets up more calls DatabaseTest::SetUp()
// first and returns when IsSkipped().
class DatabaseTest : public ::testing::TestWithParam<TestDriver> {
protected:
    void SetUp() override
    {
        database = TestDatabase::create(GetParam());
        if (!database)
            GTEST_SKIP() << "no PostgreSQL server for the tests";
    }

    std::unique_ptr<TestDatabase> database;
};

// Splits a schema file into statements and applies them.
void applySchemaFile(const QSqlDatabase &db, const QString &path);
QString schemaPath(TestDriver driver);
QString sourcePath(const QString &relative);

// Opens a TestDatabase into VAR, or skips the test when the driver's server is not available.
#define VARNEX_OPEN_TEST_DB(VAR, ...)                                                                              \
    auto VAR = TestDatabase::create(__VA_ARGS__);                                                                  \
    if (!VAR)                                                                                                      \
    GTEST_SKIP() << "no PostgreSQL server for the tests"
