/*
 * Reads one row of eMailMsg_Table by its number, turns its columns into caption and value pairs,
 * then parses the stored body again to find the matching rows of eMailAlarmsTable. Each body line
 * that starts with a date and a time becomes a search key, and the message row adds its customer
 * code to each search. The message query is finished before the alarm query is prepared. A
 * database error ends the reading with an exception, so no half-filled result is returned.
 */
#include "app/messagedetails.h"

#include "alarms/alarmparser.h"
#include "store/messagetable.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"

#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

struct HeaderField {
    const char *caption;
    const char *field;
};

// The order here is the order of the pairs in the result. The field names must match the table's
// columns as they are spelled there: a name that matches no column gives an invalid QVariant,
// which shows as an empty value and not as an error.
constexpr HeaderField Headers[] = {
    {"From", "Msg_From"},
    {"Cc", "Msg_cc"},
    {"Subject", "Msg_Subject"},
    {"Date", "Msg_DateStr"},
    {"Received", "MsgReceivedStr"},
    {"Priority", "Msg_Priority"},
    {"Organisation", "Msg_Orginization"},
    {"Content type", "Msg_ContenetType"},
    {"Receipt to", "Msg_Receipient"},
    {"Message id", "Msg_ID"},
    {"Reference key", "MsgBcc"},
    {"Stage", "Msg_Stage"},
    {"Alarm mail", "MajorMinAlarm"},
    {"Customer", "CustomerName"},
    {"Processed", "MsgProcessStr"},
};

QString stageText(const QVariant &stage)
{
    // toInt gives 0 for a NULL or for a text that is no number, so such a value is looked up as
    // stage 0.
    const auto code = MessageTable::Stage(stage.toInt());
    const char *meaning = nullptr;
    switch (code) {
    case MessageTable::Stage::Waiting:
        meaning = "alarm mail waiting";
        break;
    case MessageTable::Stage::Processed:
        meaning = "alarm mail processed";
        break;
    case MessageTable::Stage::OtherMail:
        meaning = "other mail";
        break;
    }
    // A number without a case above is shown as stored, without a meaning in brackets.
    if (!meaning)
        return stage.toString();
    return QStringLiteral("%1 (%2)").arg(int(code)).arg(QLatin1String(meaning));
}

// What one body line contributes to the search for its stored rows. The customer is not part of
// it, as it is the same for the whole message.
struct AlarmKey {
    QDate date;
    QTime time;
    QString name;
    QString position;
};

// The alarm lines of a body, read the lenient way: every line with a date and a time in its
// first two columns; the TAB that starts each line after the first is not a column.
QList<AlarmKey> alarmKeys(const QString &body)
{
    QList<AlarmKey> keys;
    for (QStringView line : QStringView(body).split(u'\n')) {
        if (line.startsWith(u'\t'))
            line = line.mid(1);
        const QList<QStringView> columns = line.split(u'\t');
        // Name and position are the third and fourth columns, so a shorter line has no key:
        // "a\tb\tc" splits into three and is passed over, as is an empty line, which splits into
        // one.
        if (columns.size() < 4)
            continue;
        const auto date = AlarmParser::ParseAlarmDate(Text::trimmed(columns[0].toString()));
        const auto time = AlarmParser::ParseAlarmTime(Text::trimmed(columns[1].toString()));
        if (date && time)
            keys.append({*date, *time, Text::trimmed(columns[2].toString()), Text::trimmed(columns[3].toString())});
    }
    return keys;
}

}  // namespace

// These captions stand for the columns of the alarm SELECT in readMessageDetails, by position. The
// two lists must change together, because the row loop there runs to the size of this one.
const QStringList MessageDetails::AlarmColumns = {QStringLiteral("Num"),      QStringLiteral("Date / Time"),
                                                  QStringLiteral("Alarm"),    QStringLiteral("Position"),
                                                  QStringLiteral("Customer"), QStringLiteral("Severity"),
                                                  QStringLiteral("Status")};

std::optional<MessageDetails> readMessageDetails(const QSqlDatabase &db, qint64 eMailNum)
{
    MessageDetails details;
    QString customerBcc;
    {
        QSqlQuery message = Sql::prepare(db, QStringLiteral(R"(SELECT * FROM "eMailMsg_Table" WHERE eMailNum = ?)"));
        message.addBindValue(eMailNum);
        Sql::exec(message);
        // Releases the statement on each way out of the block: a found message, a missing one or
        // an exception.
        const auto finish = qScopeGuard([&] { message.finish(); });
        // next() is false both when there is no row and when fetching failed. Only the error tells
        // them apart, so a failed read is not passed off as a missing message.
        if (!message.next()) {
            if (message.lastError().isValid())
                throw DbError(message.lastError().text().toStdString());
            return std::nullopt;
        }
        const QSqlRecord record = message.record();
        const auto field = [&](const char *name) { return record.value(QLatin1String(name)); };
        details.number = eMailNum;
        details.subject = field("Msg_Subject").toString();
        details.body = field("Msg_Body").toString();
        customerBcc = field("CustomerBcc").toString();
        for (const HeaderField &header : Headers) {
            const QVariant value = field(header.field);
            details.headers.append({QString::fromLatin1(header.caption),
                                    QLatin1String(header.field) == QLatin1String("Msg_Stage") ? stageText(value)
                                                                                              : value.toString()});
        }
    }

    // By the date and time columns, as the duplicate test finds them: Alarm_DateTime has the
    // separators of the regional settings under which the row was stored.
    QSqlQuery alarm = Sql::prepare(db, QStringLiteral(
        R"(SELECT AlarmNum, Alarm_DateTime, AlarmName, AlarmPos, CustomerName, MinMarAlarm, StatusStr )"
        R"(FROM "eMailAlarmsTable" WHERE Alarm_Date = ? AND Alarm_Time = ? AND COALESCE(CustomerBcc, '') = ? )"
        R"(AND COALESCE(AlarmName, '') = ? AND COALESCE(AlarmPos, '') = ? ORDER BY AlarmNum)"));
    // Two body lines with the same key find the same rows. Remembering each AlarmNum keeps such a
    // row from being listed twice.
    QSet<qint64> listed;
    for (const AlarmKey &key : alarmKeys(details.body)) {
        // The values are bound by position and must follow the question marks of the statement:
        // date, time, customer, name, position.
        alarm.addBindValue(Sql::date(key.date));
        alarm.addBindValue(Sql::time(key.time));
        alarm.addBindValue(customerBcc);
        alarm.addBindValue(key.name);
        alarm.addBindValue(key.position);
        Sql::exec(alarm);
        while (alarm.next()) {
            if (listed.contains(alarm.value(0).toLongLong()))
                continue;
            listed.insert(alarm.value(0).toLongLong());
            QStringList row;
            for (int column = 0; column < MessageDetails::AlarmColumns.size(); ++column)
                row << alarm.value(column).toString();
            details.alarms.append(row);
        }
        // The error is taken before finish(), which resets it. The statement is then released
        // before the throw or the next key.
        const QSqlError error = alarm.lastError();
        alarm.finish();
        if (error.isValid())
            throw DbError(error.text().toStdString());
    }
    return details;
}
