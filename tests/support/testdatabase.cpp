/*
 * Makes throwaway SQLite or PostgreSQL databases for tests, with helpers to fill them, count rows
 * and make writes fail. create() opens a connection under a unique name and, unless told
 * otherwise, runs the schema file on it; later calls look the connection up by that name.
 * PostgreSQL databases are created and dropped over a short-lived second connection to the
 * server's "postgres" database. A failed statement throws std::runtime_error, except that the
 * destructor turns it into a test failure.
 */
#include "testdatabase.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

QString uniqueConnection(const QString &prefix)
{
    // Id128 is 32 hex digits without dashes, of which 12 are kept: "test-" gives a name of 17
    // characters.
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

void execOn(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw std::runtime_error((statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

QSqlDatabase pgConnection(const PgServer &server, const QString &connection, const QString &database)
{
    // Only registers the connection; the caller opens it and removes it by name.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.user);
    db.setPassword(server.password);
    db.setDatabaseName(database);
    return db;
}

// Runs statements on the server's maintenance database (CREATE/DROP DATABASE).
void onMaintenanceDb(const std::function<void(const QSqlDatabase &)> &work)
{
    const QString connection = uniqueConnection(QStringLiteral("pg-admin-"));
    {
        // The block ends the handle's life before removeDatabase(), which needs every copy gone.
        QSqlDatabase admin = pgConnection(PgServer::fromEnvironment(), connection, QStringLiteral("postgres"));
        if (!admin.open())
            throw std::runtime_error(("PostgreSQL: " + admin.lastError().text()).toStdString());
        work(admin);
        admin.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

}  // namespace

bool PgServer::available()
{
    // The host alone decides; user and password may stay empty.
    return !qEnvironmentVariableIsEmpty("VARNEX_TEST_PG_HOST");
}

PgServer PgServer::fromEnvironment()
{
    PgServer server;
    server.host = qEnvironmentVariable("VARNEX_TEST_PG_HOST");
    server.port = qEnvironmentVariableIntValue("VARNEX_TEST_PG_PORT");
    // The value reads as 0 when the variable is unset or not a number, and both cases get the
    // default port.
    if (server.port == 0)
        server.port = 5432;
    server.user = qEnvironmentVariable("VARNEX_TEST_PG_USER");
    server.password = qEnvironmentVariable("VARNEX_TEST_PG_PASSWORD");
    return server;
}

QString sourcePath(const QString &relative)
{
    return QStringLiteral(VARNEX_SOURCE_DIR "/") + relative;
}

QString schemaPath(TestDriver driver)
{
    return sourcePath(driver == TestDriver::Sqlite ? QStringLiteral("db/sqlite.sql") : QStringLiteral("db/postgresql.sql"));
}

void applySchemaFile(const QSqlDatabase &db, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + path).toStdString());
    // Comments go before the split, or a semicolon in one would end a statement: "a INT, -- x; y"
    // becomes "a INT, ". Both steps work on plain text, so a schema file must not have "--" or ";"
    // inside a string or a function body.
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const qsizetype comment = line.indexOf(QStringLiteral("--"));
        lines << (comment < 0 ? line : line.left(comment));
    }
    for (const QString &statement : lines.join(u'\n').split(u';')) {
        if (!statement.trimmed().isEmpty())
            execOn(db, statement);
    }
}

std::unique_ptr<TestDatabase> TestDatabase::create(TestDriver driver, const QString &name, bool applySchema)
{
    // Before anything is made: a half-made database would try to drop itself on a server that
    // is not there, and that failure would turn the skip into a crash of the test body.
    if (driver == TestDriver::PostgreSql && !PgServer::available()) {
        if (!qEnvironmentVariableIsEmpty("VARNEX_TEST_REQUIRE_PG"))
            ADD_FAILURE() << "VARNEX_TEST_PG_HOST is not set";
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. From here on the destructor cleans
    // up if a later step throws.
    std::unique_ptr<TestDatabase> result(new TestDatabase);
    result->m_driver = driver;
    result->m_connection = uniqueConnection(QStringLiteral("test-"));
    result->m_name = name.isEmpty() ? uniqueConnection(QStringLiteral("vt_")).toLower() : name;

    if (driver == TestDriver::Sqlite) {
        result->m_dir = std::make_unique<QTemporaryDir>();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), result->m_connection);
        db.setDatabaseName(result->m_dir->filePath(result->m_name + QStringLiteral(".sqlite")));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
    } else {
        const QString dbName = result->m_name;
        onMaintenanceDb([&](const QSqlDatabase &admin) {
            // A database with a given name may be left from an interrupted run; FORCE ends the
            // sessions still on it. The two statements are sent separately because neither may run
            // in a transaction block, which a joint query would form.
            execOn(admin, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(dbName));
            // template0 accepts an encoding other than that of template1 and carries none of the
            // server's local additions.
            execOn(admin, QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(dbName));
        });
        QSqlDatabase db = pgConnection(PgServer::fromEnvironment(), result->m_connection, dbName);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        // Keeps notices from the client for this session; warnings and errors still arrive.
        execOn(db, QStringLiteral("SET client_min_messages = warning"));
    }
    if (applySchema)
        applySchemaFile(result->db(), schemaPath(driver));
    return result;
}

TestDatabase::~TestDatabase()
{
    // The false keeps the lookup from reopening a closed connection. Copies and queries held by
    // the test should be gone by now, as removeDatabase() follows.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    if (m_driver == TestDriver::PostgreSql) {
        // An exception leaving a destructor would end the whole test program.
        try {
            onMaintenanceDb([&](const QSqlDatabase &admin) {
                execOn(admin, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(m_name));
            });
        } catch (const std::exception &failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}

QSqlDatabase TestDatabase::db() const
{
    return QSqlDatabase::database(m_connection, false);
}

void TestDatabase::exec(const QString &statement) const
{
    execOn(db(), statement);
}

void TestDatabase::insert(const QString &table, const QVariantMap &values) const
{
    QStringList columns;
    QStringList marks;
    // The map iterates in key order here and in the loop that binds, so marks and values line up:
    // Msg_Stage and MsgBcc give "(MsgBcc,Msg_Stage) VALUES (?,?)". Column names go in unquoted, so
    // PostgreSQL folds them to lower case unless the key brings its own quotes.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        columns << it.key();
        marks << QStringLiteral("?");
    }
    QSqlQuery query(db());
    query.prepare(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)").arg(table, columns.join(u','), marks.join(u',')));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw std::runtime_error(query.lastError().text().toStdString());
}

int TestDatabase::count(const QString &table, const QString &where) const
{
    QSqlQuery query(db());
    // where is pasted in as SQL, so the caller quotes names and text in it.
    const QString statement = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)
        + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    if (!query.exec(statement) || !query.next())
        throw std::runtime_error(query.lastError().text().toStdString());
    return query.value(0).toInt();
}

void TestDatabase::insertMessages(int count, const QString &prefix) const
{
    QSqlQuery query(db());
    // n starts at 1 and grows while i is below count: 3 with prefix "m" gives m1, m2 and m3. The
    // first row is there before the limit applies, so count has to be at least 1.
    query.prepare(QStringLiteral(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) )"
                                 R"(INSERT INTO "eMailMsg_Table" (MsgBcc, Msg_Stage, Msg_Subject, Msg_Body) )"
                                 R"(SELECT ? || i, 9, ? || i, 'body' FROM n ORDER BY i)"));
    // Bound by position: the limit, then the prefix for MsgBcc and the one for Msg_Subject.
    query.addBindValue(count);
    query.addBindValue(prefix);
    query.addBindValue(prefix);
    if (!query.exec())
        throw std::runtime_error(query.lastError().text().toStdString());
}

void TestDatabase::dropTable(const QString &table) const
{
    exec(QStringLiteral("DROP TABLE \"%1\"").arg(table));
}

void TestDatabase::allowWrites(const QString &table) const
{
    if (m_driver == TestDriver::Sqlite) {
        for (const char *event : {"INSERT", "UPDATE"})
            exec(QStringLiteral(R"(DROP TRIGGER "refuse_%1_%2")").arg(table, QLatin1String(event)));
        return;
    }
    // CASCADE takes the trigger along, since it depends on the function.
    exec(QStringLiteral(R"(DROP FUNCTION "refuse_%1"() CASCADE)").arg(table));
}

void TestDatabase::refuseWrites(const QString &table, const QString &condition, const QString &refusal,
                                const QString &quotedColumn) const
{
    // Trigger names derive from the table, so a second refusal for it needs allowWrites() first.
    // SQLite wants one trigger per event and ignores quotedColumn.
    if (m_driver == TestDriver::Sqlite) {
        // SQLite's RAISE takes a fixed text only.
        for (const char *event : {"INSERT", "UPDATE"}) {
            // arg() with several values fills all the marks in one pass, so a "%1" inside
            // condition stays as it is.
            exec(QStringLiteral(R"(CREATE TRIGGER "refuse_%1_%2" BEFORE %2 ON "%1" WHEN %3 BEGIN SELECT RAISE(ABORT, '%4'); END)")
                     .arg(table, QLatin1String(event), condition, refusal));
        }
        return;
    }
    // The bare % is filled by PostgreSQL when the row is refused: "refused:" with MsgBcc fails
    // with "refused: m2" for a row whose MsgBcc is m2. refusal lands between single quotes and in
    // a format text, so it must hold neither a quote nor a %.
    const QString raise = quotedColumn.isEmpty()
        ? QStringLiteral("RAISE EXCEPTION '%1'").arg(refusal)
        : QStringLiteral("RAISE EXCEPTION '%1 %', NEW.%2").arg(refusal, quotedColumn);
    // The function needs no RETURN, since RAISE aborts the statement, and the trigger's WHEN calls
    // it just for rows to refuse. It has to exist before the trigger that names it.
    exec(QStringLiteral(R"(CREATE FUNCTION "refuse_%1"() RETURNS trigger AS $$ BEGIN %2; END $$ LANGUAGE plpgsql)")
             .arg(table, raise));
    exec(QStringLiteral(R"(CREATE TRIGGER "refuse_%1" BEFORE INSERT OR UPDATE ON "%1" FOR EACH ROW WHEN (%2) )"
                        R"(EXECUTE FUNCTION "refuse_%1"())")
             .arg(table, condition));
}
