#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>

// A lease on one POP3 account, so that of the installations sharing a database only one polls a
// mailbox at a time: two that poll the same mailbox would both retrieve and store its mails
// before either QUIT removes them. It is held for one POP3 connection.
//
// On PostgreSQL it is an advisory lock of the database session, keyed on the account; the server
// drops it when the session ends, also when the program dies or its connection is lost. On
// SQLite it is a lock on one byte of a lock file beside the database (NAME.mailbox-leases for
// NAME.sqlite), keyed on the account, which the system drops when the program ends; the
// database's own files are left to SQLite.
class MailboxLease {
public:
    static constexpr auto LockFileSuffix = ".mailbox-leases";

    explicit MailboxLease(QSqlDatabase db);
    ~MailboxLease();
    MailboxLease(const MailboxLease &) = delete;
    MailboxLease &operator=(const MailboxLease &) = delete;

    // Takes the lease on the account (user@host:port), giving up one held on another account;
    // true also when it is held already. False when another installation holds it. Throws
    // DbError when the database cannot be asked or the lock file cannot be opened.
    bool acquire(const QString &account);
    // Whether the lease is still held: it is not once the database connection it was taken on
    // has been opened again (PostgreSQL), which another installation may have noticed.
    bool held() const;
    // Gives the lease up, if it is held; never throws.
    void release();

private:
    bool tryLock(qint64 key);
    void unlock(qint64 key);
    QString lockFilePath() const;

    QSqlDatabase m_db;
    bool m_postgres;
    int m_lockFile = -1;  // SQLite: open once, for the life of the object
    std::optional<qint64> m_heldKey;
    QString m_heldAccount;
    quint64 m_heldInSession = 0;  // the connection's reopen count when it was taken
};
