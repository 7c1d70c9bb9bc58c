#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <functional>
#include <list>
#include <memory>

class QTcpSocket;

// A TCP proxy on 127.0.0.1 between a POP3 client and a real server, in the test's thread (the
// client's nested waits serve it). It follows the dialogue command by command and can break it
// once at a chosen point: cut the connection, stop answering, or break off a RETR half-way.
// Afterwards it passes everything through.
class FaultProxy : public QObject {
    Q_OBJECT

public:
    enum class Fault {
        CutAfterReply,      // close both sides once the reply has reached the client
        CutInsteadOfReply,  // the server gets the command; its reply is dropped, both sides closed
        SilentAfterReply,   // after the reply nothing moves any more, the connection stays open
        CutInRetr,          // close both sides half-way through a RETR reply
        StallInRetr,        // stop half-way through a RETR reply, the connection stays open
    };

    explicit FaultProxy(quint16 serverPort, QObject *parent = nullptr);
    ~FaultProxy() override;

    quint16 port() const { return m_listener.serverPort(); }
    // Where the next connections go, as when the server comes back on another port.
    void setServerPort(quint16 serverPort) { m_serverPort = serverPort; }
    // The fault happens at the occurrence-th command with this verb from now, counted over all
    // connections; an empty verb means the greeting. For the RETR faults the verb is RETR.
    void arm(Fault fault, const QByteArray &verb, int occurrence = 1);
    bool fired() const { return m_fired; }
    // Everything the client sent, over all connections.
    QByteArray fromClient() const { return m_fromClient; }
    // Called with every command line the client sends, before it is passed on.
    std::function<void(const QByteArray &line)> onCommand;

private:
    struct Session;
    void accept();
    void clientData(Session &session);
    void serverData(Session &session);
    void close(Session &session);
    bool armedFor(const QByteArray &verb) const;

    QTcpServer m_listener;
    quint16 m_serverPort;
    std::list<std::unique_ptr<Session>> m_sessions;
    QByteArray m_fromClient;

    bool m_armed = false;
    bool m_fired = false;
    Fault m_fault = Fault::CutAfterReply;
    QByteArray m_verb;
    int m_remaining = 0;  // commands with the verb to let pass before the armed one
};
