/*
 * Parses a listening address, opens a TCP listener on it and answers two GET routes from the run's
 * counters. The constructor sets up the routes, and listen then hands a listening socket to the
 * HTTP server.
 */
#include "app/metricsendpoint.h"

#include <QHttpServerResponse>
#include <QRegularExpression>
#include <QTcpServer>

namespace {

constexpr auto PrometheusType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

std::optional<MetricsEndpoint::Address> MetricsEndpoint::parseAddress(const QString &text)
{
    // Group 1 is an address in brackets, group 2 one of digits and dots, group 3 the port.
    // "[::1]:9464" fills 1 and 3, "9464" only 3.
    static const QRegularExpression form(QStringLiteral(R"(^(?:(?:\[([0-9A-Fa-f:.]+)\]|([0-9.]+)):)?(\d{1,5})$)"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const uint port = match.captured(3).toUInt();
    // Five digits reach 99999, so the range is checked before the cast to quint16, which would
    // turn 70000 into 4464.
    if (port == 0 || port > 65535)
        return std::nullopt;
    const QString host = match.hasCaptured(1) && !match.captured(1).isEmpty() ? match.captured(1) : match.captured(2);
    Address address{host.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host), quint16(port)};
    if (address.host.isNull())
        return std::nullopt;
    return address;
}

MetricsEndpoint::MetricsEndpoint(const RunMetrics &metrics, QString version, const Clock &clock,
                                 std::function<qint64()> maxCheckAgeMs)
    : m_metrics(metrics), m_version(std::move(version)), m_clock(clock), m_maxCheckAgeMs(std::move(maxCheckAgeMs))
{
    // The handlers capture this and read the metrics and the clock by reference, so both must
    // outlive the endpoint.
    m_server.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [this] {
        return QHttpServerResponse(QByteArray(PrometheusType), m_metrics.prometheusText(m_version));
    });
    m_server.route(QStringLiteral("/healthz"), QHttpServerRequest::Method::Get, [this] {
        const RunMetrics::Health health = m_metrics.health(m_clock.now(), m_maxCheckAgeMs());
        return QHttpServerResponse(QByteArray("text/plain; charset=utf-8"), health.reason.toUtf8() + '\n',
                                   health.healthy ? QHttpServerResponse::StatusCode::Ok
                                                  : QHttpServerResponse::StatusCode::ServiceUnavailable);
    });
}

bool MetricsEndpoint::listen(const Address &address, QString *error)
{
    auto *listener = new QTcpServer(&m_server);
    if (!listener->listen(address.host, address.port)) {
        if (error)
            *error = listener->errorString();
        delete listener;
        return false;
    }
    // Read back from the socket, so it is the real port even when port 0 let the system choose
    // one.
    m_port = listener->serverPort();
    m_server.bind(listener);
    return true;
}
