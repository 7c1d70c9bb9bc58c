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
    m_update.exec({Sql::text(customerName), Sql::text(customerBcc), Sql::text(msgBcc)});
}

}  // namespace MessageTable
