#pragma once

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTime>
#include <QVariant>
#include <optional>
#include <stdexcept>

// A failed database request. Its text is the driver's message and is meant for logs only.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Sql {

// Prepares a statement on the connection; throws DbError when the database refuses it.
QSqlQuery prepare(const QSqlDatabase &db, const QString &statement);
// Executes a prepared statement with the values bound so far; throws DbError on failure.
void exec(QSqlQuery &query);
// Executes a statement without parameters; throws DbError on failure.
QSqlQuery execDirect(const QSqlDatabase &db, const QString &statement);

// Values for bound parameters. A text is never bound as NULL (a null QString would be);
// an invalid date-time, date or time is bound as NULL.
QVariant text(const QString &value);
QVariant dateTime(const QDateTime &value);
QVariant date(const QDate &value);
QVariant time(const QTime &value);

// Reading back: both drivers' representations (native values or ISO 8601 text) are accepted.
QDateTime toDateTime(const QVariant &value);
QDate toDate(const QVariant &value);
QTime toTime(const QVariant &value);

bool isPostgres(const QSqlDatabase &db);

// A statement kept prepared from one run to the next until release(), for a statement that
// runs many times in a row (once per alarm line): preparing a short statement costs more than
// running it. Bind a run's values on query(), then exec(). A statement that returns rows holds
// its cursor until finish(), which must follow once its rows are read; one that returns none is
// finished by exec(). After a failed exec() it is prepared afresh.
class ReusedStatement {
public:
    ReusedStatement(QSqlDatabase db, QString statement) : m_db(std::move(db)), m_statement(std::move(statement)) {}

    // Prepared on first use after construction or release(); throws DbError when the database
    // refuses the statement.
    QSqlQuery &query();
    // Throws DbError.
    void exec();
    void finish();
    // Drops the prepared statement (a closed connection invalidates it).
    void release() { m_query.reset(); }

private:
    QSqlDatabase m_db;
    QString m_statement;
    std::optional<QSqlQuery> m_query;
};

// While it lives, every commit on the connection is on the disk before it returns. SQLite
// connections otherwise sync only at checkpoints, so a power cut may undo the last commits: fine
// for rows that are written again (an alarm mail still waiting is processed again), not for a
// row that something outside the database relies on, such as a mail deleted from its server
// once its row is stored. PostgreSQL commits are always durable; there it does nothing.
class DurableCommits {
public:
    explicit DurableCommits(QSqlDatabase db);
    ~DurableCommits();
    DurableCommits(const DurableCommits &) = delete;
    DurableCommits &operator=(const DurableCommits &) = delete;

private:
    QSqlDatabase m_db;
    QVariant m_previous;  // the connection's synchronous setting before; null where nothing changed
};

}  // namespace Sql
