#include "store/sqlsupport.h"

#include "store/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

// Characters from which a bound text is dropped once its run is over.
constexpr qsizetype LargeText = 4096;

// Counted on the driver, which lives as long as the connection's name is registered.
constexpr auto ReopenCountProperty = "varnexReopenCount";

quint64 reopenCount(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    return driver ? driver->property(ReopenCountProperty).toULongLong() : 0;
}

enum class IfMissing { NothingToSync, Fail };

// fdatasync on a descriptor of its own: the kernel writes what any descriptor of the file wrote.
// Returns false with the reason when the file cannot be synced.
bool syncFile(const QString &path, int openFlags, IfMissing ifMissing, QString &failure)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0) {
        if (errno == ENOENT && ifMissing == IfMissing::NothingToSync)
            return true;
        failure = QStringLiteral("cannot open %1 to sync it: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const bool synced = ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        failure = QStringLiteral("cannot sync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    return synced;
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

bool reopen(QSqlDatabase &db)
{
    db.close();
    if (QSqlDriver *driver = db.driver())
        driver->setProperty(ReopenCountProperty, reopenCount(db) + 1);
    return db.open();
}

void ReusedStatement::prepare()
{
    const quint64 reopens = reopenCount(m_db);
    if (m_query && m_preparedIn == reopens)
        return;
    release();
    m_query.emplace(Sql::prepare(m_db, m_statement));
    m_preparedIn = reopens;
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

void syncToDisk(const QSqlDatabase &db)
{
    if (isPostgres(db))
        return;
    QString mainFile;
    {
        QSqlQuery files = execDirect(db, QStringLiteral("PRAGMA database_list"));
        while (files.next()) {
            if (files.value(1).toString() == u"main")
                mainFile = files.value(2).toString();
        }
    }
    if (mainFile.isEmpty())
        return;  // an in-memory database has no file
    // The log holds the commits since the last checkpoint (none when it is missing), which synced
    // what it copied into the database file; the file itself matters where WAL mode could not
    // be set.
    QString failure;
    if (!syncFile(mainFile + QStringLiteral("-wal"), 0, IfMissing::NothingToSync, failure)
        || !syncFile(mainFile, 0, IfMissing::Fail, failure)) {
        throw DbError(failure.toStdString());
    }
    // The folder keeps a log file that was only just made. Like SQLite, which needs no read
    // access to it, a folder that cannot be synced is no failure.
    if (!syncFile(QFileInfo(mainFile).absolutePath(), O_DIRECTORY, IfMissing::Fail, failure))
        qCInfo(lcStore).noquote() << failure;
}

}  // namespace Sql
