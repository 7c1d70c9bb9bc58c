// The service manager's messages, read from a socket of the test's own.
#include "app/servicenotifier.h"
#include "notifysocket.h"

#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace {

constexpr int WatchdogUsec = 200'000;  // a keep-alive every 100 ms

class Environment {
public:
    Environment(const QByteArray &socket, int watchdogUsec)
    {
        qputenv("NOTIFY_SOCKET", socket);
        if (watchdogUsec > 0)
            qputenv("WATCHDOG_USEC", QByteArray::number(watchdogUsec));
    }
    ~Environment()
    {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
    }
};

TEST(ServiceNotifier, SendsStatesAsOneDatagramEach)
{
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    const Environment environment(socket.path(), 0);
    ServiceNotifier service;
    EXPECT_EQ(service.watchdogIntervalMs(), 0);
    service.status(QStringLiteral("last check worked\nat 12:00"));
    service.ready();
    service.stopping();
    EXPECT_EQ(socket.take(), (QByteArrayList{"STATUS=last check worked at 12:00", "READY=1", "STOPPING=1"}));
}

TEST(ServiceNotifier, WithoutAServiceManagerSendsNothing)
{
    qunsetenv("NOTIFY_SOCKET");
    qputenv("WATCHDOG_USEC", QByteArray::number(WatchdogUsec));
    const auto unset = qScopeGuard([] { qunsetenv("WATCHDOG_USEC"); });
    ServiceNotifier service;
    EXPECT_EQ(service.watchdogIntervalMs(), 0);
    service.ready();
    service.stopping();
}

// The keep-alive comes from the event loop: while the loop is blocked none is sent, once it turns
// again they go on, and the close step ends them.
TEST(ServiceNotifier, WatchdogPingsStopWhileTheLoopIsStuck)
{
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    const Environment environment(socket.path(), WatchdogUsec);
    ServiceNotifier service;
    EXPECT_EQ(service.watchdogIntervalMs(), WatchdogUsec / 2000);

    QTest::qWait(450);
    const QByteArrayList turning = socket.take();
    EXPECT_GE(turning.size(), 3);
    EXPECT_EQ(turning.count("WATCHDOG=1"), turning.size());

    std::this_thread::sleep_for(std::chrono::milliseconds(3 * WatchdogUsec / 1000));
    EXPECT_TRUE(socket.take().isEmpty()) << "a keep-alive was sent while the loop was stuck";

    QTest::qWait(450);
    EXPECT_GE(socket.take().count("WATCHDOG=1"), 2);

    service.stopping();
    EXPECT_EQ(socket.take(), QByteArrayList{"STOPPING=1"});
    QTest::qWait(250);
    EXPECT_TRUE(socket.take().isEmpty());
}

}  // namespace
