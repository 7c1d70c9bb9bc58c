#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A TCP proxy of the test's own between a POP3 client and a server, on 127.0.0.1, in the same
// thread as the client (the client's nested waits serve it). It records every byte the client
// sends, and can take STLS out of what the server says, as someone on the way could. It reaches
// the server from 127.0.0.2, so that Dovecot does not take the connection for a local one.
class RecordingProxy : public QObject {
    Q_OBJECT

public:
    // listenPort 0: any free port. Check listening() for a fixed one.
    explicit RecordingProxy(quint16 serverPort, quint16 listenPort = 0, QObject *parent = nullptr);

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // From the next line the server sends: lines that are only "STLS" are dropped.
    void setStripStls(bool strip) { m_stripStls = strip; }

    // What the clients sent, all connections in order.
    QByteArray fromClients() const { return m_fromClients; }
    void clearRecord() { m_fromClients.clear(); }
    int connectionCount() const { return m_connections; }

private:
    void accept();
    void forwardFromServer(QTcpSocket *server, QTcpSocket *client, QByteArray &pending);

    QTcpServer m_server;
    quint16 m_serverPort;
    bool m_stripStls = false;
    QByteArray m_fromClients;
    int m_connections = 0;
};
