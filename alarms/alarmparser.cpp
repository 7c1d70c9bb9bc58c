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
std::optional<int> numberAt(const QString &text, qsizetype first, qsizetype count)
{
    return wholeNumber(QStringView(text).mid(first - 1, count));
}

// The cut fields of one working line; a field whose closing TAB is missing stays empty.
struct AlarmFields {
    QString dateText;
    QString timeText;
    QString alarmName;
    QString alarmPos;
};

AlarmFields cutFields(const QString &workingLine)
{
    // Only the first four TABs delimit fields; later columns stay in AlarmMessage alone.
    AlarmFields fields;
    const std::array<QString *, 4> targets{&fields.dateText, &fields.timeText, &fields.alarmName, &fields.alarmPos};
    qsizetype fieldStart = 0;
    for (QString *target : targets) {
        const qsizetype tab = workingLine.indexOf(Tab, fieldStart);
        if (tab < 0)
            break;
        *target = Text::trimmed(workingLine.mid(fieldStart, tab - fieldStart));
        fieldStart = tab + 1;
    }
    return fields;
}

}  // namespace

// One alarm line (with the TAB appended) cut into its fields, and the date and time it gives.
struct AlarmParser::AlarmLine {
    QString workingLine;
    AlarmFields fields;
    QDate date;
    QTime time;
};

AlarmParser::AlarmParser(QSqlDatabase db, const CustomerLookup &customers, UniqueRefGenerator &refs)
    : m_db(std::move(db)), m_customers(customers), m_refs(refs),
      // Every row with the key counts, not only the first: alarm lists are resent whole, and
      // several alarms often share one second. Empty fields written by other programs read as "".
      // The date and time columns, not Alarm_DateTime, whose separators are those of the regional
      // settings of whichever installation stored the row. Served by ByAlarmDate.
      m_duplicateTest(m_db, QStringLiteral(
          R"(SELECT 1 FROM "eMailAlarmsTable" WHERE Alarm_Date = ? AND Alarm_Time = ? AND COALESCE(CustomerBcc, '') = ? )"
          R"(AND COALESCE(AlarmName, '') = ? AND COALESCE(AlarmPos, '') = ? LIMIT 1)")),
      // In the order of the array, which the caller sorts.
      m_lockKeys(m_db, QStringLiteral("SELECT pg_advisory_xact_lock(k) FROM unnest(CAST(? AS bigint[])) AS k")),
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
        QString line = text.mid(lineStart, at - lineStart);
        lineStart = at + 1;
        if (line.size() < ShortestAlarmLine || line.contains(HeaderMark))
            continue;
        lines.push_back(std::move(line));
    }
    // Characters after the last line end are not an alarm line.
    return lines;
}

bool AlarmParser::ProcessAlarmBody(const QString &msgBcc, const QString &sender, const QString &body)
{
    const QStringList lines = cutAlarmLines(body);
    StoreAlarmLines(msgBcc, sender, lines);
    return body.isEmpty() || !lines.isEmpty();
}

int AlarmParser::StoreAlarmLines(const QString &msgBcc, const QString &sender, const QStringList &lines)
{
    QString customerName = UnallocatedCustomer;
    QString customerBcc;
    m_customers.FindCustomerBySender(sender, customerName, customerBcc);
    if (lines.isEmpty())
        return 0;
    std::vector<AlarmLine> alarms;
    alarms.reserve(lines.size());
    for (const QString &line : lines) {
        if (std::optional<AlarmLine> alarm = parseLine(line))
            alarms.push_back(std::move(*alarm));
    }
    lockDuplicateKeys(customerBcc, alarms);
    int stored = 0;
    for (const AlarmLine &alarm : alarms)
        stored += StoreAlarmLine(customerName, customerBcc, alarm) ? 1 : 0;
    // Every line ties the message row to the same customer, so one write gives the row what a
    // write per line would.
    SetMessageCustomer(msgBcc, customerName, customerBcc);
    return stored;
}

std::optional<AlarmParser::AlarmLine> AlarmParser::parseLine(const QString &line)
{
    AlarmLine alarm;
    alarm.workingLine = line + Tab;
    alarm.fields = cutFields(alarm.workingLine);
    const std::optional<QDate> date = ParseAlarmDate(alarm.fields.dateText);
    const std::optional<QTime> time = ParseAlarmTime(alarm.fields.timeText);
    if (!date || !time) {
        ++m_skippedLines;
        qCWarning(lcAlarms).noquote() << "alarm line skipped, its date" << alarm.fields.dateText << "or time"
                                      << alarm.fields.timeText << "does not convert:" << Text::trimmed(line);
        return std::nullopt;
    }
    alarm.date = *date;
    alarm.time = *time;
    return alarm;
}

void AlarmParser::lockDuplicateKeys(const QString &customerBcc, const std::vector<AlarmLine> &alarms)
{
    // SQLite: the caller's immediate write transaction holds every other writer off.
    if (alarms.empty() || !Sql::isPostgres(m_db))
        return;
    std::vector<qint64> keys;
    keys.reserve(alarms.size());
    for (const AlarmLine &alarm : alarms) {
        const QStringList duplicateKey{QStringLiteral("alarm"), customerBcc, Sql::date(alarm.date).toString(),
                                       Sql::time(alarm.time).toString(), alarm.fields.alarmName, alarm.fields.alarmPos};
        keys.push_back(Sql::lockKey(duplicateKey.join(QChar(0x1F))));
    }
    // In one order for every body, so that two bodies with alarms in common never wait on each
    // other in a circle.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QStringList numbers;
    numbers.reserve(qsizetype(keys.size()));
    for (const qint64 key : keys)
        numbers.push_back(QString::number(key));
    m_lockKeys.exec({QString(u'{' + numbers.join(u',') + u'}')});
    m_lockKeys.finish();
}

bool AlarmParser::StoreAlarmLine(const QString &customerName, const QString &customerBcc, const AlarmLine &alarm)
{
    const AlarmFields &fields = alarm.fields;
    if (AlarmAlreadyStored(customerBcc, alarm.date, alarm.time, fields.alarmName, fields.alarmPos))
        return false;

    const int severity = ClassifyAlarm(fields.alarmName);
    const QString alarmBcc = m_refs.MakeUniqueRef(QString(), AlarmBccLength);
    m_insertAlarm.exec({NewStatusId, Sql::text(NewStatusText), Sql::text(alarmBcc), Sql::text(customerName),
                        Sql::text(customerBcc), Sql::text(alarm.workingLine), severity,
                        Sql::text(DateTexts::alarmDateTime(alarm.date, alarm.time)), Sql::date(alarm.date),
                        Sql::time(alarm.time), Sql::text(fields.alarmName), Sql::text(fields.alarmPos)});
    return true;
}

std::optional<QDate> AlarmParser::ParseAlarmDate(const QString &text)
{
    const std::optional<int> month = numberAt(text, 1, 2);
    const std::optional<int> day = numberAt(text, 4, 2);
    const std::optional<int> year = numberAt(text, 7, 4);
    if (!month || !day || !year || *year < 1 || *year > 9999 || !QDate::isValid(*year, *month, *day))
        return std::nullopt;
    return QDate(*year, *month, *day);
}

std::optional<QTime> AlarmParser::ParseAlarmTime(const QString &text)
{
    const std::optional<int> hours = numberAt(text, 1, 2);
    const std::optional<int> minutes = numberAt(text, 4, 2);
    const std::optional<int> seconds = numberAt(text, 7, 2);
    if (!hours || !minutes || !seconds || !QTime::isValid(*hours, *minutes, *seconds))
        return std::nullopt;
    return QTime(*hours, *minutes, *seconds);
}

bool AlarmParser::AlarmAlreadyStored(const QString &customerBcc, const QDate &date, const QTime &time,
                                     const QString &alarmName, const QString &alarmPos) const
{
    QSqlQuery &query = m_duplicateTest.exec(
        {Sql::date(date), Sql::time(time), Sql::text(customerBcc), Sql::text(alarmName), Sql::text(alarmPos)});
    const bool found = query.next();
    m_duplicateTest.finish();
    return found;
}

void AlarmParser::SetMessageCustomer(const QString &msgBcc, const QString &customerName, const QString &customerBcc)
{
    m_customerWriter.write(msgBcc, customerName, customerBcc);
}
