#pragma once

#include "store/messagetable.h"
#include "store/sqlsupport.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QTime>
#include <optional>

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

    // Parses the body of the message row msgBcc and stores its alarms; every line handed on for
    // storing also writes the customer into the message row. True when the body is empty or at
    // least one alarm line was handed on; false when a non-empty body holds no alarm line.
    // Throws DbError when the customer lookup, the duplicate test or the message row update fails,
    // or the alarm table cannot be reached; the lines before the failing one stay stored.
    bool ProcessAlarmBody(const QString &msgBcc, const QString &sender, const QString &body);

    // Stores one alarm line (with its own line break) unless the alarm is already stored. A line
    // whose date or time does not convert is skipped and counted (skippedLines()). An insert that
    // the database refuses is logged and the line is lost; parsing goes on.
    void StoreAlarmLine(const QString &customerName, const QString &customerBcc, const QString &line);

    // Month from characters 1-2, day from 4-5, year from 7-10, whatever the separators are.
    // Empty if a part is not a whole number or the parts give no date of the years 1 to 9999.
    static std::optional<QDate> ParseAlarmDate(const QString &text);
    // Hours from characters 1-2, minutes from 4-5, seconds from 7-8; empty if not a time of day.
    static std::optional<QTime> ParseAlarmTime(const QString &text);

    // True when a stored alarm with this Alarm_DateTime text has the same customer key, name and
    // position (exact comparisons). Throws DbError.
    bool AlarmAlreadyStored(const QString &customerBcc, const QString &key, const QString &alarmName,
                            const QString &alarmPos) const;

    // Writes the customer into the first message row with that MsgBcc; nothing when there is none.
    // Throws DbError.
    void SetMessageCustomer(const QString &msgBcc, const QString &customerName, const QString &customerBcc);

    // Alarm lines skipped because their date or time did not convert, since construction.
    int skippedLines() const { return m_skippedLines; }

private:
    QSqlDatabase m_db;
    const CustomerLookup &m_customers;
    UniqueRefGenerator &m_refs;
    int m_skippedLines = 0;
    // The statements of every alarm line, kept prepared: preparing them took more time than
    // running them.
    mutable Sql::ReusedStatement m_duplicateTest;
    Sql::ReusedStatement m_insertAlarm;
    MessageTable::CustomerWriter m_customerWriter;
};
