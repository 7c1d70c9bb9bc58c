/*
 * Keeps a table of account and unique id pairs: remember() adds a pair, known() reads an account's
 * ids as a set and forget() deletes pairs. The table must exist before these run, which
 * ensureTable() sees to. The pair is the primary key, so remembering it twice throws DbError.
 * remember() opens no transaction and so joins the one its caller has open on the connection,
 * while forget() begins its own.
 */
#include "store/uidledger.h"

#include <QDateTime>

namespace {

// Unique ids are 1 to 70 printable characters (RFC 1939); an account is user@host:port.
constexpr auto SqliteTable = R"(CREATE TABLE IF NOT EXISTS "eMailUidl_Table" (
    Account TEXT NOT NULL,
    Uidl    TEXT NOT NULL,
    MsgBcc  TEXT,
    Stored  TEXT,
    PRIMARY KEY (Account, Uidl)
))";
constexpr auto PostgresTable = R"(CREATE TABLE IF NOT EXISTS "eMailUidl_Table" (
    Account text NOT NULL,
    Uidl    text NOT NULL,
    MsgBcc  text,
    Stored  timestamp,
    PRIMARY KEY (Account, Uidl)
))";

}  // namespace

UidLedger::UidLedger(QSqlDatabase db)
    : m_db(std::move(db)),
      m_remember(m_db, QStringLiteral(R"(INSERT INTO "eMailUidl_Table" (Account, Uidl, MsgBcc, Stored) VALUES (?, ?, ?, ?))"))
{
}

void UidLedger::ensureTable(const QSqlDatabase &db)
{
    Sql::execDirect(db, QLatin1String(Sql::isPostgres(db) ? PostgresTable : SqliteTable));
}

QSet<QString> UidLedger::known(const QString &account)
{
    QSqlQuery query = Sql::prepare(m_db, QStringLiteral(R"(SELECT Uidl FROM "eMailUidl_Table" WHERE Account = ?)"));
    query.addBindValue(Sql::text(account));
    Sql::exec(query);
    QSet<QString> uids;
    while (query.next())
        uids.insert(query.value(0).toString());
    query.finish();
    return uids;
}

void UidLedger::remember(const QString &account, const QString &uid, const QString &msgBcc)
{
    m_remember.exec({Sql::text(account), Sql::text(uid), Sql::text(msgBcc),
                     Sql::dateTime(QDateTime::currentDateTime())});
}

void UidLedger::forget(const QString &account, const QSet<QString> &uids)
{
    if (uids.isEmpty())
        return;
    // A connection takes one unit at a time, so the caller must have none open here. When a delete
    // throws, commit() is not reached and the ids already deleted come back.
    Sql::Transaction unit(m_db);
    QSqlQuery query = Sql::prepare(m_db, QStringLiteral(R"(DELETE FROM "eMailUidl_Table" WHERE Account = ? AND Uidl = ?)"));
    for (const QString &uid : uids) {
        query.addBindValue(Sql::text(account));
        query.addBindValue(Sql::text(uid));
        Sql::exec(query);
    }
    unit.commit();
}
