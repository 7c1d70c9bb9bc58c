#pragma once

#include "store/messagetable.h"
#include "store/sqlsupport.h"

#include <QDate>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringView>
#include <QStringList>
#include <QTime>
#include <optional>
#include <span>
#include <vector>

class CustomerLookup;
class UniqueRefGenerator;

// One alarm line cut into its fields, with the date and time it gives.
struct ParsedAlarm {
    QString workingLine;  // the line with one TAB appended: the row's AlarmMessage
    QString alarmName;
    QString alarmPos;
    QDate date;
    QTime time;
    QString dateText;  // date and time as the row stores them (Sql::dateText, Sql::timeText)
    QString timeText;
    // The row's values after AlarmBcc as the insert reads them, made while the body is parsed:
    // ',' and JSON values up to the closing ']'.
    QString insertValues;
    // The JSON array of date, time, name and position that the duplicate test reads.
    QString testValues;
};

// The alarms of one body's alarm lines, in their order, each alarm once: a line that gives the
// date, time, name and position of an earlier line of the body is left out. Filled by
// AlarmParser::parseLines, at once or a slice of lines at a time.
class ParsedAlarms {
public:
    // How many of the body's lines have been parsed.
    qsizetype linesParsed() const { return m_linesParsed; }
    const std::vector<ParsedAlarm> &alarms() const { return m_alarms; }

private:
    friend class AlarmParser;
    std::vector<ParsedAlarm> m_alarms;
    QSet<QString> m_keys;
    qsizetype m_linesParsed = 0;
    // The duplicate test of the first alarms, run while the body was parsed (testParsedAlarms):
    // whether each was stored, for which customer key, and SQLite's data version before the first
    // test, with the connection's reopen count then: the version is counted per connection, and
    // one opened again counts afresh.
    std::vector<bool> m_storedBefore;
    QString m_testedCustomerBcc;
    qint64 m_testedDataVersion = -1;
    quint64 m_testedReopenCount = 0;
};

// Cuts the body of an alarm mail into TAB-separated alarm lines and stores every alarm that is
// not stored yet as a row of eMailAlarmsTable, tied to the customer found for the sender.
//
// Body layout: a header line containing "POSITION", then one line per alarm, each closed by a
// LF that is directly followed by a TAB. Columns: date (month, day, four-digit year), time
// (hours, minutes, seconds), alarm name, alarm position, possibly more.
//
// A body costs a fixed number of statements, whatever its length: its alarms travel to the
// database as one JSON array, which the duplicate test and the insert each read in one go (on
// SQLite, a body with a NUL character in its alarm lines goes line by line). A body too long for
// one go is stored a slice of alarms at a time, in one transaction (BeginStore).
class AlarmParser {
public:
    static inline const QString UnallocatedCustomer = QStringLiteral("UNALLOCATED CUSTOMER");

    AlarmParser(QSqlDatabase db, const CustomerLookup &customers, UniqueRefGenerator &refs);

    // The alarm lines of a body, each with its own line break, in order; the header line and
    // lines too short to hold an alarm are left out. Empty for an empty body and for a body
    // without alarm lines.
    static QStringList cutAlarmLines(const QString &body);

    // Parses the body of the message row msgBcc and stores its alarms (parseLines and StoreAlarms
    // of its cut lines). True when the body is empty or holds at least one alarm line.
    bool ProcessAlarmBody(const QString &msgBcc, const QString &sender, const QString &body);

    // Parses the next count (at most) of lines, from parsed.linesParsed() on, into parsed. A line
    // whose date or time does not convert is skipped, logged and counted (skippedLines()).
    // Needs no database.
    void parseLines(ParsedAlarms &parsed, const QStringList &lines, qsizetype count);

    // SQLite: the duplicate test of the alarms parsed since the last call, for the customer found
    // by the sender, outside any transaction, so that the one tick that stores the body need not
    // run it. StoreNextAlarms takes these results as long as no other connection has committed
    // to the database since the first of them (PRAGMA data_version) and the connection has not
    // been opened again, and tests again otherwise; nothing else on this connection writes alarms
    // or customers. Nothing on PostgreSQL, where a body is stored over several ticks anyway.
    // Throws DbError.
    void testParsedAlarms(ParsedAlarms &parsed, const QString &sender);

    // Stores the parsed alarms of the message row msgBcc for the customer found by the sender,
    // and writes that customer into the message row when a line was parsed; returns how many
    // alarms were new. Runs inside the caller's transaction: a DbError of any statement (the
    // customer lookup, the duplicate test, the insert, the message row update) leaves the
    // statements so far to be rolled back with it.
    //
    // Other installations may store the same alarms from other mails at the same moment. On
    // PostgreSQL the body first locks the alarms of its customer until the end of the
    // transaction (one lock, whatever the body's length: the server's lock table is small), so
    // that of two installations that test for one alarm, the second tests only once the first
    // has committed or rolled back; on SQLite the transaction's write lock keeps every other
    // writer out. Waits for another installation's lock.
    int StoreAlarms(const QString &msgBcc, const QString &sender, const ParsedAlarms &parsed);

    // How far the storing of one body has come.
    struct StoreProgress {
        QString customerName;
        QString customerBcc;
        size_t nextAlarm = 0;
        int stored = 0;  // alarms that were new
    };
    // StoreAlarms in steps, all inside one transaction of the caller: BeginStore, StoreNextAlarms
    // until it returns true, FinishStore. BeginStore finds the customer and takes the lock on its
    // alarms; with wait false it returns false at once, having stored nothing, when another
    // installation holds that lock. StoreNextAlarms stores up to count more alarms and returns
    // whether all are stored. FinishStore writes the customer into the message row msgBcc.
    // Each throws DbError.
    bool BeginStore(const QString &sender, const ParsedAlarms &parsed, StoreProgress &progress, bool wait);
    bool StoreNextAlarms(const ParsedAlarms &parsed, StoreProgress &progress, qsizetype count);
    void FinishStore(const QString &msgBcc, const ParsedAlarms &parsed, const StoreProgress &progress);

    // Month from characters 1-2, day from 4-5, year from 7-10, whatever the separators are.
    // Empty if a part is not a whole number or the parts give no date of the years 1 to 9999.
    static std::optional<QDate> ParseAlarmDate(QStringView text);
    // Hours from characters 1-2, minutes from 4-5, seconds from 7-8; empty if not a time of day.
    static std::optional<QTime> ParseAlarmTime(QStringView text);

    // For each alarm, whether a stored alarm has its date and time of day, its name and position
    // and this customer key (exact comparisons), whatever the regional settings under which it
    // was stored. Throws DbError.
    std::vector<bool> AlarmsAlreadyStored(const QString &customerBcc, std::span<const ParsedAlarm> alarms) const;

    // Writes the customer into the first message row with that MsgBcc; nothing when there is none.
    // Throws DbError.
    void SetMessageCustomer(const QString &msgBcc, const QString &customerName, const QString &customerBcc);

    // Alarm lines skipped because their date or time did not convert, since construction.
    int skippedLines() const { return m_skippedLines; }

private:
    // Empty, logged and counted when the date or time does not convert.
    std::optional<ParsedAlarm> parseLine(const QString &line);
    // Whether the alarms from first on, count of them, were stored, from testParsedAlarms when its
    // results still hold, else from the duplicate test now.
    std::vector<bool> storedBefore(const ParsedAlarms &parsed, const QString &customerBcc, size_t first, size_t count);
    qint64 dataVersion() const;
    // PostgreSQL: the lock on the customer's alarms, until the transaction ends. False when
    // wait is false and another transaction holds it.
    bool lockCustomerAlarms(const QString &customerBcc, bool wait);
    // Inserts the alarms in their order. Throws DbError.
    void insertAlarms(const QString &customerName, const QString &customerBcc, const std::vector<const ParsedAlarm *> &alarms);
    // The same for a body whose texts hold a NUL character, which SQLite's JSON functions would
    // cut off there: each alarm tested and inserted with its values bound. Returns how many were
    // new. Throws DbError.
    int storeEachAlarm(const QString &customerName, const QString &customerBcc, std::span<const ParsedAlarm> alarms);

    QSqlDatabase m_db;
    const CustomerLookup &m_customers;
    UniqueRefGenerator &m_refs;
    int m_skippedLines = 0;
    // Kept prepared: preparing a statement took more time than running it.
    mutable Sql::ReusedStatement m_duplicateTest;
    // PostgreSQL only.
    Sql::ReusedStatement m_lockCustomer;
    Sql::ReusedStatement m_tryLockCustomer;
    Sql::ReusedStatement m_insertAlarms;
    mutable Sql::ReusedStatement m_dataVersion;  // SQLite only
    // For the bodies of storeEachAlarm.
    Sql::ReusedStatement m_duplicateTestOne;
    Sql::ReusedStatement m_insertAlarm;
    MessageTable::CustomerWriter m_customerWriter;
};
