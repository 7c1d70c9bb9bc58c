#include "store/sqlsupport.h"

#include "store/logging.h"
#include "store/textutil.h"

#include <QSqlDriver>
#include <QSqlError>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHash>
#include <QtEndian>
#include <QSet>
#include <QThread>

namespace Sql {
namespace {

// Local date-times travel as text so that neither driver applies a time zone of its own.
constexpr auto DateTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";
constexpr auto DateFormat = "yyyy-MM-dd";
constexpr auto TimeFormat = "HH:mm:ss";

// DateFormat and TimeFormat, written out; the year must be 1 to 9999.
void appendDate(QString &text, const QDate &value)
{
    Text::appendDigits(text, value.year(), 4);
    text += u'-';
    Text::appendDigits(text, value.month(), 2);
    text += u'-';
    Text::appendDigits(text, value.day(), 2);
}

void appendTime(QString &text, const QTime &value)
{
    Text::appendDigits(text, value.hour(), 2);
    text += u':';
    Text::appendDigits(text, value.minute(), 2);
    text += u':';
    Text::appendDigits(text, value.second(), 2);
}

// SQLITE_FULL, and PostgreSQL's disk_full (53100) with the out-of-space texts of its file writes.
bool isDiskFull(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == u"13" || code == u"53100" || error.databaseText().contains(QLatin1String("No space left on device"));
}

[[noreturn]] void fail(const QSqlQuery &query, const char *what)
{
    const QSqlError error = query.lastError();
    throw DbError(QStringLiteral("%1: %2").arg(QLatin1String(what), error.text()).toStdString(),
                  isDiskFull(error) ? DbError::Kind::DiskFull : DbError::Kind::Other);
}

// How long a durable checkpoint waits for another connection's checkpoint: as long as SQLite
// waits for a lock (the connection's busy time-out), trying again this often.
constexpr int CheckpointWaitMs = 5000;
constexpr int CheckpointRetryMs = 10;

// Characters from which a bound text is dropped once its run is over.
constexpr qsizetype LargeText = 4096;

// Whether binding value where bound is bound would change nothing the statement receives: a
// value is bound there, of the same type, the same null-ness (a null text is NULL, an empty one
// is not) and the same value.
bool sameBinding(const QVariant &bound, const QVariant &value)
{
    if (!bound.isValid() || bound.metaType() != value.metaType() || bound.isNull() != value.isNull())
        return false;
    // The drivers bind a null QString as NULL, though its QVariant is not null and equals "".
    if (value.typeId() == QMetaType::QString
        && static_cast<const QString *>(bound.constData())->isNull()
               != static_cast<const QString *>(value.constData())->isNull())
        return false;
    return bound == value;
}

// Counted on the driver, which lives as long as the connection's name is registered.
constexpr auto ReopenCountProperty = "varnexReopenCount";
// Set while a Transaction is open on the connection.
constexpr auto InTransactionProperty = "varnexInTransaction";

}  // namespace

quint64 reopenCount(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    return driver ? driver->property(ReopenCountProperty).toULongLong() : 0;
}

qint64 lockKey(const QString &text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    return qFromBigEndian<qint64>(digest.constData());
}

QSqlQuery prepare(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        fail(query, "prepare");
    return query;
}

void exec(QSqlQuery &query)
{
    if (!query.exec())
        fail(query, "exec");
}

QSqlQuery execDirect(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(statement))
        fail(query, "exec");
    return query;
}

QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QVariant dateTime(const QDateTime &value)
{
    if (!value.isValid())
        return QVariant(QMetaType::fromType<QString>());
    const QDateTime local = value.toLocalTime();
    const QDate d = local.date();
    if (d.year() < 1 || d.year() > 9999)
        return local.toString(QLatin1String(DateTimeFormat));
    // DateTimeFormat, written out: QDateTime::toString costs more than the rest of a value's bind.
    const QTime t = local.time();
    QString text;
    text.reserve(23);
    appendDate(text, d);
    text += u' ';
    appendTime(text, t);
    text += u'.';
    Text::appendDigits(text, t.msec(), 3);
    return text;
}

QVariant date(const QDate &value)
{
    if (!value.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return dateText(value);
}

QVariant time(const QTime &value)
{
    if (!value.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return timeText(value);
}

QString dateText(const QDate &value)
{
    const int year = value.year();
    if (year < 1 || year > 9999)
        return value.toString(QLatin1String(DateFormat));
    // By hand: toString() with a format cost more than the statement that stores the date.
    QString text;
    text.reserve(10);
    appendDate(text, value);
    return text;
}

QString timeText(const QTime &value)
{
    QString text;
    text.reserve(8);
    appendTime(text, value);
    return text;
}

QDateTime toDateTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime();
    QString textValue = value.toString();
    QDateTime parsed = QDateTime::fromString(textValue, QLatin1String(DateTimeFormat));
    if (!parsed.isValid())
        parsed = QDateTime::fromString(textValue, Qt::ISODateWithMs);
    return parsed;
}

QDate toDate(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType() == QMetaType::fromType<QDate>())
        return value.toDate();
    return QDate::fromString(value.toString().left(10), QLatin1String(DateFormat));
}

QTime toTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType() == QMetaType::fromType<QTime>())
        return value.toTime();
    return QTime::fromString(value.toString().left(8), QLatin1String(TimeFormat));
}

bool isPostgres(const QSqlDatabase &db)
{
    return db.driver() && db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
}

// The kept statements of each connection, by connection name; the program's thread only.
QHash<QString, QSet<ReusedStatement *>> &keptStatements()
{
    static QHash<QString, QSet<ReusedStatement *>> statements;
    return statements;
}

bool reopen(QSqlDatabase &db)
{
    // Released while the old connection is still there: released later, a statement would free
    // its prepared form on the new connection, where it does not exist, and on PostgreSQL that
    // failure would abort the transaction it happened in.
    for (ReusedStatement *statement : keptStatements().value(db.connectionName()))
        statement->release();
    db.close();
    if (QSqlDriver *driver = db.driver())
        driver->setProperty(ReopenCountProperty, reopenCount(db) + 1);
    return db.open();
}

ReusedStatement::ReusedStatement(QSqlDatabase db, QString statement)
    : m_db(std::move(db)), m_statement(std::move(statement))
{
    keptStatements()[m_db.connectionName()].insert(this);
}

ReusedStatement::~ReusedStatement()
{
    auto kept = keptStatements().find(m_db.connectionName());
    if (kept == keptStatements().end())
        return;
    kept->remove(this);
    if (kept->isEmpty())
        keptStatements().erase(kept);
}

void ReusedStatement::prepare()
{
    // reopen() has released it when the connection was opened again.
    if (m_query)
        return;
    m_query.emplace(Sql::prepare(m_db, m_statement));
}

QSqlQuery &ReusedStatement::exec(std::initializer_list<QVariant> values)
{
    prepare();
    // Values not bound again would be those of the last run.
    if (m_valueCount >= 0 && qsizetype(values.size()) != m_valueCount) {
        throw DbError(QStringLiteral("%1 values for a statement of %2: %3")
                          .arg(values.size()).arg(m_valueCount).arg(m_statement).toStdString());
    }
    m_valueCount = qsizetype(values.size());
    int position = 0;
    for (const QVariant &value : values) {
        // A value stays bound from one run to the next; binding it again costs the Qt layer more
        // than the statement's own run for a short query, so only changed values are bound.
        if (!sameBinding(m_query->boundValue(position), value))
            m_query->bindValue(position, value);
        if (value.typeId() == QMetaType::QString && value.toString().size() >= LargeText)
            m_largeValues.push_back(position);
        ++position;
    }
    try {
        Sql::exec(*m_query);
    } catch (const DbError &) {
        release();
        throw;
    }
    QSqlQuery &query = *m_query;
    if (!query.isSelect())
        finish();
    return query;
}

void ReusedStatement::finish()
{
    if (!m_query)
        return;
    m_query->finish();
    // A large bound value (a mail body of many megabytes, say) would stay in memory until the
    // next run; the small ones are left, as rebinding them costs more than they hold.
    for (const int position : m_largeValues)
        m_query->bindValue(position, QVariant());
    m_largeValues.clear();
}

Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db))
{
    QSqlDriver *driver = m_db.driver();
    if (driver && driver->property(InTransactionProperty).toBool())
        throw DbError("a unit of work is already open on this connection");
    execDirect(m_db, isPostgres(m_db) ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    m_reopenCount = reopenCount(m_db);
    m_open = true;
    if (driver)
        driver->setProperty(InTransactionProperty, true);
}

Transaction::~Transaction()
{
    if (!m_open)
        return;
    // On a connection opened again the unit went with the old session; a ROLLBACK there would
    // only end whatever the new session has begun.
    if (reopenCount(m_db) == m_reopenCount) {
        QSqlQuery rollback(m_db);
        if (!rollback.exec(QStringLiteral("ROLLBACK")))
            qCInfo(lcStore) << "rollback failed (the connection is gone, the server rolls back):" << rollback.lastError().text();
    }
    if (QSqlDriver *driver = m_db.driver())
        driver->setProperty(InTransactionProperty, false);
}

void Transaction::ensureConnectionKept() const
{
    if (reopenCount(m_db) != m_reopenCount)
        throw DbError("the connection was opened again during the unit of work; nothing of the unit is stored");
}

void Transaction::commit()
{
    ensureConnectionKept();
    execDirect(m_db, QStringLiteral("COMMIT"));
    m_open = false;
    if (QSqlDriver *driver = m_db.driver())
        driver->setProperty(InTransactionProperty, false);
}

void makeCommitsDurable(const QSqlDatabase &db)
{
    if (isPostgres(db))
        return;
    // FULL waits (busy time-out) for other writers and for readers of older snapshots, then
    // copies every frame; its first column tells whether it had to give up. It does not wait for
    // another connection's checkpoint (several installations on one file finish their connections
    // at the same moment), and gives up at once without a count of frames: that checkpoint copies
    // what is committed here as well, so the next attempt finds little left to copy.
    const QDeadlineTimer deadline(CheckpointWaitMs);
    bool gaveUp = false;
    int logFrames = 0;
    int copiedFrames = 0;
    do {
        if (gaveUp)
            QThread::msleep(CheckpointRetryMs);
        QSqlQuery checkpoint = execDirect(db, QStringLiteral("PRAGMA wal_checkpoint(FULL)"));
        if (!checkpoint.next())
            throw DbError("checkpoint: no result");
        gaveUp = checkpoint.value(0).toInt() != 0;
        logFrames = checkpoint.value(1).toInt();
        copiedFrames = checkpoint.value(2).toInt();
        checkpoint.finish();
    } while (gaveUp && logFrames < 0 && !deadline.hasExpired());
    // A database that is not in WAL mode (-1) syncs at every commit.
    if (gaveUp || (logFrames >= 0 && copiedFrames < logFrames)) {
        throw DbError(QStringLiteral("checkpoint: %1 of %2 log frames copied; another connection holds the database")
                          .arg(copiedFrames).arg(logFrames).toStdString());
    }
}

}  // namespace Sql
