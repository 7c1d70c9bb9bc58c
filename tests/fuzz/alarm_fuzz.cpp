// Random alarm mail bodies through the parser, against an in-memory SQLite database with the
// project's schema. Besides crashes it checks what every stored row must satisfy.
#include "alarms/alarmparser.h"
#include "alarms/alarmseverity.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/datetexts.h"
#include "store/services.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"
#include "testdatabase.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlQuery>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString MsgBcc = QStringLiteral("4711-20260314-1");
const QString Sender = QStringLiteral("Harbour PBX <pbx@harbour.example>");

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 3, 14), QTime(9, 30)); }
};

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "alarm_fuzz: %s %s\n", what, qPrintable(detail));
    std::abort();
}

QSqlDatabase openDatabase()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alarm-fuzz"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open())
        fail("cannot open the database");
    applySchemaFile(db, schemaPath(TestDriver::Sqlite));
    QSqlQuery customer = Sql::prepare(db, QStringLiteral(
        R"(INSERT INTO "Customer_Table" (Customer_Name, CustomerBcc, AlarmID) VALUES ('Harbour Hotel', 'CUST-0001', 'PBX@HARBOUR.EXAMPLE'))"));
    Sql::exec(customer);
    QSqlQuery message = Sql::prepare(db, QStringLiteral(R"(INSERT INTO "eMailMsg_Table" (MsgBcc, Msg_Stage) VALUES (?, 0))"));
    message.addBindValue(MsgBcc);
    Sql::exec(message);
    return db;
}

struct Harness {
    QSqlDatabase db = openDatabase();
    FixedClock clock;
    CustomerLookup customers{db};
};

Harness *harness = nullptr;

void checkStoredRows(const QString &text)
{
    QSqlQuery rows = Sql::execDirect(harness->db, QStringLiteral(
        R"(SELECT AlarmMessage, Alarm_DateTime, Alarm_Date, Alarm_Time, AlarmName, MinMarAlarm FROM "eMailAlarmsTable")"));
    while (rows.next()) {
        const QString message = rows.value(0).toString();
        // A line of the body together with the TAB that ended it.
        if (!message.endsWith(u'\t') || !text.contains(message))
            fail("AlarmMessage is not a line of the body:", message);
        const QDate date = Sql::toDate(rows.value(2));
        const QTime time = Sql::toTime(rows.value(3));
        if (!date.isValid() || !time.isValid() || rows.value(1).toString() != DateTexts::alarmDateTime(date, time))
            fail("date and time do not agree:", rows.value(1).toString());
        const QString name = rows.value(4).toString();
        if (name.contains(u'\t') || name != Text::trimmed(name) || rows.value(5).toInt() != ClassifyAlarm(name))
            fail("alarm name not cut or classified:", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("varnex.alarms.warning=false\nvarnex.alarms.info=false"));
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Bodies are 8-bit text: every byte is one character.
    const QString body = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    Sql::execDirect(harness->db, QStringLiteral(R"(DELETE FROM "eMailAlarmsTable")"));
    UniqueRefGenerator refs(harness->clock);
    AlarmParser parser(harness->db, harness->customers, refs);

    // Nothing may fail on a healthy database: a DbError escaping here ends the run as a crash.
    const bool handedOn = parser.ProcessAlarmBody(MsgBcc, Sender, body);

    QSqlQuery count = Sql::execDirect(harness->db, QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")"));
    count.next();
    const int stored = count.value(0).toInt();
    if (!handedOn && !body.isEmpty() && (stored > 0 || parser.skippedLines() > 0))
        fail("alarms stored from a body without alarm lines");
    // Every line handed on ends with a LF followed by a TAB, the one appended to the body included.
    const QString text = body.endsWith(u'\t') ? body : body + u'\t';
    if (stored + parser.skippedLines() > text.count(QStringLiteral("\n\t")))
        fail("more alarms than lines");
    checkStoredRows(text);
    return 0;
}
