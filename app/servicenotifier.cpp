/*
 * Sends state strings to the service manager, and pings its watchdog from a timer when the
 * environment asks for one. Every message goes through send(), which logs only the first failure,
 * so a repeating ping cannot flood the log. After stopping() the pings end.
 */
#include "app/servicenotifier.h"

#include "app/logging.h"

#include <systemd/sd-daemon.h>

#include <cstring>

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    m_watchdog.setInterval(0);
    uint64_t usec = 0;
    // The watchdog's variables mean nothing without the socket its keep-alive goes to.
    if (qEnvironmentVariableIsSet("NOTIFY_SOCKET") && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Microseconds to milliseconds, halved: 30000000 gives 15000. The minimum of 1 keeps very
        // short intervals from rounding to 0.
        m_watchdog.setInterval(int(std::max<uint64_t>(usec / 2000, 1)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_watchdog.start();
    }
}

void ServiceNotifier::ready()
{
    send("READY=1");
}

void ServiceNotifier::status(const QString &line)
{
    QString oneLine = line;
    oneLine.replace(u'\n', u' ');
    send("STATUS=" + oneLine.toUtf8());
}

void ServiceNotifier::stopping()
{
    m_watchdog.stop();
    send("STOPPING=1");
}

void ServiceNotifier::send(const QByteArray &state)
{
    const int result = sd_notify(0, state.constData());
    if (result < 0 && !m_failureLogged) {
        m_failureLogged = true;
        qCWarning(lcApp) << "the service manager cannot be told" << state.left(state.indexOf('=')) << ":"
                         << std::strerror(-result);
    }
}
