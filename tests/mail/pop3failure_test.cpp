// What the operator is told when the mail check cannot connect or log in: one case per failure
// text. The connection itself fails against a real socket on 127.0.0.1; the dialogue fails with
// the scripted server through an in-memory pair, its silence passing on the test's clock.
#include "mail/pop3failure.h"

#include "fakepop3server.h"
#include "firstcheck.h"
#include "logcapture.h"
#include "recorders.h"

#include <QTcpServer>

#include <gtest/gtest.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Fault = FakePop3Server::Fault;
using Point = FakePop3Server::Point;

constexpr auto Password = "secret";
// Both client timeouts get this value, and the table below expects it word for word in "within 300
// ms", so the two have to change together.
constexpr int ShortTimeoutMs = 300;

// A listener that accepts nothing: its queue is full, so the kernel drops a new connection's
// SYN and the connect waits until the client gives up, as for a host that does not answer.
class FullListener {
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for a free one. getsockname() then writes the chosen
        // port back into address, which the fillers connect to.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_fd, 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        for (int &filler : m_fillers) {
            // Non-blocking, because a blocking connect would hang the test itself as soon as the
            // queue is full.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
        }
    }
    ~FullListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_fd);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    quint16 port = 0;

private:
    int m_fd = -1;
    // Kept open until the destructor: these unaccepted connections are what fills the queue.
    int m_fillers[3] = {-1, -1, -1};
};

quint16 closedPort()
{
    // Listening briefly gets a port that was free a moment ago, where a fixed number might belong
    // to a running service.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();  // nothing listens once probe is gone
}

TEST(Pop3Failure, EachFailureSaysWhatFailedAndWhere)
{
    FakePop3Server server;
    FullListener full;
    ManualClock clock;
    const struct {
        const char *what;
        bool inMemory;
        // Runs after the timeouts are set and before the check, so a case can still change the
        // client or the server.
        std::function<quint16(Pop3Client &)> arrange;  // returns the port to connect to
        const char *text;
        const char *inReason;
    } cases[] = {
        {"nothing listens", false, [](Pop3Client &) { return closedPort(); }, "POP3 connection refused",
         "Connection refused"},
        {"no answer to the connect", false, [&](Pop3Client &) { return full.port; }, "POP3 server unreachable",
         "within 300 ms"},
        {"wrong password, the refusal quoting it", true,
         [&](Pop3Client &) {
             // The refusal repeats the PASS line, so the expected reason shows that the password
             // is replaced by asterisks before anyone sees it.
             server.injectFault(Point::Pass, Fault::ErrorReply);
             return server.port();
         },
         "POP3 login refused", "PASS refused by the server: refused: PASS ****"},
        {"silent after the connect", true,
         [&](Pop3Client &) {
             server.injectFault(Point::Greeting, Fault::Silence);
             return server.port();
         },
         "POP3 server not answering", "no reply within 300 ms"},
        {"STLS required, not offered", true,
         [&](Pop3Client &pop) {
             Pop3Security security;
             security.mode = Pop3Security::Mode::StartTls;
             pop.setSecurity(security);
             return server.port();
         },
         "POP3 TLS not offered", "does not offer STLS"},
        {"settings that cannot be used", false,
         [&](Pop3Client &pop) {
             Pop3Security security;
             security.unusable = QStringLiteral("installation.ini [Pop3]: Security=tsl is none of auto, tls, starttls, plain");
             pop.setSecurity(security);
             return server.port();
         },
         "POP3 TLS settings unusable", "Security=tsl"},
    };
    const auto client = [&](bool inMemory) {
        if (!inMemory)
            return Pop3Client();
        // The connector ignores the host and port it is given; in these cases the port matters
        // only for the expected text.
        return Pop3Client(clock, [&](const QString &, quint16) { return server.connectInMemory(clock); });
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pop3Client pop = client(c.inMemory);
        pop.setTimeouts(ShortTimeoutMs, ShortTimeoutMs);
        const quint16 port = c.arrange(pop);
        // Made anew for each case just before the check, so the line count below belongs to this
        // case alone.
        LogCapture log;
        const FirstCheck shown = runFirstCheck(pop, port, QString::fromLatin1(Password));

        const QString expected = QStringLiteral("%1 (127.0.0.1:%2)").arg(QLatin1String(c.text)).arg(port);
        EXPECT_EQ(shown.text, expected);
        EXPECT_TRUE(shown.toolTip.startsWith(expected + u'\n')) << shown.toolTip.toStdString();
        EXPECT_TRUE(shown.toolTip.contains(QLatin1String(c.inReason))) << shown.toolTip.toStdString();
        const QStringList lines = log.containing(expected);
        // An ASSERT, because lines.first() below needs an entry. A miss ends the whole table, not
        // just this case.
        ASSERT_EQ(lines.size(), 1) << log.all().join(u'\n').toStdString();
        EXPECT_TRUE(lines.first().contains(QLatin1String(c.inReason))) << lines.first().toStdString();
        for (const QString &line : log.all())
            EXPECT_FALSE(line.contains(QLatin1String(Password))) << line.toStdString();
        EXPECT_FALSE(shown.toolTip.contains(QLatin1String(Password)));
    }
    // The server is shared by the whole table, so its commands add up. A second USER would mean
    // that a login was started despite a silent greeting or a missing STLS.
    EXPECT_TRUE(server.commands(QStringLiteral("USER")).size() == 1) << "only the login case got as far as USER";
}

TEST(Pop3Failure, AnIpv6AddressIsBracketedApartFromThePort)
{
    // Without the brackets the text would read "::1:995", where the port looks like one more group
    // of the address.
    EXPECT_EQ(Pop3Failure::shortText(Pop3Error::Kind::Refused, QStringLiteral("::1"), 995),
              QStringLiteral("POP3 connection refused ([::1]:995)"));
}

}  // namespace
