// The run's counters as the service manager and monitoring read them.
#include "app/metricsendpoint.h"
#include "app/runmetrics.h"

#include <gtest/gtest.h>

namespace {

// A port alone means the loopback address, and blanks around the text are ignored. Ports run from
// 1 to 65535. An IPv6 address needs brackets, because in "::1:9464" the last group could as well
// belong to the address.
TEST(MetricsAddress, ReadsPortHostAndPortOrBracketedV6)
{
    const struct {
        const char *text;
        const char *host;  // nullptr: refused
        quint16 port;
    } cases[] = {
        {"9464", "127.0.0.1", 9464},
        {" 127.0.0.1:9100 ", "127.0.0.1", 9100},
        {"0.0.0.0:9464", "0.0.0.0", 9464},
        {"[::1]:9464", "::1", 9464},
        {"[::]:80", "::", 80},
        {"localhost:9464", nullptr, 0},  // a name would be looked up at start; only addresses
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"::1:9464", nullptr, 0},
        {"300.1.1.1:9464", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = MetricsEndpoint::parseAddress(QString::fromLatin1(c.text));
        ASSERT_EQ(address.has_value(), c.host != nullptr);
        if (address) {
            // Compared as parsed addresses, so the spelling of the host does not matter.
            EXPECT_EQ(address->host, QHostAddress(QString::fromLatin1(c.host)));
            EXPECT_EQ(address->port, c.port);
        }
    }
}

// Health depends on the database flag, the result of the last check and the time since the last
// one that worked. Every time is passed in as an offset from start, so the test needs no waiting.
TEST(RunMetrics, HealthFollowsTheLastCheckAndTheDatabase)
{
    const QDateTime start = QDateTime::currentDateTime();
    constexpr qint64 MaxAgeMs = 60'000;
    RunMetrics metrics(start);
    EXPECT_TRUE(metrics.health(start, MaxAgeMs).healthy) << "the start counts until the first check";
    EXPECT_EQ(metrics.health(start.addSecs(120), MaxAgeMs).reason, u"no mailbox check has worked for 120 s");

    // The kind has to be reported before checkEnded(false), which closes the check it belongs to.
    metrics.pop3Failed(Pop3Error::Kind::LoginRefused);
    metrics.checkEnded(false, start.addSecs(5));
    EXPECT_EQ(metrics.health(start.addSecs(6), MaxAgeMs).reason, u"the last mailbox check failed (POP3 login)");

    metrics.checkEnded(true, start.addSecs(10));
    EXPECT_TRUE(metrics.health(start.addSecs(11), MaxAgeMs).healthy);
    // The last good check was at 10 s, so at 71 s it is 61 s old, one more than the limit allows.
    EXPECT_FALSE(metrics.health(start.addSecs(71), MaxAgeMs).healthy);

    // No pop3Failed() came before this failure, so the login kind of the earlier check must not
    // turn up again in the reason.
    metrics.checkEnded(false, start.addSecs(20));
    EXPECT_EQ(metrics.health(start.addSecs(21), MaxAgeMs).reason, u"the last mailbox check failed")
        << "a check that failed on the database names no POP3 kind";

    metrics.checkEnded(true, start.addSecs(30));
    // The check one second earlier worked, so the last argument alone makes the run unhealthy, and
    // clearing it is enough to recover.
    metrics.setProcessing(0, 0, 0, 1, true);
    EXPECT_EQ(metrics.health(start.addSecs(31), MaxAgeMs).reason, u"the database does not answer");
    metrics.setProcessing(0, 0, 0, 1, false);
    EXPECT_TRUE(metrics.health(start.addSecs(31), MaxAgeMs).healthy);
}

// Nine causes fall onto five counters: 2 refused, 1 timeout, 1 login, 1 certificate and 4
// protocol.
TEST(RunMetrics, EveryPop3FailureCountsAsOneKind)
{
    const std::pair<Pop3Error::Kind, RunMetrics::Pop3Kind> cases[] = {
        {Pop3Error::Kind::Refused, RunMetrics::Pop3Kind::Refused},
        {Pop3Error::Kind::Unreachable, RunMetrics::Pop3Kind::Refused},
        {Pop3Error::Kind::TimedOut, RunMetrics::Pop3Kind::Timeout},
        {Pop3Error::Kind::LoginRefused, RunMetrics::Pop3Kind::Login},
        {Pop3Error::Kind::Certificate, RunMetrics::Pop3Kind::Certificate},
        {Pop3Error::Kind::ConnectionLost, RunMetrics::Pop3Kind::Protocol},
        {Pop3Error::Kind::TlsFailed, RunMetrics::Pop3Kind::Protocol},
        {Pop3Error::Kind::Protocol, RunMetrics::Pop3Kind::Protocol},
        {Pop3Error::Kind::TooLarge, RunMetrics::Pop3Kind::Protocol},
    };
    RunMetrics metrics(QDateTime::currentDateTime());
    for (const auto &[kind, counted] : cases) {
        EXPECT_EQ(RunMetrics::kindOf(kind), counted);
        metrics.pop3Failed(kind);
    }
    const QByteArray text = metrics.prometheusText(QStringLiteral("R1"));
    // The line feed belongs to the searched text; without it a count of 1 would also match 10.
    for (const char *line : {"varnex_pop3_failures_total{kind=\"refused\"} 2\n", "varnex_pop3_failures_total{kind=\"timeout\"} 1\n",
                             "varnex_pop3_failures_total{kind=\"login\"} 1\n", "varnex_pop3_failures_total{kind=\"certificate\"} 1\n",
                             "varnex_pop3_failures_total{kind=\"protocol\"} 4\n"})
        EXPECT_TRUE(text.contains(line)) << line;
}

}  // namespace
