#pragma once

#include "store/sqlsupport.h"

#include <QSqlDatabase>
#include <QString>

// Row operations on eMailMsg_Table that more than one part of the program needs.
namespace MessageTable {

// Writes a customer into message rows, keeping its statement prepared from one write to the
// next until release() (the alarm parser writes once per alarm line).
class CustomerWriter {
public:
    explicit CustomerWriter(const QSqlDatabase &db);
    // Writes the customer's name and key into the first row with msgBcc in ByMsgBcc order;
    // nothing when there is no such row. Throws DbError.
    void write(const QString &msgBcc, const QString &customerName, const QString &customerBcc);
    void release() { m_update.release(); }

private:
    Sql::ReusedStatement m_update;
};

// One write of CustomerWriter.
void writeCustomer(const QSqlDatabase &db, const QString &msgBcc, const QString &customerName,
                   const QString &customerBcc);

}  // namespace MessageTable
