#include "alarms/alarmparser.h"

#include "alarms/alarmseverity.h"
#include "alarms/logging.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/datetexts.h"
#include "store/messagetable.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr QChar Tab = u'\t';
constexpr QChar Lf = u'\n';
constexpr qsizetype ShortestAlarmLine = 5;  // line-break characters count
constexpr int AlarmBccLength = 50;
constexpr int NewStatusId = 0;
const QString NewStatusText = QStringLiteral("New");
const QString HeaderMark = QStringLiteral("POSITION");

// A decimal whole number with optional leading blanks and sign, nothing else.
std::optional<int> wholeNumber(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at] == u' ')
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    int value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < u'0' || text[at] > u'9')
            return std::nullopt;
        value = value * 10 + (text[at].unicode() - u'0');  // at most four digits are ever read
    }
    return negative ? -value : value;
}

// The characters from 1-based position first, count of them, as far as the text reaches.
std::optional<int> numberAt(QStringView text, qsizetype first, qsizetype count)
{
    return wholeNumber(text.mid(first - 1, count));
}

// The first four fields of a working line, trimmed; a field whose closing TAB is missing stays
// empty. Later columns stay in AlarmMessage alone.
std::array<QStringView, 4> cutFields(QStringView workingLine)
{
    std::array<QStringView, 4> fields;
    qsizetype fieldStart = 0;
    for (QStringView &field : fields) {
        const qsizetype tab = workingLine.indexOf(Tab, fieldStart);
        if (tab < 0)
            break;
        field = Text::trimmedView(workingLine.sliced(fieldStart, tab - fieldStart));
        fieldStart = tab + 1;
    }
    return fields;
}

// Appends the text as a JSON string. Half a surrogate pair, which is no Unicode, becomes the
// replacement character: SQLite would take the character after it for the other half, which
// could be the closing quote.
void appendJsonString(QString &json, QStringView text)
{
    static constexpr char16_t Hex[] = u"0123456789abcdef";
    json += u'"';
    qsizetype plainFrom = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            ++at;
            continue;
        }
        json += text.sliced(plainFrom, at - plainFrom);
        plainFrom = at + 1;
        if (QChar::isSurrogate(c)) {
            json += QChar(QChar::ReplacementCharacter);
        } else if (c == u'"' || c == u'\\') {
            json += u'\\';
            json += QChar(c);
        } else {
            const QChar escape[6] = {u'\\', u'u', u'0', u'0', QChar(Hex[c >> 4]), QChar(Hex[c & 15])};
            json += QStringView(escape, 6);
        }
    }
    json += text.sliced(plainFrom);
    json += u'"';
}

// Both drivers read the JSON array of a body's alarms, each alarm an array of its values, as
// rows: c.value ->> 0 is the first value of an alarm. PostgreSQL parses jsonb once, json at every
// value taken from it.
QString alarmRows(const QSqlDatabase &db)
{
    return Sql::isPostgres(db) ? QStringLiteral("jsonb_array_elements(CAST(? AS jsonb)) WITH ORDINALITY AS c (value, n)")
                               : QStringLiteral("json_each(?) AS c");
}

QString alarmRowOrder(const QSqlDatabase &db)
{
    return Sql::isPostgres(db) ? QStringLiteral("c.n") : QStringLiteral("c.key");
}

// A value of such a row as a column of the given PostgreSQL type; SQLite takes the text as it is.
QString rowValue(const QSqlDatabase &db, int index, const char *type)
{
    const QString value = QStringLiteral("c.value ->> %1").arg(index);
    return Sql::isPostgres(db) && type ? QStringLiteral("CAST(%1 AS %2)").arg(value, QLatin1String(type)) : value;
}

// A bound value of the given PostgreSQL type (unknown there when it is not a column's value).
QString parameter(const QSqlDatabase &db, const char *type)
{
    return Sql::isPostgres(db) ? QStringLiteral("CAST(? AS %1)").arg(QLatin1String(type)) : QStringLiteral("?");
}

// Every stored row with the key counts, not only the first: alarm lists are resent whole, and
// several alarms often share one second. Empty fields written by other programs read as "".
// The date and time columns, not Alarm_DateTime, whose separators are those of the regional
// settings of whichever installation stored the row. Served by ByAlarmDate: a subquery of its own
// for every alarm, which PostgreSQL cannot turn into a join (as it would an EXISTS) that reads
// the whole table for a body of many alarms. Yields the 0-based positions of the stored alarms.
QString duplicateTestStatement(const QSqlDatabase &db)
{
    return QStringLiteral(R"(SELECT %1 FROM %2 WHERE (SELECT 1 FROM "eMailAlarmsTable" AS a )"
                          R"(WHERE a.Alarm_Date = %3 AND a.Alarm_Time = %4 AND COALESCE(a.CustomerBcc, '') = %5 )"
                          R"(AND COALESCE(a.AlarmName, '') = %6 AND COALESCE(a.AlarmPos, '') = %7 LIMIT 1) IS NOT NULL)")
        .arg(Sql::isPostgres(db) ? QStringLiteral("c.n - 1") : QStringLiteral("c.key"), alarmRows(db),
             rowValue(db, 0, "date"), rowValue(db, 1, "time"), parameter(db, "text"), rowValue(db, 2, nullptr),
             rowValue(db, 3, nullptr));
}

// The values common to the body's rows are bound once, the others come with each alarm.
QString insertStatement(const QSqlDatabase &db)
{
    return QStringLiteral(R"(INSERT INTO "eMailAlarmsTable" (StatusID, StatusStr, AlarmBcc, CustomerName, CustomerBcc, )"
                          R"(AlarmMessage, MinMarAlarm, Alarm_DateTime, Alarm_Date, Alarm_Time, AlarmName, AlarmPos) )"
                          R"(SELECT %1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12 FROM %13 ORDER BY %14)")
        .arg(parameter(db, "integer"), parameter(db, "text"), rowValue(db, 0, nullptr), parameter(db, "text"),
             parameter(db, "text"), rowValue(db, 1, nullptr), rowValue(db, 2, "integer"), rowValue(db, 3, nullptr),
             rowValue(db, 4, "date"))
        .arg(rowValue(db, 5, "time"), rowValue(db, 6, nullptr), rowValue(db, 7, nullptr), alarmRows(db),
             alarmRowOrder(db));
}

}  // namespace

AlarmParser::AlarmParser(QSqlDatabase db, const CustomerLookup &customers, UniqueRefGenerator &refs)
    : m_db(std::move(db)), m_customers(customers), m_refs(refs),
      m_duplicateTest(m_db, duplicateTestStatement(m_db)),
      m_lockCustomer(m_db, QStringLiteral("SELECT pg_advisory_xact_lock(?)")),
      m_tryLockCustomer(m_db, QStringLiteral("SELECT pg_try_advisory_xact_lock(?)")),
      m_insertAlarms(m_db, insertStatement(m_db)),
      m_dataVersion(m_db, QStringLiteral("PRAGMA data_version")),
      m_duplicateTestOne(m_db, QStringLiteral(
          R"(SELECT 1 FROM "eMailAlarmsTable" WHERE Alarm_Date = ? AND Alarm_Time = ? AND COALESCE(CustomerBcc, '') = ? )"
          R"(AND COALESCE(AlarmName, '') = ? AND COALESCE(AlarmPos, '') = ? LIMIT 1)")),
      m_insertAlarm(m_db, QStringLiteral(
          R"(INSERT INTO "eMailAlarmsTable" (StatusID, StatusStr, AlarmBcc, CustomerName, CustomerBcc, )"
          R"(AlarmMessage, MinMarAlarm, Alarm_DateTime, Alarm_Date, Alarm_Time, AlarmName, AlarmPos) )"
          R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))")),
      m_customerWriter(m_db)
{
}

QStringList AlarmParser::cutAlarmLines(const QString &body)
{
    QStringList lines;
    if (body.isEmpty())
        return lines;
    // The closing TAB lets a last line that ends with a LF end like the others.
    const QString text = body.endsWith(Tab) ? body : body + Tab;

    // A line runs from its start up to a TAB that directly follows a LF. That TAB belongs to no
    // line and does not become the previous character, so a second TAB after it ends an empty line.
    bool previousIsLf = false;
    qsizetype lineStart = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c != Tab || !previousIsLf) {
            previousIsLf = c == Lf;
            continue;
        }
        const QStringView line = QStringView(text).sliced(lineStart, at - lineStart);
        lineStart = at + 1;
        if (line.size() < ShortestAlarmLine || line.contains(HeaderMark))
            continue;
        lines.push_back(line.toString());
    }
    // Characters after the last line end are not an alarm line.
    return lines;
}

bool AlarmParser::ProcessAlarmBody(const QString &msgBcc, const QString &sender, const QString &body)
{
    const QStringList lines = cutAlarmLines(body);
    ParsedAlarms parsed;
    parseLines(parsed, lines, lines.size());
    StoreAlarms(msgBcc, sender, parsed);
    return body.isEmpty() || !lines.isEmpty();
}

void AlarmParser::parseLines(ParsedAlarms &parsed, const QStringList &lines, qsizetype count)
{
    const QChar dateSeparator = DateTexts::dateSeparator();
    const QChar timeSeparator = DateTexts::timeSeparator();
    const qsizetype end = std::min(lines.size(), parsed.m_linesParsed + std::max<qsizetype>(count, 0));
    for (qsizetype at = parsed.m_linesParsed; at < end; ++at) {
        std::optional<ParsedAlarm> alarm = parseLine(lines.at(at));
        if (!alarm)
            continue;
        // Name and position hold no TAB, so the key tells every alarm apart.
        QString key = alarm->dateText + Tab + alarm->timeText + Tab + alarm->alarmName + Tab + alarm->alarmPos;
        if (parsed.m_keys.contains(key))
            continue;
        parsed.m_keys.insert(std::move(key));

        QString &test = alarm->testValues;
        test += u'[';
        for (const QString *value : {&alarm->dateText, &alarm->timeText, &alarm->alarmName, &alarm->alarmPos}) {
            appendJsonString(test, *value);
            test += u',';
        }
        test.back() = u']';

        QString &values = alarm->insertValues;
        values.reserve(alarm->workingLine.size() + 96);
        values += u',';
        appendJsonString(values, alarm->workingLine);
        values += u',' + QString::number(ClassifyAlarm(alarm->alarmName)) + u',';
        appendJsonString(values, DateTexts::alarmDateTime(alarm->date, alarm->time, dateSeparator, timeSeparator));
        for (const QString *value : {&alarm->dateText, &alarm->timeText, &alarm->alarmName, &alarm->alarmPos}) {
            values += u',';
            appendJsonString(values, *value);
        }
        values += u']';
        parsed.m_alarms.push_back(std::move(*alarm));
    }
    parsed.m_linesParsed = end;
}

int AlarmParser::StoreAlarms(const QString &msgBcc, const QString &sender, const ParsedAlarms &parsed)
{
    StoreProgress progress;
    BeginStore(sender, parsed, progress, true);
    StoreNextAlarms(parsed, progress, qsizetype(parsed.alarms().size()));
    FinishStore(msgBcc, parsed, progress);
    return progress.stored;
}

bool AlarmParser::BeginStore(const QString &sender, const ParsedAlarms &parsed, StoreProgress &progress, bool wait)
{
    progress = StoreProgress{UnallocatedCustomer, QString()};
    m_customers.FindCustomerBySender(sender, progress.customerName, progress.customerBcc);
    return parsed.alarms().empty() || lockCustomerAlarms(progress.customerBcc, wait);
}

bool AlarmParser::StoreNextAlarms(const ParsedAlarms &parsed, StoreProgress &progress, qsizetype count)
{
    const std::vector<ParsedAlarm> &all = parsed.alarms();
    const size_t from = std::min(progress.nextAlarm, all.size());
    const std::span<const ParsedAlarm> alarms =
        std::span(all).subspan(from, std::min(all.size() - from, size_t(std::max<qsizetype>(count, 0))));
    // Name and position are parts of the working line.
    const bool holdsNul = std::any_of(alarms.begin(), alarms.end(), [](const ParsedAlarm &alarm) {
        return alarm.workingLine.contains(QChar(u'\0'));
    });
    if (holdsNul && !Sql::isPostgres(m_db)) {
        progress.stored += storeEachAlarm(progress.customerName, progress.customerBcc, alarms);
    } else if (!alarms.empty()) {
        const std::vector<bool> storedBefore = this->storedBefore(parsed, progress.customerBcc, from, alarms.size());
        std::vector<const ParsedAlarm *> fresh;
        fresh.reserve(alarms.size());
        for (size_t at = 0; at < alarms.size(); ++at) {
            if (!storedBefore[at])
                fresh.push_back(&alarms[at]);
        }
        insertAlarms(progress.customerName, progress.customerBcc, fresh);
        progress.stored += int(fresh.size());
    }
    progress.nextAlarm = from + alarms.size();
    return progress.nextAlarm == all.size();
}

void AlarmParser::testParsedAlarms(ParsedAlarms &parsed, const QString &sender)
{
    if (Sql::isPostgres(m_db) || parsed.m_storedBefore.size() == parsed.m_alarms.size())
        return;
    if (parsed.m_storedBefore.empty()) {
        // Read before the first test: a commit of another connection after it changes the version.
        parsed.m_testedDataVersion = dataVersion();
        parsed.m_testedReopenCount = Sql::reopenCount(m_db);
        QString customerName;
        parsed.m_testedCustomerBcc.clear();
        m_customers.FindCustomerBySender(sender, customerName, parsed.m_testedCustomerBcc);
    }
    const std::vector<bool> stored = AlarmsAlreadyStored(
        parsed.m_testedCustomerBcc, std::span(parsed.m_alarms).subspan(parsed.m_storedBefore.size()));
    parsed.m_storedBefore.insert(parsed.m_storedBefore.end(), stored.begin(), stored.end());
}

std::vector<bool> AlarmParser::storedBefore(const ParsedAlarms &parsed, const QString &customerBcc, size_t first,
                                            size_t count)
{
    const bool testedWhileParsed = parsed.m_storedBefore.size() >= first + count && count > 0
        && parsed.m_testedCustomerBcc == customerBcc && parsed.m_testedDataVersion >= 0
        && Sql::reopenCount(m_db) == parsed.m_testedReopenCount && dataVersion() == parsed.m_testedDataVersion;
    if (testedWhileParsed) {
        const auto from = parsed.m_storedBefore.begin() + qsizetype(first);
        return std::vector<bool>(from, from + qsizetype(count));
    }
    return AlarmsAlreadyStored(customerBcc, std::span(parsed.m_alarms).subspan(first, count));
}

qint64 AlarmParser::dataVersion() const
{
    QSqlQuery &query = m_dataVersion.exec({});
    const qint64 version = query.next() ? query.value(0).toLongLong() : -1;
    m_dataVersion.finish();
    return version;
}

void AlarmParser::FinishStore(const QString &msgBcc, const ParsedAlarms &parsed, const StoreProgress &progress)
{
    // Every line ties the message row to the same customer, so one write gives the row what a
    // write per line would.
    if (parsed.linesParsed() > 0)
        SetMessageCustomer(msgBcc, progress.customerName, progress.customerBcc);
}

int AlarmParser::storeEachAlarm(const QString &customerName, const QString &customerBcc,
                                std::span<const ParsedAlarm> alarms)
{
    int stored = 0;
    for (const ParsedAlarm &alarm : alarms) {
        QSqlQuery &test = m_duplicateTestOne.exec({alarm.dateText, alarm.timeText, Sql::text(customerBcc),
                                                   Sql::text(alarm.alarmName), Sql::text(alarm.alarmPos)});
        const bool found = test.next();
        m_duplicateTestOne.finish();
        if (found)
            continue;
        m_insertAlarm.exec({NewStatusId, Sql::text(NewStatusText), m_refs.MakeUniqueRef(QString(), AlarmBccLength),
                            Sql::text(customerName), Sql::text(customerBcc), alarm.workingLine,
                            ClassifyAlarm(alarm.alarmName), DateTexts::alarmDateTime(alarm.date, alarm.time),
                            alarm.dateText, alarm.timeText, Sql::text(alarm.alarmName), Sql::text(alarm.alarmPos)});
        ++stored;
    }
    return stored;
}

std::optional<ParsedAlarm> AlarmParser::parseLine(const QString &line)
{
    ParsedAlarm alarm;
    alarm.workingLine = line + Tab;
    const auto [dateText, timeText, alarmName, alarmPos] = cutFields(alarm.workingLine);
    const std::optional<QDate> date = ParseAlarmDate(dateText);
    const std::optional<QTime> time = ParseAlarmTime(timeText);
    if (!date || !time) {
        ++m_skippedLines;
        qCWarning(lcAlarms).noquote() << "alarm line skipped, its date" << dateText.toString() << "or time"
                                      << timeText.toString() << "does not convert:" << Text::trimmed(line);
        return std::nullopt;
    }
    alarm.alarmName = alarmName.toString();
    alarm.alarmPos = alarmPos.toString();
    alarm.date = *date;
    alarm.time = *time;
    alarm.dateText = Sql::dateText(*date);
    alarm.timeText = Sql::timeText(*time);
    return alarm;
}

bool AlarmParser::lockCustomerAlarms(const QString &customerBcc, bool wait)
{
    // SQLite: the caller's immediate write transaction holds every other writer off.
    if (!Sql::isPostgres(m_db))
        return true;
    // The duplicate test compares alarms of one customer only, so a lock per customer keeps two
    // tests of one alarm apart. One lock, and one order of taking it: two bodies cannot wait on
    // each other in a circle.
    const qint64 key = Sql::lockKey(QStringLiteral("customer alarms") + QChar(0x1F) + customerBcc);
    Sql::ReusedStatement &lock = wait ? m_lockCustomer : m_tryLockCustomer;
    QSqlQuery &taken = lock.exec({key});
    const bool held = wait || (taken.next() && taken.value(0).toBool());
    lock.finish();
    return held;
}

std::vector<bool> AlarmParser::AlarmsAlreadyStored(const QString &customerBcc, std::span<const ParsedAlarm> alarms) const
{
    std::vector<bool> stored(alarms.size(), false);
    if (stored.empty())
        return stored;
    QString testRows;
    qsizetype length = 2;
    for (const ParsedAlarm &alarm : alarms)
        length += alarm.testValues.size() + 1;
    testRows.reserve(length);
    testRows += u'[';
    for (const ParsedAlarm &alarm : alarms) {
        testRows += alarm.testValues;
        testRows += u',';
    }
    testRows.back() = u']';
    QSqlQuery &query = m_duplicateTest.exec({testRows, Sql::text(customerBcc)});
    while (query.next()) {
        const qsizetype at = query.value(0).toLongLong();
        if (at >= 0 && at < qsizetype(stored.size()))
            stored[size_t(at)] = true;
    }
    m_duplicateTest.finish();
    return stored;
}

void AlarmParser::insertAlarms(const QString &customerName, const QString &customerBcc,
                               const std::vector<const ParsedAlarm *> &alarms)
{
    if (alarms.empty())
        return;
    const QStringList alarmBccs = m_refs.MakeUniqueRefs(QString(), AlarmBccLength, qsizetype(alarms.size()));
    QString json;
    json.reserve(qsizetype(alarms.size()) * 160);
    json += u'[';
    for (size_t at = 0; at < alarms.size(); ++at) {
        json += u'[';
        appendJsonString(json, alarmBccs.at(qsizetype(at)));
        json += alarms[at]->insertValues;
        json += u',';
    }
    json.back() = u']';
    m_insertAlarms.exec({NewStatusId, Sql::text(NewStatusText), Sql::text(customerName), Sql::text(customerBcc), json});
}

std::optional<QDate> AlarmParser::ParseAlarmDate(QStringView text)
{
    const std::optional<int> month = numberAt(text, 1, 2);
    const std::optional<int> day = numberAt(text, 4, 2);
    const std::optional<int> year = numberAt(text, 7, 4);
    if (!month || !day || !year || *year < 1 || *year > 9999 || !QDate::isValid(*year, *month, *day))
        return std::nullopt;
    return QDate(*year, *month, *day);
}

std::optional<QTime> AlarmParser::ParseAlarmTime(QStringView text)
{
    const std::optional<int> hours = numberAt(text, 1, 2);
    const std::optional<int> minutes = numberAt(text, 4, 2);
    const std::optional<int> seconds = numberAt(text, 7, 2);
    if (!hours || !minutes || !seconds || !QTime::isValid(*hours, *minutes, *seconds))
        return std::nullopt;
    return QTime(*hours, *minutes, *seconds);
}

void AlarmParser::SetMessageCustomer(const QString &msgBcc, const QString &customerName, const QString &customerBcc)
{
    m_customerWriter.write(msgBcc, customerName, customerBcc);
}
