/*
 * Turns a mail's subject into the stage and alarm codes its row stores, and writes a customer into
 * one existing message row.
 */
#include "store/messagetable.h"

namespace MessageTable {

AlarmKind alarmKindOf(const QString &subject)
{
    if (subject == QLatin1String(AlarmListSubject))
        return {int(Stage::Waiting), QStringLiteral("Minor Alarm"), int(AlarmKindId::Minor)};
    if (subject == QLatin1String(MajorAlarmSubject))
        return {int(Stage::Waiting), QStringLiteral("Major Alarm"), int(AlarmKindId::Major)};
    return {int(Stage::OtherMail), QString(), int(AlarmKindId::None)};
}

// When several rows share a MsgBcc, the subquery picks the lowest eMailNum: of rows 7 and 9 only 7
// changes.
CustomerWriter::CustomerWriter(const QSqlDatabase &db)
    : m_update(db, QStringLiteral(
          R"(UPDATE "eMailMsg_Table" SET CustomerName = ?, CustomerBcc = ? WHERE eMailNum = )"
          R"((SELECT eMailNum FROM "eMailMsg_Table" WHERE MsgBcc = ? ORDER BY MsgBcc, eMailNum LIMIT 1))"))
{
}

void CustomerWriter::write(const QString &msgBcc, const QString &customerName, const QString &customerBcc)
{
    // Values follow the placeholders, search key last. Sql::text makes null strings empty, as a
    // key bound as NULL would match no row.
    m_update.exec({Sql::text(customerName), Sql::text(customerBcc), Sql::text(msgBcc)});
}

}  // namespace MessageTable
