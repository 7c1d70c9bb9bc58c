#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Tells the service manager how the program is (sd_notify): ready, a status line, stopping, and
// the watchdog's keep-alive, sent by a timer of the thread's event loop at half the watchdog
// interval, so that the pings stop when that loop stops turning. Without a service manager
// (NOTIFY_SOCKET unset) nothing is sent.
class ServiceNotifier : public QObject {
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready();
    void status(const QString &line);
    void stopping();
    // The keep-alive interval; 0 when the service manager keeps no watchdog.
    int watchdogIntervalMs() const { return m_watchdog.interval(); }

private:
    void send(const QByteArray &state);

    QTimer m_watchdog;
    bool m_failureLogged = false;
};
