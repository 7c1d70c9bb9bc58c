#pragma once

#include "app/runmetrics.h"
#include "store/services.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QString>
#include <functional>
#include <optional>

// Serves the run's counters over HTTP: GET /metrics in the Prometheus text format, GET /healthz
// 200 "ok" or 503 with the reason. Answers from the event loop with what RunMetrics holds, so a
// scrape never waits on the POP3 server or the database and never touches them.
class MetricsEndpoint {
public:
    static constexpr quint16 DefaultPort = 9464;

    struct Address {
        QHostAddress host;
        quint16 port = DefaultPort;
    };
    // "port", "host:port" or "[v6 address]:port"; the host is an address, not a name, and
    // loopback when left out. Nothing for a text that is none of these.
    static std::optional<Address> parseAddress(const QString &text);

    // maxCheckAgeMs gives how old the last check that worked may be for /healthz to answer 200.
    MetricsEndpoint(const RunMetrics &metrics, QString version, const Clock &clock, std::function<qint64()> maxCheckAgeMs);

    // Listens on the address; false with error set when it cannot.
    bool listen(const Address &address, QString *error);
    // The port listened on; 0 before a listen that worked.
    quint16 port() const { return m_port; }

private:
    const RunMetrics &m_metrics;
    QString m_version;
    const Clock &m_clock;
    std::function<qint64()> m_maxCheckAgeMs;
    QHttpServer m_server;
    quint16 m_port = 0;
};
