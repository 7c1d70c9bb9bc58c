#include "store/messagetable.h"

namespace MessageTable {

CustomerWriter::CustomerWriter(const QSqlDatabase &db)
    : m_update(db, QStringLiteral(
          R"(UPDATE "eMailMsg_Table" SET CustomerName = ?, CustomerBcc = ? WHERE eMailNum = )"
          R"((SELECT eMailNum FROM "eMailMsg_Table" WHERE MsgBcc = ? ORDER BY MsgBcc, eMailNum LIMIT 1))"))
{
}

void CustomerWriter::write(const QString &msgBcc, const QString &customerName, const QString &customerBcc)
{
    QSqlQuery &update = m_update.query();
    update.addBindValue(Sql::text(customerName));
    update.addBindValue(Sql::text(customerBcc));
    update.addBindValue(Sql::text(msgBcc));
    m_update.exec();
}

void writeCustomer(const QSqlDatabase &db, const QString &msgBcc, const QString &customerName,
                   const QString &customerBcc)
{
    CustomerWriter(db).write(msgBcc, customerName, customerBcc);
}

}  // namespace MessageTable
