#include "store/mailboxlease.h"

#include "store/logging.h"
#include "store/sqlsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The bytes of the lock file that stand for accounts: any offset will do, as a lock needs no
// data there; this range keeps clear of limits some file systems put on lock offsets.
constexpr qint64 LockOffsets = 0x7FFFFFFF;

QString keyText(const QString &account)
{
    return QStringLiteral("mailbox lease:") + account;
}

// Sets (F_WRLCK) or clears (F_UNLCK) the lock on the key's byte of the lock file; 0 or the error.
// A lock of the open file description, not of the process: two leases of one program exclude
// each other too, and closing another descriptor of the file does not drop it.
int lockByte(int file, qint64 key, short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(quint64(key) % LockOffsets);
    range.l_len = 1;
    return ::fcntl(file, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}

[[noreturn]] void failLockFile(const QString &what, int error)
{
    throw DbError(QStringLiteral("mailbox lease, %1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

}  // namespace

MailboxLease::MailboxLease(QSqlDatabase db) : m_db(std::move(db)), m_postgres(Sql::isPostgres(m_db))
{
}

MailboxLease::~MailboxLease()
{
    release();
    if (m_lockFile >= 0)
        ::close(m_lockFile);
}

bool MailboxLease::acquire(const QString &account)
{
    if (held() && m_heldAccount == account)
        return true;
    release();
    const qint64 key = Sql::lockKey(keyText(account));
    if (!tryLock(key))
        return false;
    m_heldKey = key;
    m_heldAccount = account;
    m_heldInSession = Sql::reopenCount(m_db);
    return true;
}

bool MailboxLease::held() const
{
    return m_heldKey && (!m_postgres || Sql::reopenCount(m_db) == m_heldInSession);
}

void MailboxLease::release()
{
    if (!m_heldKey)
        return;
    // A PostgreSQL lease taken on a session that has ended went with it.
    if (held()) {
        try {
            unlock(*m_heldKey);
        } catch (const DbError &failure) {
            // A database session that cannot be asked is gone, and its lock with it; a lock of the
            // lock file goes when the program ends.
            qCInfo(lcStore) << "mailbox lease not given back:" << failure.what();
        }
    }
    m_heldKey.reset();
    m_heldAccount.clear();
}

bool MailboxLease::tryLock(qint64 key)
{
    if (m_postgres) {
        QSqlQuery query = Sql::prepare(m_db, QStringLiteral("SELECT pg_try_advisory_lock(?)"));
        query.addBindValue(key);
        Sql::exec(query);
        const bool taken = query.next() && query.value(0).toBool();
        query.finish();
        return taken;
    }
    if (m_lockFile < 0) {
        const QString path = lockFilePath();
        m_lockFile = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_lockFile < 0)
            failLockFile(path, errno);
    }
    const int error = lockByte(m_lockFile, key, F_WRLCK);
    if (error == EAGAIN || error == EACCES)
        return false;
    if (error != 0)
        failLockFile(lockFilePath(), error);
    return true;
}

void MailboxLease::unlock(qint64 key)
{
    if (m_postgres) {
        QSqlQuery query = Sql::prepare(m_db, QStringLiteral("SELECT pg_advisory_unlock(?)"));
        query.addBindValue(key);
        Sql::exec(query);
        query.finish();
        return;
    }
    if (const int error = lockByte(m_lockFile, key, F_UNLCK); error != 0)
        failLockFile(lockFilePath(), error);
}

QString MailboxLease::lockFilePath() const
{
    // The connection names its file as a path or, opened with options, as a file: URI.
    const QString name = m_db.databaseName();
    const QString file = name.startsWith(QLatin1String("file:")) ? QUrl(name).toLocalFile() : name;
    if (file.isEmpty())
        throw DbError("mailbox lease: the database is not a file");
    const QFileInfo database(file);
    return database.dir().filePath(database.completeBaseName() + QLatin1String(LockFileSuffix));
}
