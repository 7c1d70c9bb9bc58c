/*
 * Runs MessageCapture against a test database and checks the rows it leaves in the message table.
 * The fixture builds a new UidLedger and MessageCapture on one connection, with a manual clock so
 * that the receive time can be compared exactly. Tests feed raw bytes through DecodeMessage() or a
 * ready record through SaveMessage(), then read the table back with rows() and match row by row.
 * The failure tests drop a table, add a unique index or close the connection, to pin down when the
 * result is false, when DbError is thrown, and that a failed save adds no row.
 */
#include "mail/messagecapture.h"

#include "recorders.h"
#include "store/datetexts.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr auto Messages = "eMailMsg_Table";
constexpr auto Customers = "Customer_Table";

class MessageCaptureTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip raised in the base's SetUp() ends only that function, so without this check the
        // ledger and the capture would still be built for a test that is not going to run.
        if (IsSkipped())
            return;
        ledger = std::make_unique<UidLedger>(database->db());
        capture = std::make_unique<MessageCapture>(database->db(), status, clock, keys, *ledger);
    }

    // The rows of the message table, oldest first.
    QList<QSqlRecord> rows() const
    {
        // The tests with several mails pair row N with case N, which holds only because the rows
        // come back in the order of eMailNum, the order in which they were stored.
        QSqlQuery query = Sql::execDirect(database->db(), QStringLiteral(R"(SELECT * FROM "eMailMsg_Table" ORDER BY eMailNum)"));
        QList<QSqlRecord> result;
        while (query.next())
            result << query.record();
        return result;
    }

    void addCustomer(const QString &alarmId, const QString &name, const QString &bcc) const
    {
        database->insert(QLatin1String(Customers), {{QStringLiteral("AlarmID"), alarmId},
                                                    {QStringLiteral("Customer_Name"), name},
                                                    {QStringLiteral("CustomerBcc"), bcc}});
    }

    // Only the sender and the subject are filled in. A test that depends on another field, such as
    // MsgID in the duplicate test, sets it afterwards.
    static MsgParts_Record partsFrom(const QString &sender, const QString &subject = QStringLiteral("Hello"))
    {
        MsgParts_Record parts;
        parts.MsgFrom = sender;
        parts.MsgSubject = subject;
        return parts;
    }

    // A NULL column and an empty text both come out as "" here, so a check that has to tell them
    // apart must use isNull() on the value, as the ones for MsgProcess and Msg_Date do.
    static std::string text(const QSqlRecord &row, const char *field)
    {
        return row.value(QLatin1String(field)).toString().toStdString();
    }

    // The order of these members matters: keys is built from clock, and capture is given status,
    // clock, keys and the ledger. Members are destroyed from last to first, so capture goes before
    // anything it was handed.
    RecordingStatus status;
    ManualClock clock;
    UniqueRefGenerator keys{clock};
    std::unique_ptr<UidLedger> ledger;
    std::unique_ptr<MessageCapture> capture;
};

// One mail with many headers set, checked column by column. It also fixes what an ordinary mail
// gets: stage 9, no alarm kind, kind id 99 and no customer.
TEST_P(MessageCaptureTest, StoresEveryFieldOfTheMail)
{
    const QByteArray raw =
        "Message-ID: <77@pbx.example.com>\r\n"
        "From: \"Site PBX\" <pbx@site.example>\r\n"
        "Cc: ops@example.com, Night Desk <night@example.com>\r\n"
        "Subject: =?utf-8?q?Wochenbericht_K=C3=B6ln?=\r\n"
        "Date: Tue, 10 Mar 2026 14:05:09 +0100\r\n"
        "Disposition-Notification-To: ops@example.com\r\n"
        "Organization: Site Ltd\r\n"
        "X-Priority: 2 (High)\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "a\r\n"
        "b\r\n";
    ASSERT_TRUE(capture->DecodeMessage(raw));

    EXPECT_EQ(status.textsOf(StatusPanel::Progress), QStringList({QStringLiteral("Decoding message parts..."), QStringLiteral("Saving message parts...")}));
    const QList<QSqlRecord> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    const QSqlRecord &row = stored[0];
    // 14:05:09 at +0100 is 13:05:09 UTC. The expected value is then turned into local time, so the
    // test holds in whichever time zone it runs, and Msg_DateStr is compared with the text of that
    // same local time.
    const QDateTime sent = QDateTime(QDate(2026, 3, 10), QTime(13, 5, 9), Qt::UTC).toLocalTime();
    EXPECT_EQ(row.value(QStringLiteral("Msg_Stage")).toInt(), 9);
    // A key is two numbers of one to five digits without a leading zero, around a fixed middle
    // part: 5-20260314-9 matches, 05-20260314-9 does not. The middle part differs from the 10
    // March of the Date header, so the key does not take its date from the mail.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9]\\d{0,4}-20260314-[1-9]\\d{0,4}$"))
                    .match(row.value(QStringLiteral("MsgBcc")).toString())
                    .hasMatch())
        << text(row, "MsgBcc");
    EXPECT_EQ(text(row, "Msg_ID"), "<77@pbx.example.com>");
    // The receive time is that of the clock, not of the Date header, which goes into Msg_Date.
    EXPECT_EQ(Sql::toDateTime(row.value(QStringLiteral("MsgReceived"))), clock.now());
    EXPECT_EQ(text(row, "MsgReceivedStr"), DateTexts::longDateTime(clock.now()).toStdString());
    EXPECT_EQ(text(row, "Msg_From"), "Site PBX <pbx@site.example>");
    EXPECT_EQ(text(row, "Msg_cc"), "ops@example.com, Night Desk <night@example.com>");
    EXPECT_EQ(text(row, "Msg_Subject"), "Wochenbericht Köln");
    EXPECT_EQ(Sql::toDateTime(row.value(QStringLiteral("Msg_Date"))), sent);
    EXPECT_EQ(text(row, "Msg_DateStr"), DateTexts::longDateTime(sent).toStdString());
    EXPECT_EQ(text(row, "Msg_Receipient"), "ops@example.com");
    EXPECT_EQ(row.value(QStringLiteral("Msg_Priority")).toInt(), 2);
    EXPECT_EQ(text(row, "Msg_Orginization"), "Site Ltd");
    EXPECT_EQ(text(row, "Msg_ContenetType"), "text/plain");
    EXPECT_EQ(text(row, "Msg_Body"), "a\r\nb\r\n");
    // Msg_Bytes is expected to be 0 although the body stored beside it has six bytes, so the
    // column cannot be used as the size of the mail.
    EXPECT_EQ(row.value(QStringLiteral("Msg_Bytes")).toInt(), 0);
    EXPECT_EQ(text(row, "MajorMinAlarm"), "");
    EXPECT_EQ(row.value(QStringLiteral("MajorMinAlarmID")).toInt(), 99);
    EXPECT_EQ(text(row, "CustomerName"), "");
    EXPECT_EQ(text(row, "CustomerBcc"), "");
    EXPECT_TRUE(row.value(QStringLiteral("MsgProcess")).isNull());
}

// A missing Date must leave the column NULL and its text empty, so that a reader can tell it from
// a real date. The same mail has no priority header either and gets the default of 3.
TEST_P(MessageCaptureTest, MailWithoutDateStoresNoDate)
{
    ASSERT_TRUE(capture->DecodeMessage("From: pbx@site.example\r\nSubject: x\r\n\r\nbody\r\n"));
    const QList<QSqlRecord> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].value(QStringLiteral("Msg_Date")).isNull());
    EXPECT_EQ(text(stored[0], "Msg_DateStr"), "");
    EXPECT_EQ(stored[0].value(QStringLiteral("Msg_Priority")).toInt(), 3);
}

struct KindCase {
    const char *subject;
    int stage;
    const char *kind;
    int kindId;
};

// The kind depends on an exact, case-sensitive comparison of the whole subject. "Alarm List
// e-mail" gives stage 0 and kind 0, "Major Alarm e-mail" stage 0 and kind 1; a different letter
// case, an extra blank at the start, middle or end, or a "Re: " in front gives stage 9 and kind
// 99.
TEST_P(MessageCaptureTest, SubjectDecidesStageAndAlarmKind)
{
    const KindCase cases[] = {
        {"Alarm List e-mail", 0, "Minor Alarm", 0},  {"Major Alarm e-mail", 0, "Major Alarm", 1},
        {"alarm list e-mail", 9, "", 99},            {"ALARM LIST E-MAIL", 9, "", 99},
        {"Major Alarm E-mail", 9, "", 99},           {"Alarm List e-mail ", 9, "", 99},
        {" Major Alarm e-mail", 9, "", 99},          {"Alarm  List e-mail", 9, "", 99},
        {"Re: Alarm List e-mail", 9, "", 99},        {"", 9, "", 99},
    };
    // SaveMessage() takes the record as it is, so the blanks in these subjects reach the
    // comparison without passing through the header parser.
    for (const KindCase &kind : cases)
        ASSERT_TRUE(capture->SaveMessage(partsFrom(QStringLiteral("pbx@site.example"), QString::fromUtf8(kind.subject))));

    const QList<QSqlRecord> stored = rows();
    // This has to end the test on a mismatch, as the loop below uses the row number as an index
    // into cases.
    ASSERT_EQ(stored.size(), std::size(cases));
    // The set drops duplicates: ten rows with ten different keys give size 10, and two rows
    // sharing a key would give 9. The test does not move the clock between the saves, so the keys
    // cannot rely on time passing.
    QSet<QString> keysSeen;
    for (qsizetype index = 0; index < stored.size(); ++index) {
        const KindCase &kind = cases[index];
        const QSqlRecord &row = stored[index];
        EXPECT_EQ(text(row, "Msg_Subject"), kind.subject);
        EXPECT_EQ(row.value(QStringLiteral("Msg_Stage")).toInt(), kind.stage) << kind.subject;
        EXPECT_EQ(text(row, "MajorMinAlarm"), kind.kind) << kind.subject;
        EXPECT_EQ(row.value(QStringLiteral("MajorMinAlarmID")).toInt(), kind.kindId) << kind.subject;
        keysSeen.insert(row.value(QStringLiteral("MsgBcc")).toString());
    }
    EXPECT_EQ(keysSeen.size(), stored.size()) << "every row gets a key of its own";
}

// The subject is stored and compared as the mail has it, only unfolded; a sender is kept as far
// as it can be read; a multipart alarm list without html keeps its plain text.
TEST_P(MessageCaptureTest, StoresWhatTheMailHolds)
{
    // The cases below point into this string through c_str(), so it must be declared before them
    // and stay unchanged while they are in use.
    const std::string alarmList = "DATE\tTIME\tALARM NAME\tPOSITION\r\n\t03/10/2026\t04:02:51\tLow Battery\tC1-S8-P14\r\n";
    // The blank after the colon is a separator and is dropped, but a second one belongs to the
    // subject: "Subject:  Alarm List e-mail" is stored with a leading blank and so gets stage 9. A
    // folded "Major Alarm" and " e-mail" loses the line break but keeps the blank, which makes it
    // an exact match with stage 0. In the multipart case the PDF attachment is passed over and the
    // plain text is stored.
    const struct {
        std::string headers;
        std::string body;
        const char *subject;
        int stage;
        const char *sender;
        const char *storedBody;
    } cases[] = {
        {"From: pbx@site.example\r\nSubject: Alarm List e-mail\r\n", alarmList, "Alarm List e-mail", 0,
         "pbx@site.example", alarmList.c_str()},
        {"From: pbx@site.example\r\nSubject: Alarm List e-mail \r\n", alarmList, "Alarm List e-mail ", 9,
         "pbx@site.example", alarmList.c_str()},
        {"From: pbx@site.example\r\nSubject:  Alarm List e-mail\r\n", alarmList, " Alarm List e-mail", 9,
         "pbx@site.example", alarmList.c_str()},
        {"From: pbx@site.example\r\nSubject: Major Alarm\r\n e-mail\r\n", alarmList, "Major Alarm e-mail", 0,
         "pbx@site.example", alarmList.c_str()},
        {"From: pbx@site.example\r\nSubject:Major Alarm e-mail\r\n", alarmList, "Major Alarm e-mail", 0,
         "pbx@site.example", alarmList.c_str()},
        {"From: pbx@site.example\r\nSubject: Alarm List e-mail\r\n"
         "Content-Type: multipart/mixed; boundary=b1\r\n",
         "--b1\r\nContent-Type: text/plain\r\n\r\n" + alarmList
             + "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\nPDF\r\n--b1--\r\n",
         "Alarm List e-mail", 0, "pbx@site.example", alarmList.c_str()},
        {"From: Nobody <>\r\nSubject: x\r\n", "b\r\n", "x", 9, "Nobody <>", "b\r\n"},
        {"From: PBX <p\xe9x@site.example>\r\nSubject: x\r\n", "b\r\n", "x", 9, "PBX <péx@site.example>", "b\r\n"},
    };
    // The headers already end in CR LF, so the one added here forms the empty line that separates
    // them from the body.
    for (const auto &mail : cases)
        ASSERT_TRUE(capture->DecodeMessage(QByteArray::fromStdString(mail.headers + "\r\n" + mail.body)));

    const QList<QSqlRecord> stored = rows();
    ASSERT_EQ(stored.size(), std::size(cases));
    for (qsizetype index = 0; index < stored.size(); ++index) {
        const auto &mail = cases[index];
        const QSqlRecord &row = stored[index];
        EXPECT_EQ(text(row, "Msg_Subject"), mail.subject) << mail.headers;
        EXPECT_EQ(row.value(QStringLiteral("Msg_Stage")).toInt(), mail.stage) << mail.headers;
        EXPECT_EQ(text(row, "Msg_From"), mail.sender) << mail.headers;
        EXPECT_EQ(text(row, "Msg_Body"), mail.storedBody) << mail.headers;
    }
}

TEST_P(MessageCaptureTest, CustomerFoundBySenderIsWrittenIntoTheRow)
{
    addCustomer(QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Site Ltd"), QStringLiteral("C-1001"));
    const struct {
        const char *sender;
        const char *name;
        const char *bcc;
    } cases[] = {
        {"Site PBX <pbx@site.example>", "Site Ltd", "C-1001"},
        {"pbx@site.example", "Site Ltd", "C-1001"},
        {"Other <other@site.example>", "", ""},
        {"", "", ""},
    };
    for (const auto &sender : cases)
        ASSERT_TRUE(capture->SaveMessage(partsFrom(QString::fromUtf8(sender.sender))));

    const QList<QSqlRecord> stored = rows();
    ASSERT_EQ(stored.size(), std::size(cases));
    for (qsizetype index = 0; index < stored.size(); ++index) {
        EXPECT_EQ(text(stored[index], "CustomerName"), cases[index].name) << cases[index].sender;
        EXPECT_EQ(text(stored[index], "CustomerBcc"), cases[index].bcc) << cases[index].sender;
    }
}

// A mail is stored with its customer and its server id, or not at all: the other programs never
// see a row without its customer, and the mail stays on the server to be stored whole later.
TEST_P(MessageCaptureTest, MailIsStoredWithItsCustomerAndServerIdOrNotAtAll)
{
    const ServerMailId id{QStringLiteral("alarms@pop.example:110"), QStringLiteral("uid-1")};
    addCustomer(QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Site Ltd"), QStringLiteral("C-1001"));
    ASSERT_TRUE(capture->SaveMessage(partsFrom(QStringLiteral("Site PBX <pbx@site.example>")), id));
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(text(rows()[0], "CustomerName"), "Site Ltd");
    EXPECT_EQ(ledger->known(id.account), QSet<QString>{id.uid});

    const ServerMailId second{id.account, QStringLiteral("uid-2")};
    // Without the customer table the look-up for the second mail fails. The result must then be
    // false, with neither a new row nor uid-2 in the ledger, since an id remembered without its
    // row would mark a mail as stored that is not.
    database->dropTable(QLatin1String(Customers));
    EXPECT_FALSE(capture->SaveMessage(partsFrom(QStringLiteral("Site PBX <pbx@site.example>")), second));
    EXPECT_EQ(rows().size(), 1) << "the row of the failed unit is rolled back";
    EXPECT_EQ(ledger->known(id.account), QSet<QString>{id.uid});

    // The id is remembered once: a second row for it is refused, with nothing stored.
    EXPECT_FALSE(capture->SaveMessage(partsFrom(QStringLiteral("other@site.example")), id));
    EXPECT_EQ(rows().size(), 1);
}

TEST_P(MessageCaptureTest, FailedInsertGivesFalseAndLeavesNoRow)
{
    // A rule of the database that refuses the row: the same Msg_ID twice.
    database->exec(QStringLiteral(R"(CREATE UNIQUE INDEX OneRowPerMsgId ON "eMailMsg_Table" (Msg_ID))"));
    // partsFrom() leaves MsgID empty, so it is set here to make the second save break the unique
    // index. The count of 1 afterwards shows that the refusal does not undo the first save.
    MsgParts_Record parts = partsFrom(QStringLiteral("pbx@site.example"));
    parts.MsgID = QStringLiteral("<same@site.example>");
    ASSERT_TRUE(capture->SaveMessage(parts));
    EXPECT_FALSE(capture->SaveMessage(parts));
    EXPECT_EQ(database->count(QLatin1String(Messages)), 1);
}

// Two failures that a caller meets differently: a missing message table makes DecodeMessage()
// return false, while a closed connection makes SaveMessage() throw DbError.
TEST_P(MessageCaptureTest, UnreachableDatabaseIsAnError)
{
    // A mail first, so that the insert is kept prepared when the table goes.
    ASSERT_TRUE(capture->DecodeMessage("From: pbx@site.example\r\n\r\nbody\r\n"));
    database->dropTable(QLatin1String(Messages));
    EXPECT_FALSE(capture->DecodeMessage("From: pbx@site.example\r\n\r\nbody\r\n"));

    database->db().close();
    EXPECT_THROW(capture->SaveMessage(partsFrom(QStringLiteral("pbx@site.example"))), DbError);
}

// Nothing keeps two rows from sharing a key; the customer then goes to the first in ByMsgBcc order.
TEST_P(MessageCaptureTest, LinkWritesTheFirstRowOfTheKeyOnly)
{
    addCustomer(QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Site Ltd"), QStringLiteral("C-1001"));
    // The rows are inserted directly because the test needs two with the same key. Rows 1 and 2
    // share 17-20260314-3, and row 0 has another key to show that it is left alone.
    for (const char *key : {"5-20260314-9", "17-20260314-3", "17-20260314-3"})
        database->insert(QLatin1String(Messages), {{QStringLiteral("MsgBcc"), QLatin1String(key)}, {QStringLiteral("Msg_Stage"), 9}});

    capture->LinkMessageToCustomer(QStringLiteral("17-20260314-3"), QStringLiteral("<pbx@site.example>"));

    const QList<QSqlRecord> stored = rows();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(text(stored[0], "CustomerName"), "");
    EXPECT_EQ(text(stored[1], "CustomerName"), "Site Ltd");
    EXPECT_EQ(text(stored[1], "CustomerBcc"), "C-1001");
    EXPECT_EQ(text(stored[2], "CustomerName"), "");
}

// Each test above runs once for every driver that AllDrivers() gives, with DriverName providing
// the last part of the test's name.
INSTANTIATE_TEST_SUITE_P(Drivers, MessageCaptureTest, AllDrivers(), DriverName);

}  // namespace
