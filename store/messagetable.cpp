#include "store/messagetable.h"

#include "store/sqlsupport.h"

namespace MessageTable {

void writeCustomer(const QSqlDatabase &db, const QString &msgBcc, const QString &customerName,
                   const QString &customerBcc)
{
    QSqlQuery update = Sql::prepare(db, QStringLiteral(
        R"(UPDATE "eMailMsg_Table" SET CustomerName = ?, CustomerBcc = ? WHERE eMailNum = )"
        R"((SELECT eMailNum FROM "eMailMsg_Table" WHERE MsgBcc = ? ORDER BY MsgBcc, eMailNum LIMIT 1))"));
    update.addBindValue(Sql::text(customerName));
    update.addBindValue(Sql::text(customerBcc));
    update.addBindValue(Sql::text(msgBcc));
    Sql::exec(update);
}

}  // namespace MessageTable
