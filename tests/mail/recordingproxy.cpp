/*
 * Pairs each accepted client with a socket of its own to the server and relays bytes both ways
 * from Qt signals, so nothing moves unless the event loop runs. Client bytes join one shared
 * record before they are passed on. Server bytes go through forwardFromServer(), which holds back
 * unfinished lines while STLS is being stripped.
 */
#include "recordingproxy.h"

#include <QTcpSocket>
#include <memory>

RecordingProxy::RecordingProxy(quint16 serverPort, quint16 listenPort, QObject *parent)
    : QObject(parent), m_serverPort(serverPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingProxy::accept);
    m_server.listen(QHostAddress::LocalHost, listenPort);
}

void RecordingProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        ++m_connections;
        client->setParent(this);
        auto *server = new QTcpSocket(this);
        server->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        server->connectToHost(QHostAddress::LocalHost, m_serverPort);  // what the client sends meanwhile is buffered
        // Shared with the lambda below, so each connection keeps its own unfinished line.
        auto pending = std::make_shared<QByteArray>();

        connect(client, &QTcpSocket::readyRead, this, [this, client, server] {
            const QByteArray data = client->readAll();
            m_fromClients += data;
            server->write(data);
        });
        connect(server, &QTcpSocket::readyRead, this,
                [this, client, server, pending] { forwardFromServer(server, client, *pending); });
        // One side gone: the other is closed once what it still has to send is out. The sockets
        // live as long as the proxy.
        for (auto [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
            connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
            // A connect that fails never emits disconnected, so the client is closed from here.
            connect(from, &QTcpSocket::errorOccurred, to, [from, to] {
                if (from->state() == QAbstractSocket::UnconnectedState)
                    to->disconnectFromHost();
            });
        }
    }
}

void RecordingProxy::forwardFromServer(QTcpSocket *server, QTcpSocket *client, QByteArray &pending)
{
    if (!m_stripStls) {
        // Half a line may be left from when stripping was on; it goes out first to keep the order.
        client->write(pending + server->readAll());
        pending.clear();
        return;
    }
    pending += server->readAll();
    qsizetype end = 0;
    // Only whole lines can be judged: "ST" followed by "LS\r\n" is joined here and dropped.
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end + 1);
        pending.remove(0, end + 1);
        if (line.trimmed().compare("STLS", Qt::CaseInsensitive) != 0)
            client->write(line);
    }
}
