// Fills the installations that scripts/bench has made (schema applied, no rows) and writes the
// sample mails and alarm bodies. Every table is filled in one transaction, which only a fixture
// may use. The data is the same on every run: fixed seeds, fixed dates.
//
// Usage: varnex_bench_fixtures [PART...]   (with VARNEX_BENCH_DATA set)
// PART is mails, capture, alarms, list-10k or list-1m; without one, all are made. The parts are
// independent, so the script runs the big ones side by side.

#include "benchsupport.h"

#include "alarms/alarmseverity.h"
#include "store/customerlookup.h"
#include "store/datetexts.h"
#include "store/messagetable.h"
#include "store/sqlsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

namespace {

constexpr int CustomerCount = 50;
constexpr int AlarmRows = 1'000'000;
constexpr int AlarmInstallMessages = 1'000;
// The alarms of the table and of the bodies fall into these two years.
const QDateTime AlarmSpanStart(QDate(2024, 1, 1), QTime(0, 0));
// 730 days are 63,072,000 seconds. As 2024 has 366 days, the span ends just before 31 December
// 2025.
constexpr qint64 AlarmSpanSeconds = 2LL * 365 * 24 * 3600;
// Timed body lines are this many seconds apart, so that no two of them are the same alarm.
constexpr qint64 BodyLineStepSeconds = 1801;

// Alarm names as the telephone system sends them, the most frequent first.
const QStringList AlarmNames = {
    QStringLiteral("Trunk Fault"),     QStringLiteral("Trunk Recovery"), QStringLiteral("AC Pwr Loss"),
    QStringLiteral("AC Pwr Recovery"), QStringLiteral("Red Alarm"),      QStringLiteral("Red Alarm Rec"),
    QStringLiteral("Card Out"),        QStringLiteral("Card In"),        QStringLiteral("Low Battery"),
    QStringLiteral("Low Battery Rec"), QStringLiteral("Sync Failure"),   QStringLiteral("Sync Recovery"),
    QStringLiteral("SYS High Temp"),   QStringLiteral("L2 Disconnect"),  QStringLiteral("L2 Connect"),
    QStringLiteral("Power On Restart"),
};

struct Customer {
    QString name;
    QString bcc;
    QString sender;
};

// Number 7 gives "Site 07 Dental Practice", CUST-000007 and a sender equal to Bench::AlarmSender,
// so the timed alarm bodies and the customer filter of the list benchmark depend on this
// numbering. The single arg(two) fills every %1 in the sender.
Customer customer(int number)
{
    const QString two = QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
    return {QStringLiteral("Site %1 Dental Practice").arg(two), QStringLiteral("CUST-%1").arg(number, 6, 10, QLatin1Char('0')),
            QStringLiteral("\"Site %1 PBX\" <pbx%1@site%1.example>").arg(two)};
}

// Runs fill() inside one transaction on a fixture connection of its own.
void fillDatabase(const QString &installationName, const std::function<void(QSqlDatabase &)> &fill)
{
    const QString connection = QStringLiteral("fixture-") + installationName;
    {
        // The inner block ends the life of db before removeDatabase() is called; Qt warns that a
        // connection is still in use when a QSqlDatabase copy is alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QDir(Bench::installation(installationName)).filePath(QStringLiteral("Corvanta.sqlite")));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        // No journal while filling: the rows are written once, not into the WAL and again into the file.
        Sql::execDirect(db, QStringLiteral("PRAGMA journal_mode = OFF"));
        // These settings come before the transaction because SQLite does not change the journal or
        // synchronous mode inside one. Without a journal there is no rollback, so a fill that
        // stops halfway needs a newly made installation before the next try.
        Sql::execDirect(db, QStringLiteral("PRAGMA synchronous = OFF"));
        // A negative cache size is in KiB, so this allows 1 GiB of pages in memory.
        Sql::execDirect(db, QStringLiteral("PRAGMA cache_size = -1048576"));
        QElapsedTimer timer;
        timer.start();
        if (!db.transaction())
            throw std::runtime_error(db.lastError().text().toStdString());
        fill(db);
        if (!db.commit())
            throw std::runtime_error(db.lastError().text().toStdString());
        // WAL mode is stored in the database file, so the benchmarks find it set when they open
        // the installation. It can only be switched on after the commit.
        Sql::execDirect(db, QStringLiteral("PRAGMA journal_mode = WAL"));
        std::printf("  %-10s filled in %.1f s\n", qPrintable(installationName), double(timer.elapsed()) / 1000);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

void insertCustomers(QSqlDatabase &db)
{
    QSqlQuery insert = Sql::prepare(db, QStringLiteral(
        R"(INSERT INTO "Customer_Table" (Customer_Name, CustomerBcc, AlarmID) VALUES (?, ?, ?))"));
    for (int number = 1; number <= CustomerCount; ++number) {
        const Customer site = customer(number);
        insert.addBindValue(site.name);
        insert.addBindValue(site.bcc);
        // The key is computed from the sender by the program's own function, so it keeps the form
        // the program uses even if that form changes.
        insert.addBindValue(CustomerLookup::customerKey(site.sender));
        Sql::exec(insert);
    }
}

struct AlarmLine {
    QDateTime at;
    QString name;
    QString position;
};

// The order of the draws is part of the data: one more or one fewer draw here changes every later
// alarm from the same generator.
AlarmLine randomAlarm(std::mt19937 &random)
{
    // Both ends of the distribution are included, hence the minus one.
    std::uniform_int_distribution<qint64> second(0, AlarmSpanSeconds - 1);
    // Skewed towards the first names, as real alarm traffic is.
    std::geometric_distribution<int> nameRank(0.25);
    // Card 1 of 4 and slot 3 of 8 meet in one alarm out of 32, which is the share of rows that the
    // list benchmark's search for c1-s3- is meant to find.
    std::uniform_int_distribution<int> card(1, 4), slot(1, 8), port(1, 16);
    // The geometric draw has no upper limit: rank 0 comes up in 25 % of cases, rank 1 in 18.75 %,
    // and so on. The cap gives every rank from 15 up to the sixteenth name, about 1.3 % of the
    // alarms.
    const int rank = std::min<int>(nameRank(random), int(AlarmNames.size()) - 1);
    return {AlarmSpanStart.addSecs(second(random)), AlarmNames.at(rank),
            QStringLiteral("C%1-S%2-P%3").arg(card(random)).arg(slot(random)).arg(port(random))};
}

// One alarm line of a decoded body: date as month/day/year, TAB-separated, closed by CR LF.
QString bodyLine(const AlarmLine &alarm)
{
    // A line reads, with tabs between the fields, 01/02/2024 03:04:05 Trunk Fault C1-S3-P2 and a
    // dash, which fills the INFO column.
    return alarm.at.toString(QStringLiteral("MM/dd/yyyy\tHH:mm:ss\t")) + alarm.name + u'\t' + alarm.position
        + QStringLiteral("\t-\r\n");
}

const QString BodyHeader = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\tINFO\r\n");

// A decoded alarm mail body: the header line, then every alarm line after a TAB.
QString alarmBody(const QList<AlarmLine> &alarms)
{
    QString body = BodyHeader;
    for (const AlarmLine &alarm : alarms)
        body += u'\t' + bodyLine(alarm);
    return body;
}

// count alarm rows of the sites' customers, spread over the two years.
void insertAlarms(QSqlDatabase &db, int count)
{
    // The seed is fixed and no draw depends on count, so the 10,000 alarms of list-10k are also
    // the first 10,000 of list-1m.
    std::mt19937 random(1);
    QSqlQuery insert = Sql::prepare(db, QStringLiteral(
        R"(INSERT INTO "eMailAlarmsTable" (StatusID, StatusStr, AlarmBcc, CustomerName, CustomerBcc, AlarmMessage, )"
        R"(MinMarAlarm, Alarm_DateTime, Alarm_Date, Alarm_Time, AlarmName, AlarmPos) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))"));
    std::uniform_int_distribution<int> site(1, CustomerCount), keyNumber(1, 99998);
    for (int row = 0; row < count; ++row) {
        const AlarmLine alarm = randomAlarm(random);
        const Customer owner = customer(site(random));
        insert.addBindValue(0);
        insert.addBindValue(QStringLiteral("New"));
        // Nothing stands before the first dash, unlike the message keys in insertMessages(), which
        // have a number there.
        insert.addBindValue(QStringLiteral("-%1-%2").arg(DateTexts::keyDate(alarm.at.date())).arg(keyNumber(random)));
        insert.addBindValue(owner.name);
        insert.addBindValue(owner.bcc);
        // The added TAB is the one that stands before the next line in alarmBody(), so the text
        // has the form of a piece cut from a body at the dates.
        insert.addBindValue(bodyLine(alarm) + u'\t');
        // The severity comes from the program's classifier, so it agrees with the alarm name in
        // the same row.
        insert.addBindValue(ClassifyAlarm(alarm.name));
        // One moment fills three columns, combined, date alone and time alone; all are taken from
        // alarm.at so that they cannot disagree.
        insert.addBindValue(DateTexts::alarmDateTime(alarm.at.date(), alarm.at.time()));
        insert.addBindValue(Sql::date(alarm.at.date()));
        insert.addBindValue(Sql::time(alarm.at.time()));
        insert.addBindValue(alarm.name);
        insert.addBindValue(alarm.position);
        Sql::exec(insert);
    }
}

// Message rows as the mail cycle and the processing cycle leave them: alarm mails processed
// (stage 1), other mail listed only (stage 9); none waits.
void insertMessages(QSqlDatabase &db, int count, const QString &alarmMessageBcc)
{
    // A seed of its own keeps the messages independent of how many draws insertAlarms() makes.
    std::mt19937 random(2);
    std::uniform_int_distribution<int> site(1, CustomerCount), keyNumber(1, 99998), percent(1, 100);
    QList<QString> bodies;
    // The 64 bodies of eight alarms are built once and reused in turn, so row 64 has the body of
    // row 0. This spares formatting a body for each of up to a million rows. Their alarms are not
    // linked to the rows of the alarm table.
    for (int variant = 0; variant < 64; ++variant) {
        QList<AlarmLine> alarms;
        for (int line = 0; line < 8; ++line)
            alarms << randomAlarm(random);
        bodies << alarmBody(alarms);
    }
    QSqlQuery insert = Sql::prepare(db, QStringLiteral(
        R"(INSERT INTO "eMailMsg_Table" (Msg_Stage, MsgBcc, Msg_ID, MsgReceived, MsgReceivedStr, Msg_From, Msg_cc, )"
        R"(Msg_Subject, Msg_Date, Msg_DateStr, Msg_Receipient, Msg_Priority, Msg_Orginization, Msg_ContenetType, )"
        R"(Msg_Body, Msg_Bytes, MajorMinAlarm, MajorMinAlarmID, CustomerName, CustomerBcc, MsgProcess, MsgProcessStr) )"
        R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))"));
    // The gap between two messages is the span divided by count: about 63 s for a million rows and
    // 6,307 s for 10,000. The product reaches about 6.3e13, far beyond an int, so it is computed
    // in qint64.
    for (int row = 0; row < count; ++row) {
        // Received in order, about every 40 s, over the two years.
        const QDateTime received = AlarmSpanStart.addSecs(qint64(row) * AlarmSpanSeconds / qMax(count, 1));
        const Customer sender = customer(site(random));
        // Values 1 to 10 make a major alarm mail, 11 to 70 an alarm list and 71 to 100 other mail,
        // so 70 % of the rows are alarm mails.
        const int kind = percent(random);
        const bool alarmMail = kind <= 70;
        const bool major = kind <= 10;
        // Only the first row can take the given key. The alarms installation passes
        // Bench::AlarmMessageBcc here, so the message row that the timed bodies are tied to
        // exists. The other keys have the same layout of number, date and number.
        const QString msgBcc = row == 0 && !alarmMessageBcc.isEmpty()
            ? alarmMessageBcc
            : QStringLiteral("%1-%2-%3").arg(keyNumber(random)).arg(DateTexts::keyDate(received.date())).arg(keyNumber(random));
        const QString subject = alarmMail ? QLatin1String(major ? MessageTable::MajorAlarmSubject : MessageTable::AlarmListSubject)
                                          : QStringLiteral("Re: service visit %1").arg(row);
        // The kind is derived from the subject by the program's own function, so name and number
        // match what the subject says.
        const MessageTable::AlarmKind mailKind = MessageTable::alarmKindOf(subject);
        insert.addBindValue(int(alarmMail ? MessageTable::Stage::Processed : MessageTable::Stage::OtherMail));
        insert.addBindValue(msgBcc);
        insert.addBindValue(QStringLiteral("<%1.%2@pbx.example>").arg(row).arg(keyNumber(random)));
        insert.addBindValue(Sql::dateTime(received));
        insert.addBindValue(DateTexts::longDateTime(received));
        insert.addBindValue(sender.sender);
        insert.addBindValue(Sql::text(QString()));
        insert.addBindValue(subject);
        // A mail is dated five seconds before it was received, and an alarm mail counts as
        // processed two seconds after.
        insert.addBindValue(Sql::dateTime(received.addSecs(-5)));
        insert.addBindValue(DateTexts::longDateTime(received.addSecs(-5)));
        insert.addBindValue(Sql::text(QString()));
        insert.addBindValue(3);
        insert.addBindValue(Sql::text(QString()));
        insert.addBindValue(QStringLiteral("text/plain"));
        // Other mail gets one of these alarm bodies too; only its subject, stage and kind set it
        // apart.
        insert.addBindValue(bodies.at(row % bodies.size()));
        insert.addBindValue(0);
        insert.addBindValue(Sql::text(mailKind.name));
        insert.addBindValue(mailKind.id);
        insert.addBindValue(sender.name);
        insert.addBindValue(sender.bcc);
        // Other mail has no processing time, so an invalid date and a null text are handed over
        // for it.
        insert.addBindValue(Sql::dateTime(alarmMail ? received.addSecs(2) : QDateTime()));
        insert.addBindValue(Sql::text(alarmMail ? DateTexts::longDateTime(received.addSecs(2)) : QString()));
        Sql::exec(insert);
    }
}

// The lists' tables: as many messages as alarms.
void fillLists(const QString &installationName, int rows)
{
    // The empty key leaves the first message with a random one, as no alarm body refers to these
    // installations.
    fillDatabase(installationName, [rows](QSqlDatabase &db) {
        insertCustomers(db);
        insertMessages(db, rows, QString());
        insertAlarms(db, rows);
    });
}

void writeFile(const QString &relative, const QByteArray &content)
{
    const QString path = Bench::dataFile(relative);
    // Opening a file for writing does not create its folder, so missing parents are made first;
    // mkpath() also succeeds when the folder exists.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error(("cannot write " + path).toStdString());
}

// The timed alarm bodies: every line a new alarm of the sender's customer.
void writeAlarmBodies()
{
    std::mt19937 random(3);
    // The counter runs on across bodies and sets, so times do not repeat between files either. The
    // sets hold 5,000, 10,000 and 20,000 lines; the last of these 35,000 falls at 34,999 * 1801 =
    // 63,033,199 s, still inside the span, so the modulo does not wrap. Larger sets would make it
    // wrap.
    qint64 lineNumber = 0;
    for (const Bench::AlarmBodySet &set : Bench::AlarmBodySets) {
        QString file;
        for (int body = 0; body < set.bodies; ++body) {
            QList<AlarmLine> alarms;
            for (int line = 0; line < set.lines; ++line) {
                AlarmLine alarm = randomAlarm(random);
                // Only the name and position stay random; the drawn time is replaced.
                alarm.at = AlarmSpanStart.addSecs((lineNumber++ * BodyLineStepSeconds) % AlarmSpanSeconds);
                alarms << alarm;
            }
            // The separator also follows the last body; alarmBodies() skips the empty piece this
            // leaves after the split.
            file += alarmBody(alarms) + QLatin1Char(Bench::BodySeparator);
        }
        writeFile(QStringLiteral("alarm-bodies/lines-%1.txt").arg(set.lines), file.toUtf8());
    }
}

// --- Sample mails ---------------------------------------------------------------------------

QByteArray quotedPrintable(const QByteArray &utf8)
{
    QByteArray out;
    out.reserve(utf8.size() * 5 / 4);
    int column = 0;
    for (qsizetype at = 0; at < utf8.size(); ++at) {
        // A plain char may be signed, and then bytes of UTF-8 sequences such as 0xC3 would be
        // negative in the comparisons and in the hex conversion.
        const uchar byte = uchar(utf8.at(at));
        // A line feed becomes a real line break in the mail and is not encoded, so the input has
        // to use LF alone; a CR would come out as =0D.
        if (byte == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        // Space and TAB are encoded as well, so no line can end in white space, which
        // quoted-printable forbids.
        const bool plain = byte >= 33 && byte <= 126 && byte != '=';
        const int width = plain ? 1 : 3;
        // Lines may have 76 characters, and one is kept for the = of a soft break. At column 73 an
        // encoded byte would reach 76, so the break comes first and its three characters stay
        // together.
        if (column + width > 75) {
            out += "=\r\n";
            column = 0;
        }
        // The padding matters for bytes below 16: a TAB becomes =09, not =9.
        if (plain)
            out += char(byte);
        else
            out += '=' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
        column += width;
    }
    return out;
}

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    // Each 76 characters gain two for CR LF, which is one in 38; the final 2 covers a last line
    // that is not full.
    out.reserve(encoded.size() + encoded.size() / 38 + 2);
    // mid() stops at the end of the data, so the last line may be shorter. 57 input bytes fill one
    // line exactly.
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        out += encoded.mid(at, 76) + "\r\n";
    return out;
}

QByteArray withCrLf(const QByteArray &text)
{
    // The text must have bare LF line ends, since an existing CR LF would become CR CR LF. Callers
    // therefore convert only the headers and append bodies that already have CR LF.
    QByteArray out = text;
    out.replace("\n", "\r\n");
    return out;
}

// An alarm list as the telephone system mails it, about targetBytes long.
QByteArray alarmListMail(qsizetype targetBytes)
{
    std::mt19937 random(4);
    const Customer site = customer(7);
    QByteArray mail = withCrLf(QByteArrayLiteral(
        "Return-Path: <pbx07@site07.example>\n"
        "Received: from pbx07.site07.example (pbx07.site07.example [192.0.2.7])\n"
        "\tby mail.varnex.example with ESMTP id 4F2A1C0B7; Sat, 04 Jan 2025 08:20:12 +0000\n")
        + "From: " + site.sender.toUtf8() + "\n"
        "To: alarms@varnex.example\n"
        "Subject: Alarm List e-mail\n"
        "Date: Sat, 04 Jan 2025 08:20:11 +0000\n"
        "Message-ID: <alarmlist-20250104-0001@pbx07.site07.example>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=us-ascii\n"
        "Content-Transfer-Encoding: 7bit\n"
        "\n");
    mail += BodyHeader.toLatin1();
    // The loop ends with the first line that reaches the target, so the mail is longer than asked
    // by less than one line.
    while (mail.size() < targetBytes)
        mail += '\t' + bodyLine(randomAlarm(random)).toLatin1();
    return mail;
}

// An alarm history report of about htmlBytes as HTML (quoted-printable UTF-8) with a short
// plain-text alternative and, when attachmentBytes > 0, a PDF of that size (base64).
QByteArray reportMail(qsizetype htmlBytes, qsizetype attachmentBytes, int seed)
{
    std::mt19937 random(seed);
    // Neither boundary can occur in the content: quoted-printable never has = before an
    // underscore, and base64 has no underscore. They differ from each other because one multipart
    // lies inside the other.
    const QByteArray boundaryMixed = "=_mixed_" + QByteArray::number(seed) + "_b7c1";
    const QByteArray boundaryAlt = "=_alt_" + QByteArray::number(seed) + "_9e42";

    // Rows end with a line break, so their encodings can be joined.
    QByteArray htmlEncoded = quotedPrintable("<html><head><meta charset=\"utf-8\"><title>Alarm history</title></head><body>\n"
                                             "<h1>Alarm history \xe2\x80\x93 Site 07 Dental Practice</h1>\n<table>\n");
    // The size is that of the encoded text, as it stands in the mail; the decoded HTML is smaller.
    while (htmlEncoded.size() < htmlBytes) {
        const AlarmLine alarm = randomAlarm(random);
        htmlEncoded += quotedPrintable(
            "<tr><td>" + alarm.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toUtf8() + "</td><td>"
            + alarm.name.toUtf8() + "</td><td>" + alarm.position.toUtf8()
            + "</td><td>St\xc3\xb6rung quittiert \xe2\x80\x93 Techniker inform\xc3\xa9</td></tr>\n");
    }
    htmlEncoded += quotedPrintable("</table></body></html>\n");
    // The last word is split into two literals because the e after \x9f would otherwise be read as
    // another hex digit.
    const QByteArray text = quotedPrintable(
        "Alarm history of Site 07 Dental Practice.\nThe full table is in the HTML part"
        + QByteArray(attachmentBytes > 0 ? " and in the attached PDF" : "") + ".\n\nGr\xc3\xbc\xc3\x9f" "e, Varnex Service\n");

    // The block starts with its own Content-Type header and blank line, so it can either complete
    // the mail's headers or stand as the first part of a multipart/mixed. The HTML comes last
    // because the later alternative is the preferred one.
    QByteArray alternative = "Content-Type: multipart/alternative; boundary=\"" + boundaryAlt + "\"\r\n\r\n"
        "--" + boundaryAlt + "\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        + text + "\r\n--" + boundaryAlt + "\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        + htmlEncoded + "\r\n--" + boundaryAlt + "--\r\n";

    // No blank line ends these headers, as the Content-Type that belongs to them is added by one
    // of the two branches below.
    QByteArray mail = withCrLf(
        "Return-Path: <service@varnex-partner.example>\n"
        "Received: from relay.varnex-partner.example (relay.varnex-partner.example [198.51.100.20])\n"
        "\tby mail.varnex.example with ESMTPS id 9C1D20F4; Mon, 06 Jan 2025 09:12:40 +0100\n"
        "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <service@varnex-partner.example>\n"
        "To: alarms@varnex.example\n"
        "Cc: \"Site 07 Office\" <office@site07.example>, noc@varnex.example\n"
        "Subject: =?UTF-8?Q?Alarmverlauf_Q4_=E2=80=93_Site_07?=\n"
        "Date: Mon, 06 Jan 2025 09:12:38 +0100\n"
        "Message-ID: <report-" + QByteArray::number(seed) + "-20250106@varnex-partner.example>\n"
        "Organization: Varnex Partner Service\n"
        "X-Priority: 2 (High)\n"
        "Disposition-Notification-To: service@varnex-partner.example\n"
        "MIME-Version: 1.0\n");
    if (attachmentBytes <= 0)
        return mail + alternative;

    // Only the first line is PDF; random bytes bring it up to the size.
    QByteArray pdf("%PDF-1.4\n");
    pdf.reserve(attachmentBytes);
    // The distribution is over int because the standard does not allow char types for it.
    std::uniform_int_distribution<int> byte(0, 255);
    while (pdf.size() < attachmentBytes)
        pdf += char(byte(random));
    // The sentence before the first boundary is a preamble, which MIME readers skip.
    mail += "Content-Type: multipart/mixed; boundary=\"" + boundaryMixed + "\"\r\n\r\n"
        "This is a multi-part message in MIME format.\r\n"
        "--" + boundaryMixed + "\r\n" + alternative + "\r\n"
        "--" + boundaryMixed + "\r\n"
        "Content-Type: application/pdf; name=\"alarm-history.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"alarm-history.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(pdf) + "\r\n--" + boundaryMixed + "--\r\n";
    return mail;
}

// A report of totalBytes: 40 % HTML body, the rest a PDF (base64 grows it by a third).
QByteArray reportWithAttachment(qsizetype totalBytes, int seed)
{
    // For 5 MB this gives 2,097,152 bytes of HTML and a PDF of 2,359,296 bytes, which base64 turns
    // into 3,145,728. Headers and line breaks come on top, so the mail is somewhat larger than
    // totalBytes.
    return reportMail(totalBytes * 2 / 5, totalBytes * 3 / 5 * 3 / 4, seed);
}

// The mailboxes of the several-installations case: alarm lists from one site, drawn from alarms
// that every mailbox lists and alarms of each mailbox's own, as lists are resent and overlap.
void writeInstallationMailboxes()
{
    std::mt19937 random(9);
    // All pools share this counter, so the 100 shared alarms and the 70 of each mailbox have 310
    // different times and none is the same alarm as another.
    qint64 lineNumber = 0;
    const auto alarms = [&](int count) {
        QList<AlarmLine> pool;
        for (int n = 0; n < count; ++n) {
            AlarmLine alarm = randomAlarm(random);
            alarm.at = AlarmSpanStart.addSecs((lineNumber++ * BodyLineStepSeconds) % AlarmSpanSeconds);
            pool << alarm;
        }
        return pool;
    };
    const QList<AlarmLine> shared = alarms(Bench::MailboxSharedAlarms);
    const Customer site = customer(7);
    for (int mailbox = 0; mailbox < Bench::Mailboxes; ++mailbox) {
        const QList<AlarmLine> pool = shared + alarms(Bench::MailboxOwnAlarms);
        for (int mail = 0; mail < Bench::MailboxMails; ++mail) {
            QList<AlarmLine> listed;
            // With a pool of 170, mail 0 lists alarms 0 to 49 and mail 3 lists 150 to 169 and then
            // 0 to 29. The 1,000 lines of a mailbox thus repeat each alarm five or six times,
            // shared ones six times.
            for (int line = 0; line < Bench::MailboxMailLines; ++line)
                listed << pool.at((mail * Bench::MailboxMailLines + line) % pool.size());
            const QByteArray raw = withCrLf("From: " + site.sender.toUtf8() + "\n"
                "To: box" + QByteArray::number(mailbox) + "@varnex.example\n"
                "Subject: Alarm List e-mail\n"
                "Date: Sat, 04 Jan 2025 08:20:11 +0000\n"
                "Message-ID: <box" + QByteArray::number(mailbox) + "-" + QByteArray::number(mail) + "@pbx07.site07.example>\n"
                "\n") + alarmBody(listed).toLatin1();
            // The number is padded to three digits, so sorting by file name gives the order of the
            // mails.
            writeFile(QStringLiteral("mails/mailboxes/box%1/mail-%2.eml").arg(mailbox).arg(mail, 3, 10, QLatin1Char('0')), raw);
        }
    }
}

void writeMails()
{
    constexpr qsizetype KB = 1024, MB = 1024 * 1024;
    writeFile(QStringLiteral("mails/mail-2k.eml"), alarmListMail(2 * KB));
    // Each report has a seed of its own, which also goes into its boundaries and Message-ID.
    writeFile(QStringLiteral("mails/mail-100k.eml"), reportMail(100 * KB, 0, 5));
    writeFile(QStringLiteral("mails/mail-1m.eml"), reportWithAttachment(1 * MB, 6));
    writeFile(QStringLiteral("mails/mail-5m.eml"), reportWithAttachment(5 * MB, 7));
    writeFile(QStringLiteral("mails/mail-20m.eml"), reportWithAttachment(20 * MB, 8));
}

}  // namespace

int main(int argc, char *argv[])
{
    // The same rows whatever the machine's time zone; and glibc then need not look at
    // /etc/localtime for every conversion.
    qputenv("TZ", "UTC");
    QCoreApplication app(argc, argv);
    // The table only holds functions; nothing is made until a part is looked up and called below.
    const std::map<QString, std::function<void()>> parts = {
        {QStringLiteral("mails"),
         [] {
             writeMails();
             writeAlarmBodies();
             writeInstallationMailboxes();
         }},
        {QStringLiteral("capture"), [] { fillDatabase(QStringLiteral("capture"), insertCustomers); }},
        {QStringLiteral("alarms"),
         [] {
             fillDatabase(QStringLiteral("alarms"), [](QSqlDatabase &db) {
                 // The one installation with far more alarms than messages: a million against a
                 // thousand.
                 insertCustomers(db);
                 insertAlarms(db, AlarmRows);
                 insertMessages(db, AlarmInstallMessages, QLatin1String(Bench::AlarmMessageBcc));
             });
         }},
        {QStringLiteral("list-10k"), [] { fillLists(QStringLiteral("list-10k"), 10'000); }},
        {QStringLiteral("list-1m"), [] { fillLists(QStringLiteral("list-1m"), 1'000'000); }},
    };
    QStringList wanted = app.arguments().mid(1);
    // A part added to the table has to be named here too, or a run without arguments leaves it
    // out.
    if (wanted.isEmpty())
        wanted = QStringList{QStringLiteral("mails"), QStringLiteral("capture"), QStringLiteral("alarms"),
                             QStringLiteral("list-10k"), QStringLiteral("list-1m")};
    try {
        // Parts are made in the order given, and a name is checked only when its turn comes, so
        // parts before an unknown one are already made.
        for (const QString &part : wanted) {
            const auto found = parts.find(part);
            if (found == parts.end())
                throw std::runtime_error(("unknown part " + part).toStdString());
            found->second();
        }
    } catch (const std::exception &failure) {
        // The first failure ends the run, and the exit code 1 tells the calling script.
        std::fprintf(stderr, "varnex_bench_fixtures: %s\n", failure.what());
        return 1;
    }
    return 0;
}
