#pragma once

#include "store/messagetable.h"
#include "store/sqlsupport.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <vector>

class CustomerLookup;
class UniqueRefGenerator;

// Cuts the body of an alarm mail into TAB-separated alarm lines and stores every alarm that is
// not stored yet as a row of eMailAlarmsTable, tied to the customer found for the sender.
//
// Body layout: a header line containing "POSITION", then one line per alarm, each closed by a
// LF that is directly followed by a TAB. Columns: date (month, day, four-digit year), time
// (hours, minutes, seconds), alarm name, alarm position, possibly more.
class AlarmParser {
public:
    static inline const QString UnallocatedCustomer = QStringLiteral("UNALLOCATED CUSTOMER");

    AlarmParser(QSqlDatabase db, const CustomerLookup &customers, UniqueRefGenerator &refs);

    // The alarm lines of a body, each with its own line break, in order; the header line and
    // lines too short to hold an alarm are left out. Empty for an empty body and for a body
    // without alarm lines.
    static QStringList cutAlarmLines(const QString &body);

    // Parses the body of the message row msgBcc and stores its alarms: StoreAlarmLines of its
    // cut lines. True when the body is empty or holds at least one alarm line.
    bool ProcessAlarmBody(const QString &msgBcc, const QString &sender, const QString &body);

    // Stores the alarm lines of the message row msgBcc for the customer found by the sender, and
    // writes that customer into the message row when there is a line; returns how many alarms
    // were new. A line whose date or time does not convert is skipped and counted
    // (skippedLines()). Runs inside the caller's transaction: a DbError of any statement (the
    // customer lookup, a duplicate test, an insert, the message row update) leaves the
    // statements so far to be rolled back with it.
    //
    // Other installations may store the same alarms from other mails at the same moment. On
    // PostgreSQL the body first locks the duplicate keys of its alarms until the end of the
    // transaction, so that of two installations that test for one alarm, the second tests only
    // once the first has committed or rolled back; on SQLite the transaction's write lock keeps
    // every other writer out.
    int StoreAlarmLines(const QString &msgBcc, const QString &sender, const QStringList &lines);

    // Month from characters 1-2, day from 4-5, year from 7-10, whatever the separators are.
    // Empty if a part is not a whole number or the parts give no date of the years 1 to 9999.
    static std::optional<QDate> ParseAlarmDate(const QString &text);
    // Hours from characters 1-2, minutes from 4-5, seconds from 7-8; empty if not a time of day.
    static std::optional<QTime> ParseAlarmTime(const QString &text);

    // True when a stored alarm has this date and time of day and the same customer key, name and
    // position (exact comparisons), whatever the regional settings under which it was stored.
    // Throws DbError.
    bool AlarmAlreadyStored(const QString &customerBcc, const QDate &date, const QTime &time,
                            const QString &alarmName, const QString &alarmPos) const;

    // Writes the customer into the first message row with that MsgBcc; nothing when there is none.
    // Throws DbError.
    void SetMessageCustomer(const QString &msgBcc, const QString &customerName, const QString &customerBcc);

    // Alarm lines skipped because their date or time did not convert, since construction.
    int skippedLines() const { return m_skippedLines; }

private:
    struct AlarmLine;
    // Empty, logged and counted when the date or time does not convert.
    std::optional<AlarmLine> parseLine(const QString &line);
    void lockDuplicateKeys(const QString &customerBcc, const std::vector<AlarmLine> &alarms);
    // Stores the alarm unless it is already stored; true when it was new. Throws DbError.
    bool StoreAlarmLine(const QString &customerName, const QString &customerBcc, const AlarmLine &alarm);

    QSqlDatabase m_db;
    const CustomerLookup &m_customers;
    UniqueRefGenerator &m_refs;
    int m_skippedLines = 0;
    // The statements of every alarm line, kept prepared: preparing them took more time than
    // running them.
    mutable Sql::ReusedStatement m_duplicateTest;
    Sql::ReusedStatement m_lockKeys;  // PostgreSQL only
    Sql::ReusedStatement m_insertAlarm;
    MessageTable::CustomerWriter m_customerWriter;
};
