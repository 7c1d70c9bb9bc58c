// The POP3 client and the mail cycle against real Dovecot servers that the tests start with a
// configuration, users file and maildir of their own: in plain text, and with TLS, using
// certificates made for the test with openssl. A proxy of the test's own stands between client
// and server where a test must see what the client sent, or must take STLS away.
#include "dovecotserver.h"
#include "firstcheck.h"
#include "logcapture.h"
#include "mail/mailcycle.h"
#include "mail/messagecapture.h"
#include "mail/uniqueref.h"
#include "recorders.h"
#include "recordingproxy.h"
#include "store/installationsettings.h"
#include "store/mailboxlease.h"
#include "store/sqlsupport.h"
#include "testcertificates.h"
#include "testdatabase.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

namespace {

using Mode = Pop3Security::Mode;
using Server = TestCertificates::Server;

// Bounds the loop in runOneConnection, so that a cycle which never comes to its countdown fails
// the test instead of hanging it.
constexpr int MaxTicks = 200;
// Used for both limits of setTimeouts; the one case that expects a time-out sets a shorter read
// limit of its own, so that it need not wait ten seconds.
constexpr int TimeoutMs = 10'000;

// Gives 32 random hexadecimal digits without braces or dashes. A text this long does not turn up
// by chance in recorded traffic, so a search for it there shows whether the password crossed in
// the clear.
QByteArray newPassword()
{
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

// Builds the message with bare LF line ends. The test that reads a body back expects CR LF, so the
// line ends change on the way from the maildir to the stored row.
QByteArray lfMessage(const QByteArray &id, const QByteArray &subject, const QByteArray &body)
{
    return "From: Telephone System <pbx@example.net>\n"
           "To: alarms@example.net\n"
           "Subject: " + subject + "\n"
           "Message-ID: <" + id + ">\n"
           "Date: Sat, 14 Mar 2026 09:00:00 +0000\n"
           "\n" + body;
}

// The settings as installation.ini's [Pop3] section gives them.
Pop3Security securityFromIni(const QString &section)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(InstallationSettings::FileName)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Pop3]\n" + section.toUtf8() + "\n");
    file.close();
    QString error;
    const auto settings = InstallationSettings::load(dir.path(), &error);
    EXPECT_TRUE(settings) << error.toStdString();
    // An ASSERT macro needs a function that returns void, so the failure is recorded with EXPECT
    // above and the return is written out; without it the next lines would dereference an empty
    // result.
    if (!settings)
        return {};
    EXPECT_EQ(settings->pop3.unusable, QString());
    return settings->pop3;
}

void useAccount(Pop3Client &pop, quint16 port, const QByteArray &password, const Pop3Security &security)
{
    pop.setHost(QStringLiteral("127.0.0.1"));
    pop.setPort(port);
    pop.setUserName(QLatin1String(DovecotServer::UserName));
    pop.setPassword(QString::fromLatin1(password));
    pop.setSecurity(security);
    pop.setTimeouts(TimeoutMs, TimeoutMs);
}

// Logs in, counts and quits; the failure, or nothing when all went through.
std::optional<Pop3Error> checkMailbox(Pop3Client &pop)
{
    // Only Pop3Error becomes a return value; another exception leaves the function and fails the
    // test. The count is asked for between login and quit so that success also means that the
    // session answered a command.
    try {
        pop.connectToServer();
        pop.messageCount();
        pop.disconnectFromServer();
        return std::nullopt;
    } catch (const Pop3Error &error) {
        return error;
    }
}

// The mail cycle with real capture into a fresh SQLite database, on the test server's account.
class CycleWithCapture {
public:
    // The default member initialisers have run before this body, so the cycle exists already while
    // the account is filled in; the account has to be complete before the first tick.
    CycleWithCapture(quint16 port, const QByteArray &password, const Pop3Security &security = {})
    {
        options.PopValid = true;
        options.PopServer = QStringLiteral("127.0.0.1");
        options.PopPort = port;
        options.PopAccount = QLatin1String(DovecotServer::UserName);
        options.PopPassword = QString::fromLatin1(password);
        options.CheckInterval = 0.003472;
        pop.setSecurity(security);
        pop.setTimeouts(TimeoutMs, TimeoutMs);
    }

    // Ticks until the cycle counts down after a connection; false if it never does.
    bool runOneConnection()
    {
        // Calls the timer's handler directly instead of waiting for a timer. The state is tested
        // before each tick, so a cycle that is already counting down gets no tick at all and a
        // second call returns true at once.
        for (int tick = 0; tick < MaxTicks && cycle.MailState() != MailCycle::State::Countdown; ++tick)
            cycle.Timer_MainHandlerTimer();
        return cycle.MailState() == MailCycle::State::Countdown;
    }

    // Msg_ID to subject, stage and body of the stored rows.
    struct Row {
        QString subject;
        int stage;
        QString body;
    };
    QMap<QString, Row> storedRows() const
    {
        QSqlQuery rows = Sql::execDirect(database->db(), QStringLiteral(
            R"(SELECT Msg_ID, Msg_Subject, Msg_Stage, Msg_Body FROM "eMailMsg_Table" ORDER BY eMailNum)"));
        // The map is sorted by Msg_ID, whatever the order of the rows, and a second row with the
        // same Msg_ID would replace the first. Its size therefore counts distinct ids.
        QMap<QString, Row> stored;
        while (rows.next())
            stored.insert(rows.value(0).toString(), {rows.value(1).toString(), rows.value(2).toInt(), rows.value(3).toString()});
        return stored;
    }

    // Members are constructed in the order they are declared: the ledger, the lease and the
    // capture take the connection of the database, and the cycle takes members declared above it.
    // Destruction runs the other way, so the cycle goes first and the database last. Keep this
    // order when adding a member.
    std::unique_ptr<TestDatabase> database = TestDatabase::create(TestDriver::Sqlite);
    RecordingStatus status;
    SystemClock clock;
    UniqueRefGenerator keys{clock};
    UidLedger ledger{database->db()};
    MailboxLease lease{database->db()};
    MessageCapture capture{database->db(), status, clock, keys, ledger};
    Options_Record options;
    Pop3Client pop;
    MailCycle cycle{pop, [this](const QByteArray &raw, const ServerMailId &id) { return capture.DecodeMessage(raw, id); },
                    [this] { capture.makeStoredRowsDurable(); }, [] {}, ledger, lease, status, clock, options};
};

TEST(DovecotTest, CycleEmptiesARealMailboxIntoTheMessageTable)
{
    VARNEX_SKIP_WITHOUT_DOVECOT();
    const QByteArray password = newPassword();
    DovecotServer dovecot;
    const QString failure = dovecot.start(password);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    dovecot.deliver(lfMessage("alarm-1@example.net", "Alarm List e-mail",
                              "DATE\tTIME\tALARM\tPOSITION\n14/03/2026\t08:59:00\tPOWER FAIL\t1-2\n"));
    // Two lines begin with a dot, which POP3 sends with a second one in front: "..leading dot" and
    // "..". If the lone dot were taken for the end of the message, "last" would be missing from
    // the stored body.
    dovecot.deliver(lfMessage("dots-2@example.net", "Dotted lines", "first\n.leading dot\n.\nlast\n"));
    QFile sample(sourcePath(QStringLiteral("tests/data/mail-samples/16-alternative-plain-html-outlook.eml")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    dovecot.deliver(sample.readAll());
    ASSERT_EQ(dovecot.messagesInMaildir(), 3);

    // The default settings: CAPA shows no STLS, so the connection stays plain.
    CycleWithCapture run(dovecot.port, password);
    ASSERT_TRUE(run.runOneConnection());
    // Three mails give four texts: the count at login, then one less after each mail, down to 0.
    EXPECT_EQ(run.status.textsOf(StatusPanel::MessageCount), (QStringList{"3", "2", "1", "0"}));
    EXPECT_FALSE(run.pop.isConnected());

    // The server agrees that the mailbox is empty.
    Pop3Client check;
    // A POP3 server removes messages only once the session has quit, so a second session with a
    // client of its own is needed to see the result.
    useAccount(check, dovecot.port, password, {});
    check.connectToServer();
    EXPECT_EQ(check.messageCount(), 0);
    check.disconnectFromServer();
    EXPECT_EQ(dovecot.messagesInMaildir(), 0);

    const auto stored = run.storedRows();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("<alarm-1@example.net>")).subject, QStringLiteral("Alarm List e-mail"));
    EXPECT_EQ(stored.value(QStringLiteral("<alarm-1@example.net>")).stage, 0);
    EXPECT_EQ(stored.value(QStringLiteral("<dots-2@example.net>")).subject, QStringLiteral("Dotted lines"));
    EXPECT_EQ(stored.value(QStringLiteral("<dots-2@example.net>")).stage, 9);
    EXPECT_EQ(stored.value(QStringLiteral("<dots-2@example.net>")).body, QStringLiteral("first\r\n.leading dot\r\n.\r\nlast\r\n"))
        << "dot-stuffing undone";
    EXPECT_EQ(stored.value(QStringLiteral("<NDBBIAKOPKHFGPLCODIGCEKFCHAA.doug@example.com>")).subject,
              QStringLiteral("Test message from Microsoft Outlook 00"));
}

// Servers with TLS: each test makes its certificates and starts a server for each certificate
// it needs.
class DovecotTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VARNEX_SKIP_WITHOUT_DOVECOT();
        VARNEX_SKIP_IF_MISSING(TestCertificates::unavailable());
        const QString failure = certificates.make();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    void TearDown() override
    {
        // Dovecot takes seconds to stop: all are asked before the first is waited for.
        for (auto &[certificate, server] : m_servers)
            server->requestStop();
    }
    // A fatal failure in here ends only this function, which is why the tests call it inside
    // ASSERT_NO_FATAL_FAILURE. A server enters the map only after it has started. All servers get
    // the same password, so the certificate is what tells them apart.
    void startServers(std::initializer_list<Server> presenting)
    {
        for (const Server certificate : presenting) {
            auto server = std::make_unique<DovecotServer>();
            const QString failure = server->start(password, certificates.tls(certificate));
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
            m_servers[certificate] = std::move(server);
        }
    }
    // at() throws for a certificate whose server was not started; operator[] would add an empty
    // pointer, and this would dereference it.
    DovecotServer &server(Server presenting) { return *m_servers.at(presenting); }
    QString caFileLine() const { return QStringLiteral("CaFile=") + certificates.caFile(); }

    TestCertificates certificates;
    const QByteArray password = newPassword();

private:
    std::map<Server, std::unique_ptr<DovecotServer>> m_servers;
};

TEST_F(DovecotTlsTest, ThreeMailsAreCapturedOverTlsFromTheFirstByteAndOverStls)
{
    ASSERT_NO_FATAL_FAILURE(startServers({Server::Good}));
    DovecotServer &dovecot = server(Server::Good);
    const struct {
        const char *what;
        const char *security;
        bool tlsPort;
    } cases[] = {
        {"tls on the TLS port", "Security=tls", true},
        {"starttls on the plain port", "Security=starttls", false},
        {"auto on the plain port: STLS, since the server offers it", "Security=auto", false},
    };
    // Counts on through all cases, so that ids never repeat: tls-1 to tls-3, then tls-4 to tls-6,
    // then tls-7 to tls-9. With one digit each they sort as text in the order of delivery, which
    // the comparison with the sorted keys of the stored rows needs; tls-10 would sort before
    // tls-9.
    int delivered = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList ids;
        for (int n = 0; n < 3; ++n) {
            const QByteArray id = "tls-" + QByteArray::number(++delivered) + "@example.net";
            dovecot.deliver(lfMessage(id, "Over TLS", "body\n"));
            ids << QStringLiteral("<%1>").arg(QLatin1String(id));
        }
        LogCapture log;
        const quint16 port = c.tlsPort ? dovecot.tlsPort : dovecot.port;
        CycleWithCapture run(port, password, securityFromIni(QLatin1String(c.security) + u'\n' + caFileLine()));
        ASSERT_TRUE(run.runOneConnection());
        EXPECT_EQ(run.status.textsOf(StatusPanel::MessageCount), (QStringList{"3", "2", "1", "0"}));
        EXPECT_EQ(run.storedRows().keys(), ids);
        EXPECT_EQ(dovecot.messagesInMaildir(), 0);
        const QStringList tlsLines = log.containing(QStringLiteral(" to 127.0.0.1 port %1, certificate verified").arg(port));
        ASSERT_EQ(tlsLines.size(), 1) << "once per connection: " << log.all().join(u'\n').toStdString();
        EXPECT_TRUE(tlsLines.first().startsWith(u"POP3: TLS 1.")) << tlsLines.first().toStdString();
        EXPECT_TRUE(tlsLines.first().endsWith(certificates.fingerprint(Server::Good))) << tlsLines.first().toStdString();
    }
}

// Through the proxy, which reaches Dovecot from 127.0.0.2, so that Dovecot requires TLS
// before a login as it would from another machine.
TEST_F(DovecotTlsTest, EachModeFailsBeforeThePasswordAgainstAServerItDoesNotFit)
{
    ASSERT_NO_FATAL_FAILURE(startServers({Server::Good}));
    DovecotServer &dovecot = server(Server::Good);
    const struct {
        const char *what;
        const char *security;
        bool tlsPort;
        bool stripStls;
        // Short only where the time-out is the expected result.
        int readTimeoutMs;
        Pop3Error::Kind kind;
        std::optional<QByteArray> sent;  // nothing: a TLS handshake
    } cases[] = {
        {"tls on the plain port", "Security=tls", false, false, TimeoutMs, Pop3Error::Kind::TlsFailed, std::nullopt},
        {"starttls where STLS is not offered", "Security=starttls", false, true, TimeoutMs, Pop3Error::Kind::TlsNotOffered,
         "CAPA\r\n"},
        {"plain where TLS is required", "Security=plain", false, false, TimeoutMs, Pop3Error::Kind::LoginRefused,
         "USER alarms\r\n"},
        {"starttls on the TLS port: no greeting comes", "Security=starttls", true, false, 1000, Pop3Error::Kind::TimedOut,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingProxy proxy(c.tlsPort ? dovecot.tlsPort : dovecot.port);
        proxy.setStripStls(c.stripStls);
        Pop3Client pop;
        const bool plain = QByteArray(c.security) == "Security=plain";
        useAccount(pop, proxy.port(), password,
                   securityFromIni(QLatin1String(c.security) + (plain ? QString() : u'\n' + caFileLine())));
        // Has to follow useAccount, which sets both limits to TimeoutMs.
        pop.setTimeouts(TimeoutMs, c.readTimeoutMs);
        const auto failure = checkMailbox(pop);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), c.kind) << failure->what();
        const QByteArray sent = proxy.fromClients();
        // An empty expected text is still a value and demands that the client sent nothing at all;
        // only std::nullopt selects the other branch. There the bytes differ from run to run, so
        // just the type byte of the first TLS record is compared.
        if (c.sent)
            EXPECT_EQ(sent, *c.sent);
        else
            EXPECT_TRUE(sent.startsWith('\x16')) << "a TLS handshake record";
        EXPECT_FALSE(sent.contains(password));
    }
}

TEST_F(DovecotTlsTest, BadCertificatesAreRefusedBeforeTheLoginWithTheReasonAndTheFingerprint)
{
    const struct {
        const char *what;
        Server server;
        // Without the CA file even the good certificate has an unknown issuer.
        bool caFile;
        const char *reason;
    } cases[] = {
        {"signed by a CA the client does not know", Server::Good, false, "unknown CA (issued by Varnex Test CA)"},
        {"expired", Server::Expired, true, "expired on "},
        {"for another host name", Server::OtherHost, true,
         "wrong host name (the certificate is for mail.example.net, not 127.0.0.1)"},
        {"self-signed", Server::SelfSigned, true, "self-signed"},
    };
    ASSERT_NO_FATAL_FAILURE(startServers({Server::Good, Server::Expired, Server::OtherHost, Server::SelfSigned}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingProxy proxy(server(c.server).tlsPort);
        Pop3Client pop;
        pop.setTimeouts(TimeoutMs, TimeoutMs);
        pop.setSecurity(securityFromIni(QStringLiteral("Security=tls\n") + (c.caFile ? caFileLine() : QString())));
        LogCapture log;
        const FirstCheck shown = runFirstCheck(pop, proxy.port(), QString::fromLatin1(password));

        EXPECT_EQ(shown.text, QStringLiteral("POP3 certificate refused (127.0.0.1:%1)").arg(proxy.port()));
        EXPECT_TRUE(shown.toolTip.contains(QLatin1String(c.reason))) << shown.toolTip.toStdString();
        EXPECT_TRUE(shown.toolTip.endsWith(QStringLiteral("the server presented SHA-256 ") + certificates.fingerprint(c.server)))
            << shown.toolTip.toStdString();
        EXPECT_EQ(log.containing(QLatin1String(c.reason)).size(), 1);
        // The client did start a handshake, but neither a login in the log nor the password in the
        // recorded bytes may follow it.
        EXPECT_TRUE(log.containing(QStringLiteral("logged in")).isEmpty());
        EXPECT_TRUE(proxy.fromClients().startsWith('\x16'));
        EXPECT_FALSE(proxy.fromClients().contains(password));
    }
}

TEST_F(DovecotTlsTest, CaFileAndPinnedFingerprintAreAcceptedButAPinNeverAnotherOrAnExpiredCertificate)
{
    ASSERT_NO_FATAL_FAILURE(startServers({Server::Good, Server::SelfSigned, Server::Expired}));
    // A pin is tried in two spellings, the line openssl prints and bare lower-case digits, to show
    // that case and colons do not matter. A match replaces the check against a CA, as the
    // self-signed case shows, but does not lift the expiry date.
    const QString pin = QStringLiteral("Fingerprint=");
    const struct {
        const char *what;
        Server server;
        QString settings;
        std::optional<Pop3Error::Kind> failure;
        const char *text;  // in the log line of the connection, or in the failure's reason
    } cases[] = {
        {"the CA file", Server::Good, caFileLine(), std::nullopt, "certificate verified (CA and host name)"},
        {"a pin as openssl prints it, no CA file", Server::Good, pin + certificates.fingerprintLine(Server::Good),
         std::nullopt, "certificate accepted by its pinned fingerprint"},
        {"a pin in lower case without colons, self-signed", Server::SelfSigned,
         pin + certificates.fingerprint(Server::SelfSigned).remove(u':').toLower(), std::nullopt,
         "certificate accepted by its pinned fingerprint"},
        {"the CA file and a pin of another certificate", Server::Good,
         caFileLine() + u'\n' + pin + certificates.fingerprint(Server::SelfSigned), Pop3Error::Kind::Certificate,
         "not the pinned certificate"},
        {"a pin of an expired certificate", Server::Expired, pin + certificates.fingerprint(Server::Expired),
         Pop3Error::Kind::Certificate, "expired on"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pop3Client pop;
        useAccount(pop, server(c.server).tlsPort, password, securityFromIni(QStringLiteral("Security=tls\n") + c.settings));
        LogCapture log;
        const auto failure = checkMailbox(pop);
        // The expected text is looked for in the exception when the case must fail, and in the log
        // when it must succeed.
        if (c.failure) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind(), *c.failure);
            EXPECT_TRUE(QString::fromUtf8(failure->what()).contains(QLatin1String(c.text))) << failure->what();
        } else {
            // The text after << is evaluated only if the expectation fails, and then failure holds
            // a value.
            EXPECT_FALSE(failure) << failure->what();
            EXPECT_EQ(log.containing(QLatin1String(c.text)).size(), 1) << log.all().join(u'\n').toStdString();
        }
    }
}

// A server that offered STLS once and no longer does: someone on the way took it out. The
// client says so and sends nothing after CAPA; what the proxy saw proves that no password
// crossed in the clear on either connection.
TEST_F(DovecotTlsTest, DowngradeIsRefusedAndNoPasswordCrossesInTheClear)
{
    ASSERT_NO_FATAL_FAILURE(startServers({Server::Good}));
    DovecotServer &dovecot = server(Server::Good);
    // One client and one proxy port serve both connections, since the refusal rests on what the
    // client remembers from the first.
    RecordingProxy proxy(dovecot.port);
    Pop3Client pop;
    // Without a Security line the default mode applies, which takes up STLS when the server offers
    // it.
    useAccount(pop, proxy.port(), password, securityFromIni(caFileLine()));

    const auto failure = checkMailbox(pop);
    ASSERT_FALSE(failure) << failure->what();
    const QByteArray first = proxy.fromClients();
    EXPECT_TRUE(first.startsWith("CAPA\r\nSTLS\r\n\x16")) << "then the TLS handshake";
    EXPECT_FALSE(first.contains("USER"));
    EXPECT_FALSE(first.contains(password));

    // Empties the record so that what the second connection sends can be compared as a whole; from
    // then on the proxy hides STLS.
    proxy.clearRecord();
    proxy.setStripStls(true);
    LogCapture log;
    const FirstCheck shown = runFirstCheck(pop, proxy.port(), QString::fromLatin1(password));
    EXPECT_EQ(shown.text, QStringLiteral("POP3 TLS downgrade (127.0.0.1:%1)").arg(proxy.port()));
    EXPECT_TRUE(shown.toolTip.contains(u"offered STLS on an earlier connection")) << shown.toolTip.toStdString();
    EXPECT_EQ(proxy.fromClients(), QByteArray("CAPA\r\n"));
    // One connection for each check: after the refusal the client did not try again.
    EXPECT_EQ(proxy.connectionCount(), 2);
}

TEST_F(DovecotTlsTest, AutoOnPort995IsTlsFromTheFirstByte)
{
    ASSERT_NO_FATAL_FAILURE(startServers({Server::Good}));
    DovecotServer &dovecot = server(Server::Good);
    // The rule under test depends on the port number, so the proxy has to listen on 995 itself and
    // pass the bytes on to the port where the server speaks TLS.
    RecordingProxy proxy(dovecot.tlsPort, Pop3Client::ImplicitTlsPort);
    // Failing to get this fixed port says nothing about the client, so the test is skipped and not
    // failed.
    if (!proxy.listening())
        GTEST_SKIP() << "port 995 of 127.0.0.1 is taken";
    Pop3Client pop;
    useAccount(pop, Pop3Client::ImplicitTlsPort, password, securityFromIni(caFileLine()));
    const auto failure = checkMailbox(pop);
    EXPECT_FALSE(failure) << failure->what();
    EXPECT_TRUE(proxy.fromClients().startsWith('\x16')) << "a TLS handshake record, not CAPA";
}

}  // namespace
