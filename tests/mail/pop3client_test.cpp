#include "mail/pop3client.h"

#include "fakepop3server.h"
#include "logcapture.h"
#include "recorders.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <optional>

namespace {

using Fault = FakePop3Server::Fault;
using Point = FakePop3Server::Point;

constexpr int ShortReadTimeoutMs = 300;

// How the client reaches the scripted server: over TCP on 127.0.0.1 with the time-outs on the
// steady clock, or through an in-memory pair with the time-outs on a clock that moves only
// while the client waits for a reply that does not come.
enum class Link { Tcp, Memory };

class Pop3ClientTest : public ::testing::Test {
protected:
    explicit Pop3ClientTest(Link link = Link::Tcp) : pop(client(link))
    {
        pop.setHost(QStringLiteral("127.0.0.1"));
        pop.setPort(server.port());
        pop.setUserName(QStringLiteral("alarms"));
        pop.setPassword(QStringLiteral("secret"));
        pop.setTimeouts(5000, 5000);
    }

    struct Failure {
        QString text;
        std::optional<Pop3Error::Kind> kind;
    };
    // Runs a call that must fail and returns its error.
    template <typename Call> Failure failureOf(Call &&call)
    {
        try {
            call();
        } catch (const Pop3Error &error) {
            return {QString::fromUtf8(error.what()), error.kind()};
        }
        ADD_FAILURE() << "the call did not fail";
        return {};
    }

    // The server vanishes or falls silent at the point of a session: the call at that point
    // fails, the connection counts as lost, nothing is removed from the mailbox, and a new
    // connection works.
    void expectLostConnectionKeepsTheMailbox(Fault fault, Point point)
    {
        connectedSpy.clear();
        disconnectedSpy.clear();
        server.injectFault(point, fault);
        const bool beforeLogin = point == Point::Greeting || point == Point::User || point == Point::Pass;

        QByteArray raw;
        const Failure failure = failureOf([&] {
            pop.connectToServer();
            EXPECT_EQ(pop.messageCount(), 2);
            ASSERT_TRUE(pop.retrieve(1, raw));
            pop.deleteMessage(1);
            pop.disconnectFromServer();
        });
        EXPECT_EQ(failure.kind, fault == Fault::Drop ? Pop3Error::Kind::ConnectionLost : Pop3Error::Kind::TimedOut);
        EXPECT_FALSE(pop.isConnected());
        EXPECT_EQ(connectedSpy.count(), beforeLogin ? 0 : 1);
        EXPECT_EQ(disconnectedSpy.count(), beforeLogin ? 0 : 1);
        EXPECT_EQ(server.mailbox().size(), 2);

        pop.connectToServer();
        EXPECT_EQ(pop.messageCount(), 2);
        pop.disconnectFromServer();
    }

    Pop3Client client(Link link)
    {
        if (link == Link::Tcp)
            return Pop3Client();
        return Pop3Client(clock, [this](const QString &, quint16) { return server.connectInMemory(clock); });
    }

    ManualClock clock;
    FakePop3Server server;
    Pop3Client pop;
    QSignalSpy connectedSpy{&pop, &Pop3Client::connected};
    QSignalSpy disconnectedSpy{&pop, &Pop3Client::disconnected};
};

class Pop3ClientDialogueTest : public Pop3ClientTest {
protected:
    Pop3ClientDialogueTest() : Pop3ClientTest(Link::Memory) {}
};

TEST_F(Pop3ClientTest, RunsASessionAndQuitRemovesTheMarkedMessages)
{
    server.addMessage(numberedMessage(1));
    server.addMessage(numberedMessage(2));
    server.addMessage(numberedMessage(3));

    pop.connectToServer();
    EXPECT_TRUE(pop.isConnected());
    EXPECT_EQ(connectedSpy.count(), 1);
    EXPECT_EQ(pop.messageCount(), 3);

    QByteArray raw;
    ASSERT_TRUE(pop.retrieve(2, raw));
    EXPECT_EQ(raw, numberedMessage(2));
    pop.deleteMessage(2);
    EXPECT_EQ(pop.messageCount(), 2) << "STAT leaves out marked messages";
    EXPECT_FALSE(pop.retrieve(2, raw)) << "a marked message cannot be retrieved";
    EXPECT_EQ(raw, numberedMessage(2)) << "a refused retrieval leaves raw alone";
    EXPECT_TRUE(pop.isConnected()) << "-ERR does not end the connection";
    ASSERT_TRUE(pop.retrieve(3, raw)) << "message numbers do not move up after DELE";
    EXPECT_EQ(raw, numberedMessage(3));

    pop.disconnectFromServer();
    EXPECT_FALSE(pop.isConnected());
    EXPECT_EQ(disconnectedSpy.count(), 1);
    EXPECT_EQ(server.mailbox(), (QList<QByteArray>{numberedMessage(1), numberedMessage(3)}));
    // On a port other than 995 the client asks first whether the server offers STLS; it does not.
    EXPECT_EQ(server.transcript().mid(0, 8),
              (QStringList{"-- connection 1", "S: +OK POP3 server ready", "C: CAPA", "S: +OK capability list follows",
                           "C: USER alarms", "S: +OK", "C: PASS secret", "S: +OK maildrop locked and ready"}));
    EXPECT_EQ(server.commands(QStringLiteral("QUIT")).size(), 1);
}

TEST_F(Pop3ClientTest, RetrieveGivesTheMessageBytesAsSent)
{
    QByteArray large;
    for (int line = 0; large.size() < 3 * 1024 * 1024; ++line)
        large += (line % 7 == 0 ? "." : "") + QByteArray::number(line) + QByteArray(70, 'x') + "\r\n";

    const struct {
        const char *what;
        QByteArray stored;
        QByteArray expected;
    } cases[] = {
        {"plain CR LF text", "Subject: a\r\n\r\nline one\r\nline two\r\n", "Subject: a\r\n\r\nline one\r\nline two\r\n"},
        {"lines that begin with dots, one of them only a dot", "a\r\n.\r\n..\r\n.leading\r\n...\r\nz\r\n",
         "a\r\n.\r\n..\r\n.leading\r\n...\r\nz\r\n"},
        {"bare LF line ends", "a\nb\n", "a\nb\n"},
        {"no line end after the last line (the server adds one)", "a\r\nlast", "a\r\nlast\r\n"},
        {"8-bit bytes", "caf\xe9 \xff\x80\r\n", "caf\xe9 \xff\x80\r\n"},
        {"an empty message", "", ""},
        {"a large message arriving in many pieces", large, large},
    };
    for (const auto &c : cases)
        server.addMessage(c.stored);

    pop.connectToServer();
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray raw = "left over";
        ASSERT_TRUE(pop.retrieve(++number, raw));
        EXPECT_EQ(raw.size(), c.expected.size());
        EXPECT_TRUE(raw == c.expected);
    }
    EXPECT_EQ(pop.messageCount(), number) << "the stream stays in step after every message";
}

TEST_F(Pop3ClientDialogueTest, RefusedLoginClosesTheConnection)
{
    const struct {
        const char *what;
        std::optional<Point> refusedAt;
        QByteArray password;
    } cases[] = {
        {"wrong password", std::nullopt, "wrong"},
        {"greeting -ERR", Point::Greeting, "secret"},
        {"USER -ERR", Point::User, "secret"},
        {"PASS -ERR", Point::Pass, "secret"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refusedAt)
            server.injectFault(*c.refusedAt, Fault::ErrorReply);
        pop.setPassword(QString::fromLatin1(c.password));
        const Failure failure = failureOf([&] { pop.connectToServer(); });
        EXPECT_TRUE(failure.text.contains(u"refused by the server")) << failure.text.toStdString();
        EXPECT_EQ(failure.kind, Pop3Error::Kind::LoginRefused);
        EXPECT_FALSE(pop.isConnected());
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openSessions() == 0; }, 5000)) << "the client closed its side";
    }
    EXPECT_EQ(connectedSpy.count(), 0);
    EXPECT_EQ(disconnectedSpy.count(), 0) << "only a connection that was reported is reported closed";
}

TEST_F(Pop3ClientDialogueTest, PasswordStaysOutOfErrorTextsAndLogs)
{
    LogCapture log;
    // This server quotes the refused command line, password and all.
    server.injectFault(Point::Pass, Fault::ErrorReply);
    const QString text = failureOf([&] { pop.connectToServer(); }).text;
    EXPECT_FALSE(text.contains(u"secret")) << text.toStdString();
    pop.connectToServer();
    pop.disconnectFromServer();

    ASSERT_FALSE(log.all().isEmpty()) << "the session was logged";
    for (const QString &line : log.all())
        EXPECT_FALSE(line.contains(u"secret")) << line.toStdString();
}

// Each point of a session at which the server can vanish or fall silent. A silent server costs
// the read time-out on the clock, and nothing of the wall time.
TEST_F(Pop3ClientDialogueTest, LostConnectionFailsTheCallAndKeepsTheMailbox)
{
    server.addMessage(numberedMessage(1));
    server.addMessage(numberedMessage(2));
    pop.setTimeouts(5000, ShortReadTimeoutMs);

    const Point points[] = {Point::Greeting, Point::User, Point::Pass, Point::Stat,
                            Point::Retr,     Point::Dele, Point::Quit};
    for (const Fault fault : {Fault::Drop, Fault::Silence}) {
        for (const Point point : points) {
            SCOPED_TRACE(::testing::Message() << "fault " << int(fault) << " at point " << int(point));
            const QDateTime before = clock.current;
            expectLostConnectionKeepsTheMailbox(fault, point);
            EXPECT_EQ(before.msecsTo(clock.current), fault == Fault::Silence ? ShortReadTimeoutMs : 0);
        }
    }
}

// The same over TCP, half-way through a message: the socket is cut, or stalls until the read
// time-out on the steady clock.
TEST_F(Pop3ClientTest, LostConnectionInTheMiddleOfARetrOverTcp)
{
    server.addMessage(numberedMessage(1));
    server.addMessage(numberedMessage(2));
    pop.setTimeouts(5000, ShortReadTimeoutMs);
    for (const Fault fault : {Fault::Drop, Fault::Silence}) {
        SCOPED_TRACE(::testing::Message() << "fault " << int(fault));
        expectLostConnectionKeepsTheMailbox(fault, Point::Retr);
    }
}

TEST_F(Pop3ClientDialogueTest, QuitRefusedStillClosesAndReports)
{
    server.addMessage(numberedMessage(1));
    pop.connectToServer();
    pop.deleteMessage(1);
    server.injectFault(Point::Quit, Fault::ErrorReply);
    const Failure failure = failureOf([&] { pop.disconnectFromServer(); });
    EXPECT_TRUE(failure.text.startsWith(u"QUIT")) << failure.text.toStdString();
    EXPECT_EQ(failure.kind, Pop3Error::Kind::CommandRefused);
    EXPECT_FALSE(pop.isConnected());
    EXPECT_EQ(disconnectedSpy.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openSessions() == 0; }, 5000));
}

TEST_F(Pop3ClientTest, CallsWithoutAConnectionFail)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    pop.setPort(closed.serverPort());
    closed.close();
    const Failure refused = failureOf([&] { pop.connectToServer(); });
    EXPECT_TRUE(refused.text.contains(u"cannot connect"));
    EXPECT_EQ(refused.kind, Pop3Error::Kind::Refused);

    QByteArray raw;
    EXPECT_TRUE(failureOf([&] { pop.messageCount(); }).text.contains(u"not connected"));
    EXPECT_TRUE(failureOf([&] { pop.retrieve(1, raw); }).text.contains(u"not connected"));
    EXPECT_TRUE(failureOf([&] { pop.deleteMessage(1); }).text.contains(u"not connected"));
    pop.disconnectFromServer();  // nothing to end: no error
    EXPECT_EQ(disconnectedSpy.count(), 0);
}

// While a call waits, timers keep running; a second call from one of them is refused and the
// first one goes on undisturbed.
TEST_F(Pop3ClientTest, SecondCallWhileOneWaitsIsRefused)
{
    server.addMessage(numberedMessage(1));
    pop.connectToServer();
    server.setReplyDelay(300);

    QString nestedFailure;
    QTimer::singleShot(50, [&] { nestedFailure = failureOf([&] { pop.messageCount(); }).text; });
    QByteArray raw;
    ASSERT_TRUE(pop.retrieve(1, raw));
    EXPECT_TRUE(nestedFailure.contains(u"refused")) << "the timer ran during the wait: " << nestedFailure.toStdString();
    EXPECT_EQ(raw, numberedMessage(1));
    EXPECT_EQ(pop.messageCount(), 1) << "the refused call sent nothing";
    EXPECT_EQ(server.commands(QStringLiteral("STAT")).size(), 1);
}

TEST_F(Pop3ClientTest, AbortEndsAWaitingCallAtOnce)
{
    server.addMessage(numberedMessage(1));
    pop.setTimeouts(30'000, 30'000);
    pop.connectToServer();
    server.injectFault(Point::Retr, Fault::Silence);

    QTimer::singleShot(100, [&] { pop.abortConnection(); });
    QElapsedTimer waited;
    waited.start();
    QByteArray raw;
    failureOf([&] { pop.retrieve(1, raw); });
    EXPECT_LT(waited.elapsed(), 10'000) << "ended by the abort, not by the read time-out";
    EXPECT_FALSE(pop.isConnected());
    EXPECT_FALSE(pop.isBusy());
    EXPECT_EQ(disconnectedSpy.count(), 1);
    EXPECT_EQ(server.mailbox().size(), 1);
}

// A plain-text server seen through each setting: only auto and plain log in; a mode that needs
// TLS fails before USER, and settings that cannot be used open no connection at all.
// A server that never ends its line, and one that sends a byte now and then, hold the call no
// longer than the caps and the reply's deadline; a message over the size cap is refused.
TEST_F(Pop3ClientTest, NoServerHoldsACallPastItsCapsAndDeadline)
{
    QTcpServer rogue;
    ASSERT_TRUE(rogue.listen(QHostAddress::LocalHost));
    pop.setPort(rogue.serverPort());
    QTimer feed;
    QByteArray chunk;
    QObject::connect(&rogue, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = rogue.nextPendingConnection();
        QObject::connect(&feed, &QTimer::timeout, socket, [socket, &chunk] { socket->write(chunk); });
        socket->write("+OK ");
    });

    // An endless line: 64 KB every 10 ms, no line end.
    chunk = QByteArray(64 * 1024, 'x');
    feed.start(10);
    Failure failure = failureOf([&] { pop.connectToServer(); });
    EXPECT_EQ(failure.kind, Pop3Error::Kind::Protocol);
    EXPECT_TRUE(failure.text.contains(QStringLiteral("longer than"))) << failure.text.toStdString();

    // A trickle: a byte every 100 ms is never silent for the read time-out of 1.5 s (wide, so
    // that a busy machine does not make a gap of it).
    chunk = "x";
    feed.start(100);
    pop.setTimeouts(5000, 1500, 3000);
    QElapsedTimer held;
    held.start();
    failure = failureOf([&] { pop.connectToServer(); });
    EXPECT_EQ(failure.kind, Pop3Error::Kind::TimedOut);
    EXPECT_TRUE(failure.text.contains(QStringLiteral("whole"))) << failure.text.toStdString();
    EXPECT_LT(held.elapsed(), 8000);

    // A message over the cap is refused, whether its size is announced or not; the smaller one
    // behind it comes through.
    pop.setPort(server.port());
    pop.setTimeouts(5000, 5000);
    server.addMessage(numberedMessage(1) + QByteArray(4096, 'y') + "\r\n");
    server.addMessage(numberedMessage(2));
    pop.setMaxMessageBytes(2048);
    pop.connectToServer();
    EXPECT_GT(pop.messageSize(1), 2048);
    EXPECT_EQ(pop.messageSize(9), -1);
    QByteArray raw;
    failure = failureOf([&] { pop.retrieve(1, raw); });
    EXPECT_EQ(failure.kind, Pop3Error::Kind::TooLarge);
    pop.connectToServer();
    ASSERT_TRUE(pop.retrieve(2, raw));
    EXPECT_EQ(raw, numberedMessage(2));
}

TEST_F(Pop3ClientTest, EachSecurityModeAgainstAPlainTextServer)
{
    QTemporaryDir dir;
    const QString noCertificate = dir.filePath(QStringLiteral("empty.pem"));
    QFile(noCertificate).open(QIODevice::WriteOnly);
    const auto security = [](Pop3Security::Mode mode, const QString &caFile = {}, const QString &unusable = {}) {
        Pop3Security result;
        result.mode = mode;
        result.caFile = caFile;
        result.unusable = unusable;
        return result;
    };
    const struct {
        const char *what;
        Pop3Security security;
        std::optional<Pop3Error::Kind> failure;
        QStringList commands;  // what the server received, in order
    } cases[] = {
        {"auto: CAPA shows no STLS, so plain text", security(Pop3Security::Mode::Auto), std::nullopt,
         {"CAPA", "USER alarms", "PASS secret", "QUIT"}},
        {"plain: no CAPA", security(Pop3Security::Mode::Plain), std::nullopt, {"USER alarms", "PASS secret", "QUIT"}},
        {"starttls: no STLS offered", security(Pop3Security::Mode::StartTls), Pop3Error::Kind::TlsNotOffered, {"CAPA"}},
        {"tls: the greeting is no TLS handshake", security(Pop3Security::Mode::Tls), Pop3Error::Kind::TlsFailed, {}},
        {"a CA file without a certificate", security(Pop3Security::Mode::Tls, noCertificate), Pop3Error::Kind::Settings, {}},
        {"unusable settings", security(Pop3Security::Mode::Auto, {}, QStringLiteral("Security=tsl")),
         Pop3Error::Kind::Settings, {}},
    };
    int sessions = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = server.transcript().size();
        pop.setSecurity(c.security);
        if (c.failure) {
            EXPECT_EQ(failureOf([&] { pop.connectToServer(); }).kind, c.failure);
        } else {
            pop.connectToServer();
            pop.disconnectFromServer();
        }
        if (c.failure != Pop3Error::Kind::Settings)
            ++sessions;
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openSessions() == 0; }, 5000));
        EXPECT_EQ(server.sessionCount(), sessions);
        // The commands, without the bytes of a TLS handshake that the server took for lines.
        QStringList received;
        for (const QString &line : server.transcript().mid(before)) {
            const QString verb = line.mid(3).section(u' ', 0, 0);
            if (line.startsWith(u"C: ") && QStringList{"CAPA", "STLS", "USER", "PASS", "QUIT"}.contains(verb))
                received << line.mid(3);
        }
        EXPECT_EQ(received, c.commands);
    }
}

}  // namespace
