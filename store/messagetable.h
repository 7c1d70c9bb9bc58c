#pragma once

#include <QSqlDatabase>
#include <QString>

// Row operations on eMailMsg_Table that more than one part of the program needs.
namespace MessageTable {

// Writes the customer's name and key into the first row with msgBcc in ByMsgBcc order; nothing
// when there is no such row. Throws DbError.
void writeCustomer(const QSqlDatabase &db, const QString &msgBcc, const QString &customerName,
                   const QString &customerBcc);

}  // namespace MessageTable
