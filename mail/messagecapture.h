#pragma once

#include "mail/msgparts.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/messagetable.h"
#include "store/services.h"
#include "store/sqlsupport.h"
#include "store/uidledger.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

// The mailbox's unique id of a retrieved mail (empty when the server gives none).
struct ServerMailId {
    QString account;
    QString uid;
    bool isEmpty() const { return uid.isEmpty(); }
};

// Turns each retrieved mail into one row of eMailMsg_Table, with a fresh MsgBcc, the stage and
// alarm kind its subject gives, and the customer found by its sender.
class MessageCapture {
public:
    static constexpr auto DiskFullText = "Database disk full, mail kept on server";

    MessageCapture(QSqlDatabase db, StatusSink &status, const Clock &clock, UniqueRefGenerator &keys,
                   UidLedger &ledger);

    // Shows "Decoding message parts..." and "Saving message parts..." in panel 0, decodes the
    // raw mail and saves it. Returns SaveMessage's result.
    bool DecodeMessage(const QByteArray &rawMessage, const ServerMailId &id = {});

    // Stores one mail in one transaction: its row, the sender's customer in it, and its server
    // id in the ledger. True once all of it is committed; false when a statement failed, which
    // leaves nothing stored. Throws DbError when the insert cannot be prepared or the transaction
    // cannot begin (the database or its table is gone, another writer holds it), which the mail
    // cycle takes for more than this one mail.
    bool SaveMessage(const MsgParts_Record &parts, const ServerMailId &id = {});

    // Writes the name and key of the sender's customer into the first row with msgBcc in
    // ByMsgBcc order; writes nothing when no customer is found. Throws DbError.
    void LinkMessageToCustomer(const QString &msgBcc, const QString &sender);

    // Makes the rows stored so far durable, so that a power cut cannot undo them; before the
    // server deletes their mails. Throws DbError.
    void makeStoredRowsDurable();

private:
    void reportDiskFull(const DbError &failure);

    QSqlDatabase m_db;
    StatusSink &m_status;
    const Clock &m_clock;
    UniqueRefGenerator &m_keys;
    UidLedger &m_ledger;
    bool m_diskFull = false;  // a store failed for want of room, and no checkpoint has worked since
    // Kept prepared from one mail to the next: for a small mail, preparing the statements took
    // longer than decoding it.
    Sql::ReusedStatement m_insert;
    CustomerLookup m_customers;
    MessageTable::CustomerWriter m_customerWriter;
};
