#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTime>
#include <QVariant>
#include <initializer_list>
#include <optional>
#include <stdexcept>

// A failed database request. Its text is the driver's message and is meant for logs only.
class DbError : public std::runtime_error {
public:
    enum class Kind { Other, DiskFull };

    using std::runtime_error::runtime_error;
    DbError(const std::string &text, Kind kind) : std::runtime_error(text), m_kind(kind) {}

    // The database could not write for want of space: it goes on once space is freed.
    bool isDiskFull() const { return m_kind == Kind::DiskFull; }

private:
    Kind m_kind = Kind::Other;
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
// The texts that date() and time() bind for a valid date and time.
QString dateText(const QDate &value);
QString timeText(const QTime &value);

// Reading back: both drivers' representations (native values or ISO 8601 text) are accepted.
QDateTime toDateTime(const QVariant &value);
QDate toDate(const QVariant &value);
QTime toTime(const QVariant &value);

bool isPostgres(const QSqlDatabase &db);

// How many times reopen() has opened the connection again: what the server kept for the old
// session (PostgreSQL's session locks, for one) ended with it.
quint64 reopenCount(const QSqlDatabase &db);

// A 64-bit key for a PostgreSQL advisory lock on a text, the same in every process and on every
// machine. Texts of different kinds should begin with their kind, so that they cannot meet.
qint64 lockKey(const QString &text);

// Closes the connection and opens it again; false when it does not open. Statements kept by
// ReusedStatement are prepared afresh on their next run: what they had prepared went with the old
// connection, and each would otherwise fail once (an alarm line lost, a mail not stored this
// time). So a connection is only ever reopened here.
bool reopen(QSqlDatabase &db);

// A statement kept prepared from one run to the next, for a statement that runs many times
// (once per mail, once per alarm line): preparing a statement costs more than running it.
// It is prepared afresh after a failed run and after the connection was reopened (reopen()).
class ReusedStatement {
public:
    ReusedStatement(QSqlDatabase db, QString statement);
    ~ReusedStatement();
    ReusedStatement(const ReusedStatement &) = delete;
    ReusedStatement &operator=(const ReusedStatement &) = delete;

    // Prepares the statement unless it is prepared; throws DbError when the database refuses it.
    void prepare();
    // Binds the values to the placeholders in their order and runs the statement; throws DbError,
    // also when a run brings another number of values than the first.
    // A statement that returns rows is read on the query returned and must be finished
    // (finish()) once its rows are read, so that it holds no cursor; one that returns none is
    // finished here.
    QSqlQuery &exec(std::initializer_list<QVariant> values);
    void finish();

private:
    friend bool reopen(QSqlDatabase &db);
    void release()
    {
        m_query.reset();
        m_largeValues.clear();
        m_valueCount = -1;
    }

    QSqlDatabase m_db;
    QString m_statement;
    std::optional<QSqlQuery> m_query;
    QList<int> m_largeValues;  // positions bound to a large text in the last run
    qsizetype m_valueCount = -1;  // values of the first run since it was prepared; -1 before it
};

// One unit of work on the connection: what its statements write is stored together, or not at
// all. Begun by the constructor (on SQLite with the write lock taken at once, so that it never
// fails half-way for want of it); rolled back by the destructor unless commit() succeeded. One
// unit at a time per connection.
class Transaction {
public:
    // Throws DbError when the database cannot begin it (locked past the busy time-out, gone).
    explicit Transaction(QSqlDatabase db);
    // Rolls back what was not committed; never throws.
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Throws DbError when the commit fails; nothing of the unit is stored then.
    void commit();

    // A unit may stay open from one timer tick to the next. Throws DbError when its connection
    // was opened again (reopen()) since it began: the server rolled the unit back with the old
    // session, and what would follow would be stored outside any unit.
    void ensureConnectionKept() const;

private:
    QSqlDatabase m_db;
    quint64 m_reopenCount = 0;
    bool m_open = false;
};

// Makes every commit made so far durable, so that a power cut cannot undo it: for rows that
// something outside the database relies on, such as mails a POP3 server deletes once their rows
// are stored. SQLite commits in WAL mode reach the disk only at checkpoints: this runs one that
// copies the whole log into the database file, which SQLite then syncs. It fails (DbError) when
// another connection keeps the checkpoint from finishing within the busy time-out. PostgreSQL
// commits are on the disk when they return; there it does nothing.
void makeCommitsDurable(const QSqlDatabase &db);

}  // namespace Sql
