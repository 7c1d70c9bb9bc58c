#pragma once

#include "store/sqlsupport.h"

#include <QSqlDatabase>
#include <QString>

// The codes of eMailMsg_Table, and row operations on it that more than one part of the program
// needs.
namespace MessageTable {

// Msg_Stage: where a message row stands. Capture stores alarm mails as Waiting and all other
// mail as OtherMail; the processing cycle takes Waiting rows and marks them Processed.
enum class Stage { Waiting = 0, Processed = 1, OtherMail = 9 };

// MajorMinAlarmID: which alarm mail a row is, if any.
enum class AlarmKindId { Minor = 0, Major = 1, None = 99 };

// The subjects of the two alarm mails.
inline constexpr auto AlarmListSubject = "Alarm List e-mail";
inline constexpr auto MajorAlarmSubject = "Major Alarm e-mail";

// What the subject makes of a mail, as its row stores it.
struct AlarmKind {
    int stage;     // Msg_Stage
    QString name;  // MajorMinAlarm: "Minor Alarm", "Major Alarm", or empty for other mail
    int id;        // MajorMinAlarmID
};

// The subject is compared whole and case-sensitively.
AlarmKind alarmKindOf(const QString &subject);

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
