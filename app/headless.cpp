#include "app/headless.h"

#include "app/logging.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ClockPanel = 7;
constexpr int CountdownPanel = 4;

// Written by the signal handler, read by the event loop (the self-pipe idiom).
int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

QString minuteOf(const QString &remaining)
{
    return remaining.left(5);  // "hh:mm" of "hh:mm:ss"
}

}  // namespace

const char *LogStatusSink::roleOf(int panel)
{
    static constexpr const char *Roles[] = {"progress",  "connection",       "mail state", "count",
                                            "countdown", "processing state", "panel 6",    "clock"};
    return panel >= 0 && panel < 8 ? Roles[panel] : "panel";
}

void LogStatusSink::ShowStatus(const QString &text, int panel)
{
    if (panel == ClockPanel || text == m_last.at(panel))
        return;
    const bool sameMinute = panel == CountdownPanel && !m_last.at(panel).isEmpty() && minuteOf(text) == minuteOf(m_last.at(panel));
    m_last.at(panel) = text;
    if (sameMinute)
        return;
    std::fprintf(m_out, "%s [%s] %s\n", qPrintable(m_clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                 roleOf(panel), text.toUtf8().constData());
    std::fflush(m_out);
}

void LogNotifier::showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text)
{
    QString lines = text;
    lines.replace(u'\r', u'\n');
    std::fprintf(m_out, "%s: %s: %s\n", kind == MessageBoxKind::Warning ? "warning" : "error",
                 caption.toUtf8().constData(), lines.toUtf8().constData());
    std::fflush(m_out);
}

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
