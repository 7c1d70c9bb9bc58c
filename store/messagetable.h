#pragma once

#include "store/sqlsupport.h"

#include <QSqlDatabase>
#include <QString>

// Row operations on eMailMsg_Table that more than one part of the program needs.
namespace MessageTable {

// Writes a customer into message rows, keeping its statement prepared from one write to the
// next (a mail, an alarm body: one write each).
class CustomerWriter {
public:
    explicit CustomerWriter(const QSqlDatabase &db);
    // Writes the customer's name and key into the first row with msgBcc in ByMsgBcc order;
    // nothing when there is no such row. Throws DbError.
    void write(const QString &msgBcc, const QString &customerName, const QString &customerBcc);

private:
    Sql::ReusedStatement m_update;
};

}  // namespace MessageTable
