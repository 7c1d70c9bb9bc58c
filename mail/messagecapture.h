#pragma once

#include "mail/msgparts.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/messagetable.h"
#include "store/services.h"
#include "store/sqlsupport.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

// Turns each retrieved mail into one row of eMailMsg_Table, with a fresh MsgBcc, the stage and
// alarm kind its subject gives, and the customer found by its sender.
class MessageCapture {
public:
    MessageCapture(QSqlDatabase db, StatusSink &status, const Clock &clock, UniqueRefGenerator &keys);

    // Shows "Decoding message parts..." and "Saving message parts..." in panel 0, decodes the
    // raw mail and saves it. Returns SaveMessage's result.
    bool DecodeMessage(const QByteArray &rawMessage);

    // Inserts one row. True once the row is stored, also when the customer could not be written
    // into it afterwards (the row then has none); false when the insert failed, which leaves no
    // row. Throws DbError when the message table cannot be reached at all, i.e. the database
    // cannot prepare the insert (connection lost, table missing).
    bool SaveMessage(const MsgParts_Record &parts);

    // Writes the name and key of the sender's customer into the first row with msgBcc in
    // ByMsgBcc order; writes nothing when no customer is found. Throws DbError.
    void LinkMessageToCustomer(const QString &msgBcc, const QString &sender);

    // Puts the rows stored so far on the disk, so that a power cut cannot undo them; before the
    // server deletes their mails. Throws DbError.
    void makeStoredRowsDurable();

private:
    QSqlDatabase m_db;
    StatusSink &m_status;
    const Clock &m_clock;
    UniqueRefGenerator &m_keys;
    // Kept prepared from one mail to the next: for a small mail, preparing the statements took
    // longer than decoding it.
    Sql::ReusedStatement m_insert;
    CustomerLookup m_customers;
    MessageTable::CustomerWriter m_customerWriter;
};
