#pragma once

#include "store/sqlsupport.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>

// The unique ids (POP3 UIDL) of the mails whose rows are stored but whose deletion on the server
// has not yet been confirmed by a QUIT, per mailbox account. A connection that ends without QUIT
// leaves such mails on the server; the next connection finds their ids here and only marks them
// for deletion instead of storing them again. Kept in eMailUidl_Table, so that an id is written
// in the same transaction as its message row: it survives whatever the row survives.
class UidLedger {
public:
    static constexpr auto TableName = "eMailUidl_Table";

    explicit UidLedger(QSqlDatabase db);

    // Creates the table where a database lacks it. Throws DbError.
    static void ensureTable(const QSqlDatabase &db);

    // The ids remembered for the account. Throws DbError.
    QSet<QString> known(const QString &account);
    // Remembers an id; meant to run inside the transaction that stores the mail's row. Throws DbError.
    void remember(const QString &account, const QString &uid, const QString &msgBcc);
    // Forgets ids: their mails have left the server (a QUIT succeeded after their DELE, or the
    // server no longer lists them). Throws DbError.
    void forget(const QString &account, const QSet<QString> &uids);

private:
    QSqlDatabase m_db;
    Sql::ReusedStatement m_remember;
};
