// The mail cycle against a real Dovecot POP3 server that the test starts with a configuration,
// users file and maildir of its own, and stops again by its pid.

#include "dovecotserver.h"
#include "mail/mailcycle.h"
#include "mail/messagecapture.h"
#include "mail/uniqueref.h"
#include "printers.h"
#include "recorders.h"
#include "store/mailboxlease.h"
#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QFile>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

constexpr auto UserName = DovecotServer::UserName;
constexpr int MaxTicks = 200;

QByteArray lfMessage(const QByteArray &id, const QByteArray &subject, const QByteArray &body)
{
    return "From: Telephone System <pbx@example.net>\n"
           "To: alarms@example.net\n"
           "Subject: " + subject + "\n"
           "Message-ID: <" + id + ">\n"
           "Date: Sat, 14 Mar 2026 09:00:00 +0000\n"
           "\n" + body;
}

TEST(DovecotTest, CycleEmptiesARealMailboxIntoTheMessageTable)
{
    if (!DovecotServer::availableOrSkip())
        return;

    const QByteArray password = QUuid::createUuid().toByteArray(QUuid::Id128);
    DovecotServer dovecot;
    const QString failure = dovecot.start(password);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    dovecot.deliver(lfMessage("alarm-1@example.net", "Alarm List e-mail",
                              "DATE\tTIME\tALARM\tPOSITION\n14/03/2026\t08:59:00\tPOWER FAIL\t1-2\n"));
    dovecot.deliver(lfMessage("dots-2@example.net", "Dotted lines", "first\n.leading dot\n.\nlast\n"));
    QFile sample(sourcePath(QStringLiteral("tests/data/mail-samples/16-alternative-plain-html-outlook.eml")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    dovecot.deliver(sample.readAll());
    ASSERT_EQ(dovecot.messagesInMaildir(), 3);

    auto database = TestDatabase::create(TestDriver::Sqlite);
    RecordingStatus status;
    SystemClock clock;
    UniqueRefGenerator keys(clock);
    UidLedger ledger(database->db());
    MailboxLease lease(database->db());
    MessageCapture capture(database->db(), status, clock, keys, ledger);
    Options_Record options;
    options.PopValid = true;
    options.PopServer = QStringLiteral("127.0.0.1");
    options.PopPort = dovecot.port;
    options.PopAccount = QString::fromLatin1(UserName);
    options.PopPassword = QString::fromLatin1(password);
    options.CheckInterval = 0.003472;
    Pop3Client pop;
    pop.setTimeouts(10'000, 10'000);
    MailCycle cycle(pop, [&](const QByteArray &raw, const ServerMailId &id) { return capture.DecodeMessage(raw, id); },
                    [&] { capture.makeStoredRowsDurable(); }, [] {}, ledger, lease, status, clock, options);

    for (int tick = 0; tick < MaxTicks && cycle.MailState() != MailCycle::State::Countdown; ++tick)
        cycle.Timer_MainHandlerTimer();
    ASSERT_EQ(cycle.MailState(), MailCycle::State::Countdown);
    EXPECT_EQ(status.textsOf(MailCycle::CountPanel), (QStringList{"3", "2", "1", "0"}));
    EXPECT_FALSE(pop.isConnected());

    // The server agrees that the mailbox is empty.
    Pop3Client check;
    check.setHost(options.PopServer);
    check.setPort(dovecot.port);
    check.setUserName(options.PopAccount);
    check.setPassword(options.PopPassword);
    check.connectToServer();
    EXPECT_EQ(check.messageCount(), 0);
    check.disconnectFromServer();
    EXPECT_EQ(dovecot.messagesInMaildir(), 0);

    QSqlQuery rows = Sql::execDirect(database->db(), QStringLiteral(
        R"(SELECT Msg_ID, Msg_Subject, Msg_Stage, Msg_Body FROM "eMailMsg_Table" ORDER BY eMailNum)"));
    QMap<QString, QPair<QString, int>> stored;
    QString dottedBody;
    while (rows.next()) {
        stored.insert(rows.value(0).toString(), {rows.value(1).toString(), rows.value(2).toInt()});
        if (rows.value(0).toString() == u"<dots-2@example.net>")
            dottedBody = rows.value(3).toString();
    }
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("<alarm-1@example.net>")), qMakePair(QStringLiteral("Alarm List e-mail"), 0));
    EXPECT_EQ(stored.value(QStringLiteral("<dots-2@example.net>")), qMakePair(QStringLiteral("Dotted lines"), 9));
    EXPECT_EQ(dottedBody, QStringLiteral("first\r\n.leading dot\r\n.\r\nlast\r\n")) << "dot-stuffing undone";
    EXPECT_EQ(stored.value(QStringLiteral("<NDBBIAKOPKHFGPLCODIGCEKFCHAA.doug@example.com>")).first,
              QStringLiteral("Test message from Microsoft Outlook 00"));
}

}  // namespace
