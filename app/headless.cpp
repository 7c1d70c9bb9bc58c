/*
 * Runs AppCore without a window and ties it to the service manager and to the stop signals. exec()
 * installs the signal handling, opens the database, starts the timers, serves the metrics and
 * enters the event loop. A stop signal travels as a byte through a socket pair to the loop, which
 * asks for the close; closed() then ends the loop with exit code 0.
 */
#include "app/headless.h"

#include "app/logging.h"
#include "store/daycount.h"

#include <QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// /healthz answers 200 while a check worked within this many check intervals.
constexpr qint64 HealthyChecks = 3;

// Written by the signal handler, read by the event loop (the self-pipe idiom).
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few functions may be called; write() is one of them, Qt's are not.
// A signal handler takes no user data, so the descriptors are global.
void onStopSignal(int)
{
    const char byte = 1;
    // The result can be ignored: a full buffer means that bytes are already waiting to wake the
    // loop.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

HeadlessRunner::HeadlessRunner(const QString &configDir, QString metricsAddress)
    : m_core(configDir, m_status, m_notifier, m_clock), m_metricsAddress(std::move(metricsAddress))
{
    m_core.setMessageListEnabled(false);
    QObject::connect(&m_core, &AppCore::cyclesStarted, &m_service, [this] {
        m_service.status(m_core.metrics().statusLine());
        m_service.ready();
    });
    QObject::connect(&m_core, &AppCore::checkEnded, &m_service, [this] { m_service.status(m_core.metrics().statusLine()); });
    QObject::connect(&m_core, &AppCore::closed, &m_core, [] { QCoreApplication::exit(0); });
}

HeadlessRunner::~HeadlessRunner()
{
    if (signalPipe[0] >= 0) {
        // The default actions come back before the descriptors close, so that a late signal cannot
        // write to a closed or reused one.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void HeadlessRunner::stopOnSignal()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qCWarning(lcApp) << "no signal handling: socketpair failed";
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    m_signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, [this] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        // One signal is enough, as requestClose() repeats itself until done.
        m_signalNotifier->setEnabled(false);
        // Reported first, because requestClose() may finish the close before it returns.
        m_service.stopping();
        m_core.requestClose();
    });
    // Installed last, once the socket pair and its notifier exist for the handler to write to.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Needs the data module for the configured address. A bad address or a failed listen is logged,
// and the program runs on without metrics.
void HeadlessRunner::serveMetrics()
{
    const QString text = m_metricsAddress.isEmpty() ? m_core.dataModule()->installation().metricsListen : m_metricsAddress;
    if (text.isEmpty())
        return;
    const std::optional<MetricsEndpoint::Address> address = MetricsEndpoint::parseAddress(text);
    if (!address) {
        qCCritical(lcApp).noquote() << "metrics not served: \"" + text + "\" is no address and port (127.0.0.1:9464)";
        return;
    }
    m_metrics = std::make_unique<MetricsEndpoint>(m_core.metrics(), QString::fromLatin1(AppCore::Version), m_clock, [this] {
        // Worked out when called, so a changed interval counts. The default gives 3 × 299,981 ms,
        // about 15 minutes.
        return HealthyChecks * DayCount::toMilliseconds(m_core.AppOptions().CheckInterval);
    });
    QString error;
    if (!m_metrics->listen(*address, &error)) {
        qCCritical(lcApp).noquote() << "metrics not served: cannot listen on" << text + ":" << error;
        m_metrics.reset();
        return;
    }
    qCInfo(lcApp).noquote() << "metrics served on" << text;
}

int HeadlessRunner::exec()
{
    // Comes first, so that a signal during the database start-up waits in the socket until the
    // loop runs.
    stopOnSignal();
    m_core.prepare();
    if (!m_core.createDataModule())
        return 1;
    m_core.start();
    serveMetrics();
    return QCoreApplication::exec();
}
