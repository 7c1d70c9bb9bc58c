#include "store/sqlsupport.h"

#include "store/logging.h"

#include <QSqlDriver>
#include <QSqlError>

namespace Sql {
namespace {

// Local date-times travel as text so that neither driver applies a time zone of its own.
constexpr auto DateTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";
constexpr auto DateFormat = "yyyy-MM-dd";
constexpr auto TimeFormat = "HH:mm:ss";

[[noreturn]] void fail(const QSqlQuery &query, const char *what)
{
    throw DbError(QStringLiteral("%1: %2").arg(QLatin1String(what), query.lastError().text()).toStdString());
}

}  // namespace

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
    return value.toLocalTime().toString(QLatin1String(DateTimeFormat));
}

QVariant date(const QDate &value)
{
    if (!value.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return value.toString(QLatin1String(DateFormat));
}

QVariant time(const QTime &value)
{
    if (!value.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return value.toString(QLatin1String(TimeFormat));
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

QSqlQuery &ReusedStatement::query()
{
    if (!m_query)
        m_query.emplace(prepare(m_db, m_statement));
    return *m_query;
}

void ReusedStatement::exec()
{
    try {
        Sql::exec(query());
    } catch (const DbError &) {
        release();
        throw;
    }
    if (!m_query->isSelect())
        m_query->finish();
}

void ReusedStatement::finish()
{
    if (m_query)
        m_query->finish();
}

DurableCommits::DurableCommits(QSqlDatabase db) : m_db(std::move(db))
{
    if (isPostgres(m_db))
        return;
    QSqlQuery setting(m_db);
    if (!setting.exec(QStringLiteral("PRAGMA synchronous")) || !setting.next())
        fail(setting, "PRAGMA synchronous");
    const QVariant previous = setting.value(0);
    setting.finish();
    constexpr int Full = 2;
    if (previous.toInt() >= Full)
        return;
    if (!setting.exec(QStringLiteral("PRAGMA synchronous = FULL")))
        fail(setting, "PRAGMA synchronous = FULL");
    m_previous = previous;
}

DurableCommits::~DurableCommits()
{
    if (m_previous.isNull())
        return;
    QSqlQuery restore(m_db);
    if (!restore.exec(QStringLiteral("PRAGMA synchronous = %1").arg(m_previous.toInt())))
        qCWarning(lcStore) << "synchronous setting not restored:" << restore.lastError().text();
}

}  // namespace Sql
