/*
 * Tests the alarm parser in two layers: plain tests convert single date and time texts, while the
 * AlarmParserTest cases send whole bodies through a database, once for each driver. SetUp() stores
 * one customer and one message row and builds a parser on that database. A test then calls
 * ProcessAlarmBody(), or parseLines() followed by StoreAlarms(), and reads the tables back with
 * alarms() and messageCustomer(). Alarms already in the table decide what the next body stores, so
 * loops over cases that store alarms empty the table or take a fresh database first.
 */
#include "alarms/alarmparser.h"

#include "mail/uniqueref.h"
#include "printers.h"
#include "recorders.h"
#include "store/customerlookup.h"
#include "store/datetexts.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSqlQuery>

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Holds the word POSITION, and a line with that word is dropped without being counted as skipped.
// So a body that starts with this header still expects a skip count of 0.
const QString Header = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\tLEVEL\r\n\t");
const QString RedAlarm = QStringLiteral("03/15/2024\t10:20:30\tRed Alarm\tSLOT 1");
const QString LowBattery = QStringLiteral("03/15/2024\t10:21:00\tLow Battery\tSYS");
// The fifth column is kept only in the stored message; it has no column of its own in the alarm
// table.
const QString CardOut = QStringLiteral("03/16/2024\t08:00:05\tCard Out\tSLOT 4\tMinor");

const QString KnownSender = QStringLiteral("Harbour PBX <pbx@harbour.example>");
const QString UnknownSender = QStringLiteral("Somebody <somebody@elsewhere.example>");
const QString CustomerName = QStringLiteral("Harbour Hotel");
const QString CustomerKey = QStringLiteral("CUST-0001");
const QString MsgBcc = QStringLiteral("4711-20260314-MSG");

// An alarm list as the telephone system sends it: header, then each line closed by CR LF TAB.
QString alarmList(const QStringList &lines)
{
    // The header comes first and brings its own CR LF TAB, so an empty list gives a body of the
    // header alone.
    QString body = Header;
    for (const QString &line : lines)
        body += line + QStringLiteral("\r\n\t");
    return body;
}

// ---- Date and time by character position -------------------------------------------------------

TEST(ParseAlarmDate, ReadsMonthDayYearByPosition)
{
    // The month is read from characters 0 and 1, the day from 3 and 4, the year from 6 to 9. In
    // "01020304" these are "01", "20" and "04", which gives 20 January of the year 4. A part may
    // have leading blanks or a plus sign, but a trailing blank or a separator inside it fails the
    // whole date.
    const std::pair<const char *, std::optional<QDate>> cases[] = {
        {"01/02/2024", QDate(2024, 1, 2)},
        {"12/31/1999", QDate(1999, 12, 31)},
        {"02/29/2024", QDate(2024, 2, 29)},
        {"01-02-2024", QDate(2024, 1, 2)},          // separators are not read
        {"01020304", QDate(4, 1, 20)},              // ... whatever stands in their places
        {"01/02/2024 10:20", QDate(2024, 1, 2)},    // after character 10 nothing is read
        {"01/02/24", QDate(24, 1, 2)},              // a short year is a year all the same
        {" 1/ 2/2024", QDate(2024, 1, 2)},          // leading blanks of a part
        {"+1/+2/2024", QDate(2024, 1, 2)},          // a sign
        {"01/02/ 999", QDate(999, 1, 2)},
        {"02/29/2023", std::nullopt},               // no such day
        {"13/01/2024", std::nullopt},
        {"00/10/2024", std::nullopt},
        {"01/00/2024", std::nullopt},
        {"15/03/2024", std::nullopt},               // day first with a day above 12
        {"-1/02/2024", std::nullopt},
        {"01/02/0000", std::nullopt},               // the years are 1 to 9999
        {"01/02/-001", std::nullopt},
        {"1/2/2024", std::nullopt},                 // "1/" is not a number
        {"01/02/20x4", std::nullopt},
        {"01/2 /2024", std::nullopt},               // "2 ": trailing blank
        {"01/02", std::nullopt},                    // no year
        {"01/02/", std::nullopt},
        {"+/02/2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(AlarmParser::ParseAlarmDate(QString::fromLatin1(text)), expected) << text;
}

TEST(ParseAlarmTime, ReadsHoursMinutesSecondsByPosition)
{
    // Hours stand at characters 0 and 1, minutes at 3 and 4, seconds at 6 and 7. " 9: 5: 0"
    // therefore converts, while "9:05:00" fails because its first two characters are "9:". All
    // three parts are required, and 24:00:00 is no time of day.
    const std::pair<const char *, std::optional<QTime>> cases[] = {
        {"00:00:00", QTime(0, 0, 0)},
        {"23:59:59", QTime(23, 59, 59)},
        {"12.30.45", QTime(12, 30, 45)},
        {"12:30:45.987", QTime(12, 30, 45)},  // nothing after character 8, no milliseconds
        {" 9: 5: 0", QTime(9, 5, 0)},
        {"24:00:00", std::nullopt},
        {"12:60:00", std::nullopt},
        {"12:00:60", std::nullopt},
        {"9:05:00", std::nullopt},
        {"12:30", std::nullopt},
        {"12:30:", std::nullopt},
        {"ab:cd:ef", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(AlarmParser::ParseAlarmTime(QString::fromLatin1(text)), expected) << text;
}

// ---- Bodies against a database -------------------------------------------------------------------

struct StoredAlarm {
    // The fields stand in the order of the SELECT in alarms(), which fills them by position. A new
    // column has to be put at the same place in both.
    int statusId;
    QString statusStr;
    QString alarmBcc;
    QString customerName;
    QString customerBcc;
    QString alarmMessage;
    int severity;
    // The text column, whose separators follow the regional settings; date and time below hold the
    // same moment in the typed columns.
    QString alarmDateTime;
    QDate date;
    QTime time;
    QString name;
    QString pos;
};

struct MessageCustomer {
    QString name;
    QString bcc;
    bool operator==(const MessageCustomer &) const = default;
};

// Googletest prints a compared value through this operator, so a failed EXPECT_EQ shows name and
// key instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const MessageCustomer &customer)
{
    return out << '"' << customer.name.toStdString() << "\" / \"" << customer.bcc.toStdString() << '"';
}

class AlarmParserTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip in the base SetUp() returns from that function only. Without this test the
        // derived SetUp() would go on to use a database that the skipped test may not have.
        if (IsSkipped())
            return;
        // AlarmID is in capitals while KnownSender writes its address in small letters. Each test
        // that expects CustomerName thus also depends on the lookup ignoring letter case and the
        // display name before the address.
        database->insert(QStringLiteral("Customer_Table"), {{"Customer_Name", CustomerName},
                                                            {"CustomerBcc", CustomerKey},
                                                            {"AlarmID", "PBX@HARBOUR.EXAMPLE"}});
        addMessage(MsgBcc);
        customers = std::make_unique<CustomerLookup>(database->db());
        // The parser is given the lookup by dereferencing the pointer, so the lookup has to be
        // created first.
        parser = std::make_unique<AlarmParser>(database->db(), *customers, refs);
    }

    // A message row as capture leaves it, with the customer capture found (or not).
    void addMessage(const QString &msgBcc, const QString &customerName = QStringLiteral("set by capture"))
    {
        // The customer values are markers that no lookup returns. A test that still finds "set by
        // capture" and "capture key" has shown that the parser did not write to the row.
        database->insert(QStringLiteral("eMailMsg_Table"), {{"MsgBcc", msgBcc},
                                                            {"Msg_Stage", 0},
                                                            {"CustomerName", customerName},
                                                            {"CustomerBcc", "capture key"}});
    }

    std::vector<StoredAlarm> alarms() const
    {
        QSqlQuery query(database->db());
        // The result is tested with EXPECT because the ASSERT macros need a function that returns
        // void. Ordering by AlarmNum gives the rows a fixed order, on which the tests rely when
        // they compare them by index.
        EXPECT_TRUE(query.exec(QStringLiteral(
            R"(SELECT StatusID, StatusStr, AlarmBcc, CustomerName, CustomerBcc, AlarmMessage, MinMarAlarm, )"
            R"(Alarm_DateTime, Alarm_Date, Alarm_Time, AlarmName, AlarmPos FROM "eMailAlarmsTable" ORDER BY AlarmNum)")));
        std::vector<StoredAlarm> rows;
        while (query.next()) {
            // Date and time go through the Sql helpers because one driver may return native values
            // and the other ISO text; both have to compare equal to the same QDate and QTime.
            rows.push_back({query.value(0).toInt(), query.value(1).toString(), query.value(2).toString(),
                            query.value(3).toString(), query.value(4).toString(), query.value(5).toString(),
                            query.value(6).toInt(), query.value(7).toString(), Sql::toDate(query.value(8)),
                            Sql::toTime(query.value(9)), query.value(10).toString(), query.value(11).toString()});
        }
        return rows;
    }

    MessageCustomer messageCustomer(const QString &msgBcc = MsgBcc) const
    {
        QSqlQuery query(database->db());
        query.prepare(QStringLiteral(
            R"(SELECT CustomerName, CustomerBcc FROM "eMailMsg_Table" WHERE MsgBcc = ? ORDER BY eMailNum LIMIT 1)"));
        // Several rows may share a MsgBcc; the query takes the one with the lowest eMailNum, the
        // same row that SetMessageCustomer() is expected to write.
        query.addBindValue(msgBcc);
        // A missing row fails the expectation as well as a failed query does. The values read
        // below are then empty strings, so the caller's comparison still runs.
        EXPECT_TRUE(query.exec() && query.next());
        return {query.value(0).toString(), query.value(1).toString()};
    }

    int alarmCount() const { return database->count(QStringLiteral("eMailAlarmsTable")); }

    // Members are built in the order they are declared and destroyed in reverse: the clock has to
    // stand before the generator that is built on it, and the parser goes before the lookup it was
    // given.
    ManualClock clock;
    UniqueRefGenerator refs{clock};
    std::unique_ptr<CustomerLookup> customers;
    std::unique_ptr<AlarmParser> parser;
};

// Holds only what differs from one body to the next. Status, customer and the start of the alarm
// key are the same for every row and are compared with constants in the test.
struct ExpectedAlarm {
    QDate date;
    QTime time;
    QString name;
    QString pos;
    int severity;
    QString message;
};

struct BodyCase {
    const char *what;
    QString body;
    // The value ProcessAlarmBody() returns. It is true as soon as a line was handed on for
    // conversion, even if that line then failed and nothing was stored.
    bool result;
    // Lines that were handed on but whose date or time did not convert. Header lines and lines too
    // short to be handed on do not count.
    int skipped;
    std::vector<ExpectedAlarm> stored;
};

TEST_P(AlarmParserTest, CutsBodiesIntoAlarmRows)
{
    const QDate mar15(2024, 3, 15);
    // The expected message is the line with its closing characters, not the trimmed fields put
    // together again.
    const ExpectedAlarm red{mar15, QTime(10, 20, 30), "Red Alarm", "SLOT 1", 1, RedAlarm + "\r\n\t"};
    const ExpectedAlarm low{mar15, QTime(10, 21, 0), "Low Battery", "SYS", 3, LowBattery + "\r\n\t"};
    // Month 13 makes the date fail. The line is used between two good ones to show that a bad line
    // costs only itself.
    const QString badDate = QStringLiteral("13/45/2024\t10:20:30\tCard Out\tSLOT 4");

    // A line ends at a LF followed by a TAB, or at a LF that ends the body. With CR LF but no TAB
    // between two lines, the text runs on to the next TAB, so the position becomes "SLOT 1", CR LF
    // and "03/15/2024". A rest without any LF is left out: RedAlarm before it is stored,
    // LowBattery is not. The shortest line handed on has 3 characters before its CR LF, so "abc"
    // counts as skipped and "ab" vanishes.
    const BodyCase cases[] = {
        {"header and two alarm lines", alarmList({RedAlarm, LowBattery}), true, 0, {red, low}},
        {"no header needed", RedAlarm + "\r\n\t", true, 0, {red}},
        {"no LF at all", RedAlarm + "\t" + LowBattery, false, 0, {}},
        {"last line closed by CR LF without TAB", Header + RedAlarm + "\r\n\t" + LowBattery + "\r\n", true, 0,
         {red, low}},
        {"last line without closing LF", Header + RedAlarm + "\r\n\t" + LowBattery, true, 0, {red}},
        {"LF alone closes a line", RedAlarm + "\n\t", true, 0,
         {{mar15, QTime(10, 20, 30), "Red Alarm", "SLOT 1", 1, RedAlarm + "\n\t"}}},
        {"CR LF without TAB does not end a line", RedAlarm + "\r\n" + LowBattery + "\r\n\t", true, 0,
         {{mar15, QTime(10, 20, 30), "Red Alarm", "SLOT 1\r\n03/15/2024", 1,
           RedAlarm + "\r\n" + LowBattery + "\r\n\t"}}},
        {"3 characters and CR LF are handed on, and fail to convert", Header + "abc\r\n\t", true, 1, {}},
        {"2 characters and CR LF are dropped", Header + "ab\r\n\t", false, 0, {}},
        {"two TABs after a LF end an empty line", Header + RedAlarm + "\r\n\t\t" + LowBattery + "\r\n\t", true, 0,
         {red, low}},
        {"only date and time", alarmList({"03/15/2024\t10:20:30"}), true, 0,
         {{mar15, QTime(10, 20, 30), "", "", 9, "03/15/2024\t10:20:30\r\n\t"}}},
        {"missing time column", alarmList({"03/15/2024"}), true, 1, {}},
        {"day first with a day above 12", alarmList({"15/03/2024\t10:20:30\tRed Alarm\tSLOT 1"}), true, 1, {}},
        {"01/02 is the 2nd of January", alarmList({"01/02/2024\t23:59:59\tTrunk Fault\tT1-2"}), true, 0,
         {{QDate(2024, 1, 2), QTime(23, 59, 59), "Trunk Fault", "T1-2", 0,
           "01/02/2024\t23:59:59\tTrunk Fault\tT1-2\r\n\t"}}},
        {"bad line in the middle", alarmList({RedAlarm, badDate, LowBattery}), true, 1, {red, low}},
        {"further columns only in the message", alarmList({RedAlarm + "\tMajor\ta\tb\tc\td"}), true, 0,
         {{mar15, QTime(10, 20, 30), "Red Alarm", "SLOT 1", 1, RedAlarm + "\tMajor\ta\tb\tc\td\r\n\t"}}},
        {"fields trimmed", alarmList({" 03/15/2024 \t 10:20:30\t  Red Alarm \t SLOT 1 "}), true, 0,
         {{mar15, QTime(10, 20, 30), "Red Alarm", "SLOT 1", 1, " 03/15/2024 \t 10:20:30\t  Red Alarm \t SLOT 1 \r\n\t"}}},
        {"POSITION anywhere drops the line, case-sensitive",
         alarmList({"03/16/2024\t08:00:05\tCard Out\tPOSITION 4", "03/16/2024\t08:00:05\tCard Out\tposition 4"}), true,
         0, {{QDate(2024, 3, 16), QTime(8, 0, 5), "Card Out", "position 4", 3,
              "03/16/2024\t08:00:05\tCard Out\tposition 4\r\n\t"}}},
    };

    // The date in the key comes from the test's clock, so the day on which the tests run has no
    // influence. Only this start of the key is compared.
    const QString keyStart = u'-' + DateTexts::keyDate(clock.now().date()) + u'-';
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Nearly all cases contain the same red alarm. Left in the table, it would be taken for a
        // resent one, and the next case would store nothing for it.
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        // The parser counts skipped lines over its whole life, and all cases share one parser, so
        // each case compares the difference.
        const int skippedBefore = parser->skippedLines();

        EXPECT_EQ(parser->ProcessAlarmBody(MsgBcc, KnownSender, c.body), c.result);
        EXPECT_EQ(parser->skippedLines() - skippedBefore, c.skipped);
        const std::vector<StoredAlarm> rows = alarms();
        // Has to stop the test on a mismatch, because the loop below uses the index of a row for
        // the expected list too.
        ASSERT_EQ(rows.size(), c.stored.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const StoredAlarm &row = rows[i];
            const ExpectedAlarm &expected = c.stored[i];
            EXPECT_EQ(row.statusId, 0);
            EXPECT_EQ(row.statusStr, "New");
            EXPECT_TRUE(row.alarmBcc.startsWith(keyStart)) << qPrintable(row.alarmBcc);
            EXPECT_EQ(row.customerName, CustomerName);
            EXPECT_EQ(row.customerBcc, CustomerKey);
            EXPECT_EQ(row.alarmMessage, expected.message);
            EXPECT_EQ(row.severity, expected.severity);
            // Both sides use the regional settings in force, so this holds on any machine. The
            // literal text is tested separately under fixed settings.
            EXPECT_EQ(row.alarmDateTime, DateTexts::alarmDateTime(expected.date, expected.time));
            EXPECT_EQ(row.date, expected.date);
            EXPECT_EQ(row.time, expected.time);
            EXPECT_EQ(row.name, expected.name);
            EXPECT_EQ(row.pos, expected.pos);
        }
    }
}

TEST_P(AlarmParserTest, AlarmDateTimeIsDayFirstWithTheRegionalSeparators)
{
    // The guard takes its copy of the default locale before the next line changes it, and puts it
    // back on every way out, also when an ASSERT returns early. Later tests in the process would
    // otherwise run with German separators.
    const auto restore = qScopeGuard([regional = QLocale()] { QLocale::setDefault(regional); });
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({"01/02/2024\t07:08:09\tRed Alarm\tSLOT 1"}));
    // The resent line must be found under the same text.
    parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({"01/02/2024\t07:08:09\tRed Alarm\tSLOT 1"}));

    const std::vector<StoredAlarm> rows = alarms();
    ASSERT_EQ(rows.size(), 1u);
    // The body gives the month first, so 01/02 is 2 January; the stored text puts the day first
    // and takes the dots from the German settings.
    EXPECT_EQ(rows[0].alarmDateTime, "02.01.2024 07:08:09");
}

// Installations under other regional settings share one table: the alarm that one of them
// stored is found by the other, although their Alarm_DateTime texts differ.
TEST_P(AlarmParserTest, AlarmStoredUnderOtherRegionalSettingsIsFound)
{
    const auto restore = qScopeGuard([regional = QLocale()] { QLocale::setDefault(regional); });
    const QString line = QStringLiteral("01/02/2024\t07:08:09\tRed Alarm\tSLOT 1");
    QLocale::setDefault(QLocale::c());
    parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({line}));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Under German settings the first line would have the text "02.01.2024 07:08:09", but it was
    // stored with slashes. It must therefore be recognised by something other than this text.
    // LowBattery is new and shows that the second body does store what is missing.
    parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({line, LowBattery}));

    const std::vector<StoredAlarm> rows = alarms();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].alarmDateTime, "02/01/2024 07:08:09");
    EXPECT_TRUE(rows[1].alarmDateTime.startsWith(QStringLiteral("15.03.2024"))) << qPrintable(rows[1].alarmDateTime);
}

TEST_P(AlarmParserTest, ResentAlarmListStoresNothingNew)
{
    // Alarms of one second that differ in name or position are separate alarms.
    const QStringList list = {RedAlarm, "03/15/2024\t10:20:30\tRed Alarm\tSLOT 2",
                              "03/15/2024\t10:20:30\tRed Alarm Rec\tSLOT 1", LowBattery};
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(list)));
    ASSERT_EQ(alarmCount(), 4);

    // A body whose alarms are all stored already still counts as processed, so the result stays
    // true.
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(list)));
    EXPECT_EQ(alarmCount(), 4);

    // The longer list is made from a copy, since the list itself is const. Of its five lines only
    // the last is new.
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(QStringList(list) << CardOut)));
    const std::vector<StoredAlarm> rows = alarms();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].name, "Card Out");
}

// A body is tested and stored as a whole: an alarm that the body lists twice is stored once, an
// alarm already stored is passed over wherever it stands, and the new ones keep the body's order.
TEST_P(AlarmParserTest, EachAlarmOfABodyIsStoredOnce)
{
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({LowBattery})));
    const QStringList lines = {
        RedAlarm,
        LowBattery,                                             // stored before
        RedAlarm + "\tMajor",                                   // the same alarm again
        " 03-15-2024\t10.20.30 \tRed Alarm\tSLOT 1 ",            // and again, otherwise written
        CardOut,
        "03/15/2024\t10:20:30\tRed Alarm\tSLOT 2",              // another position
        CardOut,
    };
    // Seven lines hold four different alarms: RedAlarm stands there three times in different
    // spellings and CardOut twice. Repeats are dropped while parsing, before the table is asked.
    // StoreAlarms() then passes over LowBattery, which the first body stored, and reports the 3
    // rows it wrote.
    ParsedAlarms parsed;
    parser->parseLines(parsed, lines, lines.size());
    EXPECT_EQ(parsed.linesParsed(), lines.size());
    EXPECT_EQ(parsed.alarms().size(), 4u);
    EXPECT_EQ(parser->StoreAlarms(MsgBcc, KnownSender, parsed), 3);

    std::vector<QString> stored;
    for (const StoredAlarm &row : alarms())
        stored.push_back(row.name + u'/' + row.pos);
    // LowBattery leads because it came with the earlier body; the other three follow in the order
    // of their first appearance.
    EXPECT_EQ(stored, (std::vector<QString>{"Low Battery/SYS", "Red Alarm/SLOT 1", "Card Out/SLOT 4", "Red Alarm/SLOT 2"}));
    // These lines have no line end, and the stored message has a TAB added to the line. The repeat
    // with the further column would have shown "Major" here.
    EXPECT_EQ(alarms()[1].alarmMessage, RedAlarm + "\t") << "the first of the repeated lines is stored";
}

// Names and positions with quotes, backslashes, control characters and characters beyond ASCII
// are stored exactly as cut, and found again when the list is resent.
TEST_P(AlarmParserTest, FieldsAreStoredExactlyWhateverTheirCharacters)
{
    // A CR inside a name is an ordinary character, since only a LF can end a line. The backslash
    // before u0041 is doubled, so the name holds those six characters and not the letter A.
    const QString names[] = {
        QStringLiteral("Card \"Out\""),
        QStringLiteral("C:\\pbx\\trunk \\u0041"),
        QStringView(u"St\u00f6rung \u2013 Kan\u00e4le \U0001F4DE").toString(),
        QStringLiteral("a") + QChar(0x01) + QStringLiteral("b") + QChar(0x1F) + QStringLiteral("c\rd"),
        QStringLiteral("{\"json\": [1, 2]}"),
    };
    QStringList lines;
    int second = 0;
    // Each name gets its own second, 01 to 05, so the five alarms differ in time as well. The
    // arg() calls run one after the other: a name containing a marker such as %1 would have it
    // replaced by the last call, so names added here must not contain one.
    for (const QString &name : names)
        lines << QStringLiteral("03/15/2024\t10:20:%1\t%2\tSLOT \"%3\"\\").arg(++second, 2, 10, QLatin1Char('0')).arg(name).arg(second);
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(lines)));
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(lines)));

    const std::vector<StoredAlarm> rows = alarms();
    ASSERT_EQ(rows.size(), std::size(names));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].name, names[i]);
        EXPECT_EQ(rows[i].pos, QStringLiteral("SLOT \"%1\"\\").arg(i + 1));
        EXPECT_EQ(rows[i].alarmMessage, lines[qsizetype(i)] + "\r\n\t");
        EXPECT_EQ(rows[i].time, QTime(10, 20, int(i) + 1));
    }
}

// A text with half a surrogate pair is no Unicode the drivers store as it stands: each stores a
// replacement for it. Such a body is stored all the same, once, and found again when resent.
TEST_P(AlarmParserTest, HalfASurrogatePairDoesNotFailTheBody)
{
    // The first line has a high half followed by a TAB, the second a low half at its very end and
    // no position column. The third holds a complete pair, which must come back unchanged.
    const QStringList lines = {
        QStringLiteral("03/15/2024\t10:20:01\tlone ") + QChar(0xD800) + QStringLiteral("\tSLOT 1"),
        QStringLiteral("03/15/2024\t10:20:02\tend ") + QChar(0xDC00),
        QStringLiteral("03/15/2024\t10:20:03\tpair ") + QChar(0xD83D) + QChar(0xDCDE) + QStringLiteral("\tSLOT 3"),
    };
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(lines)));
    // The stored name differs from the one in the body, because the driver replaced the lone half.
    // The count of 3 below shows that the duplicate test allows for this.
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(lines)));
    const std::vector<StoredAlarm> rows = alarms();
    ASSERT_EQ(rows.size(), 3u);
    // Only the part before the lone half is compared, since what replaces it depends on the
    // driver.
    EXPECT_TRUE(rows[0].name.startsWith(QStringLiteral("lone ")));
    EXPECT_EQ(rows[0].pos, QStringLiteral("SLOT 1"));
    EXPECT_EQ(rows[2].name, QStringLiteral("pair ") + QChar(0xD83D) + QChar(0xDCDE));
}

// A body that another program wrote into an SQLite table may hold NUL characters, which stay in
// the stored texts as in the body; the alarms are tested and stored as any others.
TEST_P(AlarmParserTest, NulCharactersStayInTheStoredTexts)
{
    if (GetParam() == TestDriver::PostgreSql)
        GTEST_SKIP() << "PostgreSQL text holds no NUL character";
    const QChar nul(u'\0');
    const QStringList lines = {RedAlarm, QStringLiteral("03/15/2024\t10:20:40\tRed") + nul + QStringLiteral("Alarm\tSL") + nul + QStringLiteral("OT") + nul,
                               LowBattery};
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({lines[0]})));
    // The first body stores one alarm, this one adds the other two, and the third adds none, which
    // makes the 3 rows expected below.
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(lines)));
    ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList(lines)));

    const std::vector<StoredAlarm> rows = alarms();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].name, QStringLiteral("Red") + nul + QStringLiteral("Alarm"));
    // Trimming takes off characters with codes 0 to 32, so the NUL at the end of the position goes
    // while the one between the letters stays.
    EXPECT_EQ(rows[1].pos, QStringLiteral("SL") + nul + QStringLiteral("OT")) << "trimmed as ever";
    EXPECT_EQ(rows[1].alarmMessage, lines[1] + "\r\n\t");
    EXPECT_EQ(rows[2].name, "Low Battery");
}

// Lines parsed a slice at a time give what they give parsed at once.
TEST_P(AlarmParserTest, LinesParsedInSlicesStoreTheSameAlarms)
{
    QStringList lines;
    for (int n = 0; n < 25; ++n)
        lines << QStringLiteral("03/15/2024\t11:%1:00\tRed Alarm\tSLOT %2\r\n").arg(n % 20, 2, 10, QLatin1Char('0')).arg(n % 20);
    lines.insert(7, QStringLiteral("13/15/2024\t11:00:00\tRed Alarm\tSLOT 1\r\n"));
    ParsedAlarms sliced;
    // The lines parsed so far grow to 3, 3, 13 and 26: a slice of 0 does nothing, and one of 100
    // stops at the end of the list. The repeated alarms fall into the last slice and their first
    // copies into the first two that parse anything, so repeats must be found across slices.
    for (const qsizetype slice : {3, 0, 10, 100})
        parser->parseLines(sliced, lines, slice);
    ParsedAlarms whole;
    parser->parseLines(whole, lines, lines.size());
    EXPECT_EQ(sliced.linesParsed(), lines.size());
    ASSERT_EQ(sliced.alarms().size(), 20u);
    ASSERT_EQ(whole.alarms().size(), 20u);
    for (size_t i = 0; i < whole.alarms().size(); ++i)
        EXPECT_EQ(sliced.alarms()[i].workingLine, whole.alarms()[i].workingLine);
    // The line with month 13 is counted once for the sliced run and once for the whole one.
    EXPECT_EQ(parser->skippedLines(), 2);
    EXPECT_EQ(parser->StoreAlarms(MsgBcc, KnownSender, sliced), 20);
}

TEST_P(AlarmParserTest, DuplicateTestComparesCustomerNameAndPosition)
{
    struct Resend {
        const char *what;
        QString sender;
        QString line;
        // Whether the line counts as a new alarm next to the stored RedAlarm, which makes 2 rows
        // instead of 1.
        bool storedAgain;
    };
    const Resend cases[] = {
        {"same alarm", KnownSender, RedAlarm, false},
        {"same alarm, other further columns", KnownSender, RedAlarm + "\tMajor", false},
        {"same alarm, blanks around the fields", KnownSender, " 03/15/2024\t10:20:30 \t Red Alarm\tSLOT 1 ", false},
        {"same alarm, other separators", KnownSender, "03-15-2024\t10.20.30\tRed Alarm\tSLOT 1", false},
        {"other second", KnownSender, "03/15/2024\t10:20:31\tRed Alarm\tSLOT 1", true},
        {"other day", KnownSender, "03/16/2024\t10:20:30\tRed Alarm\tSLOT 1", true},
        {"other name", KnownSender, "03/15/2024\t10:20:30\tRed Alarm Rec\tSLOT 1", true},
        {"name in other letter case", KnownSender, "03/15/2024\t10:20:30\tred alarm\tSLOT 1", true},
        {"other position", KnownSender, "03/15/2024\t10:20:30\tRed Alarm\tSLOT 2", true},
        {"other customer", UnknownSender, RedAlarm, true},
    };
    for (const Resend &c : cases) {
        SCOPED_TRACE(c.what);
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        // The first body always comes from the known sender, so in the last case only the customer
        // differs, and that alone must make a second row.
        ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({RedAlarm})));
        ASSERT_TRUE(parser->ProcessAlarmBody(MsgBcc, c.sender, alarmList({c.line})));
        EXPECT_EQ(alarmCount(), c.storedAgain ? 2 : 1);
    }
}

TEST_P(AlarmParserTest, AlarmsAndMessageGetTheSendersCustomer)
{
    struct SenderCase {
        const char *what;
        QString sender;
        MessageCustomer expected;
    };
    const SenderCase cases[] = {
        {"known sender", KnownSender, {CustomerName, CustomerKey}},
        {"unknown sender", UnknownSender, {"UNALLOCATED CUSTOMER", ""}},
        {"empty sender", "", {"UNALLOCATED CUSTOMER", ""}},
    };
    int message = 0;
    for (const SenderCase &c : cases) {
        SCOPED_TRACE(c.what);
        database->exec(QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
        // Each case gets a message row of its own. The row from SetUp() is then never the one
        // addressed and can show that the update keeps to its key.
        const QString msgBcc = QStringLiteral("MSG-%1").arg(++message);
        addMessage(msgBcc);

        ASSERT_TRUE(parser->ProcessAlarmBody(msgBcc, c.sender, alarmList({RedAlarm, LowBattery})));
        EXPECT_EQ(messageCustomer(msgBcc), c.expected);
        EXPECT_EQ(messageCustomer(), (MessageCustomer{"set by capture", "capture key"}));  // other rows untouched
        for (const StoredAlarm &row : alarms())
            EXPECT_EQ((MessageCustomer{row.customerName, row.customerBcc}), c.expected);
    }
}

TEST_P(AlarmParserTest, BodyWithoutStoredLineLeavesTheMessageAlone)
{
    // An empty body has nothing to do and counts as done, while a text in which no line is found
    // to hand on gives false.
    const std::pair<const char *, bool> cases[] = {
        {"", true},
        {"DATE\tTIME\tALARM NAME\tPOSITION\r\n\t", false},
        {"plain text without alarm lines", false},
    };
    for (const auto &[body, result] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(parser->ProcessAlarmBody(MsgBcc, UnknownSender, QString::fromLatin1(body)), result);
        // The unknown sender would have put "UNALLOCATED CUSTOMER" here, so the markers show that
        // the message was not updated.
        EXPECT_EQ(messageCustomer(), (MessageCustomer{"set by capture", "capture key"}));
        EXPECT_EQ(alarmCount(), 0);
    }
}

TEST_P(AlarmParserTest, SetMessageCustomerWritesOnlyTheFirstRowOfTheKey)
{
    // A second row under the same key, with a name of its own so that the two can be told apart.
    addMessage(MsgBcc, QStringLiteral("second row"));
    parser->SetMessageCustomer(MsgBcc, CustomerName, CustomerKey);
    // A key without a row must pass without an exception and change nothing, which the comparison
    // of all rows below covers.
    parser->SetMessageCustomer(QStringLiteral("no such message"), CustomerName, CustomerKey);

    QSqlQuery query(database->db());
    ASSERT_TRUE(query.exec(QStringLiteral(R"(SELECT CustomerName, CustomerBcc FROM "eMailMsg_Table" ORDER BY eMailNum)")));
    std::vector<MessageCustomer> rows;
    while (query.next())
        rows.push_back({query.value(0).toString(), query.value(1).toString()});
    EXPECT_EQ(rows, (std::vector<MessageCustomer>{{CustomerName, CustomerKey}, {"second row", "capture key"}}));
}

// The database refusing one row fails the body, so that the caller's transaction stores none of
// it and the body is done again, whole.
TEST_P(AlarmParserTest, RefusedInsertFailsTheBody)
{
    // The refused alarm stands second of three, so one good line comes before it and one after.
    // Neither may be left in the table.
    database->refuseWrites(QStringLiteral("eMailAlarmsTable"), QStringLiteral("NEW.AlarmName = 'Card Out'"),
                           QStringLiteral("refused"));
    {
        // The unit is never committed, so leaving the block rolls it back. That has to happen
        // before the tables are read: PostgreSQL refuses further statements in a transaction after
        // an error.
        Sql::Transaction unit(database->db());
        EXPECT_THROW(parser->ProcessAlarmBody(MsgBcc, KnownSender, alarmList({RedAlarm, CardOut, LowBattery})), DbError);
    }
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(messageCustomer(), (MessageCustomer{"set by capture", "capture key"})) << "the message row is as it was";
}

// Failures of the lookup, the duplicate test and the message update end the body; the lines
// before are the caller's to roll back.
TEST_P(AlarmParserTest, DatabaseErrorsEndTheBody)
{
    struct Missing {
        const char *table;
        std::optional<int> alarmsStored;  // none when the alarm table itself is missing
    };
    // The counts show the order of work: the customer is looked up before any alarm is written,
    // and the message row is updated after both alarms. No transaction is open here, so those 2
    // rows stay.
    const Missing cases[] = {
        {"Customer_Table", 0},
        {"eMailAlarmsTable", std::nullopt},
        {"eMailMsg_Table", 2},
    };
    for (const Missing &c : cases) {
        SCOPED_TRACE(c.table);
        // Each case drops a table, so it gets a database of its own, with a lookup and a parser on
        // it; the fixture's database stays whole.
        auto fresh = TestDatabase::create(GetParam());
        CustomerLookup lookup(fresh->db());
        AlarmParser failing(fresh->db(), lookup, refs);
        fresh->dropTable(QString::fromLatin1(c.table));

        EXPECT_THROW(failing.ProcessAlarmBody(MsgBcc, KnownSender, alarmList({RedAlarm, LowBattery})), DbError);
        // With the alarm table dropped there is nothing to count, and the exception is all that is
        // tested.
        if (c.alarmsStored) {
            EXPECT_EQ(fresh->count(QStringLiteral("eMailAlarmsTable")), *c.alarmsStored);
        }
    }
}

// The TEST_P cases run only through this line, once for each driver that AllDrivers() gives; the
// date and time tests above need no database and run once.
INSTANTIATE_TEST_SUITE_P(Drivers, AlarmParserTest, AllDrivers(), DriverName);

}  // namespace
