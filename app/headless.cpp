#include "app/headless.h"

#include "app/logging.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read by the event loop (the self-pipe idiom).
int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

HeadlessRunner::HeadlessRunner(const QString &configDir) : m_core(configDir, m_status, m_notifier, m_clock)
{
    m_core.setMessageListEnabled(false);
}

HeadlessRunner::~HeadlessRunner()
{
    if (signalPipe[0] >= 0) {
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
        m_signalNotifier->setEnabled(false);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void HeadlessRunner::stop()
{
    if (!m_core.FormCloseWhenIdle()) {
        QTimer::singleShot(AppCore::CloseRetryMs, [this] { stop(); });
        return;
    }
    QCoreApplication::exit(0);
}

int HeadlessRunner::exec()
{
    stopOnSignal();
    m_core.FormCreate();
    if (!m_core.createDataModule())
        return 1;
    m_core.FormShow();
    return QCoreApplication::exec();
}
