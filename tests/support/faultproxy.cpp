/*
 * Relays POP3 between clients and a server on the local host, and breaks a connection at a chosen
 * point. Each command is queued in its session as it goes to the server, and replies are matched
 * to the front of that queue, which shows where a reply begins and ends. arm() sets a single fault
 * for the whole proxy, so occurrences of its verb are counted across sessions. When the fault
 * strikes, m_armed is cleared and m_fired set.
 */
#include "faultproxy.h"

#include <QTcpSocket>

namespace {

// Replies that run on to a line with a single dot when they begin with +OK.
bool isMultiline(const QByteArray &verb, const QByteArray &argument)
{
    // "LIST" is answered with a list, "LIST 2" with a single line; UIDL works the same way. The
    // verb must be in upper case, as clientData() makes it.
    return verb == "RETR" || verb == "TOP" || verb == "CAPA" || ((verb == "UIDL" || verb == "LIST") && argument.isEmpty());
}

constexpr int RetrBytesBeforeTheFault = 200;

}  // namespace

// One client with its own connection to the server. pending and pendingIsArmed run in step, so an
// entry is added to or removed from both together. The socket handlers keep references to the
// session, so close() marks it closed and does not delete it.
struct FaultProxy::Session {
    QTcpSocket *client = nullptr;
    QTcpSocket upstream;
    QByteArray fromServer;        // not yet passed on: a line is passed on once it is whole
    QByteArray fromClientLine;
    QList<QByteArray> pending;    // verbs sent, replies not yet complete; the greeting is ""
    QList<bool> pendingIsArmed;
    QByteArray pendingArgument;
    bool inMultiline = false;
    qsizetype multilineBytes = 0;
    // Both connections stay open and incoming bytes are still read, but nothing more is passed on.
    bool silent = false;
    bool closed = false;
};

FaultProxy::FaultProxy(quint16 serverPort, QObject *parent) : QObject(parent), m_serverPort(serverPort)
{
    m_listener.listen(QHostAddress::LocalHost);
    connect(&m_listener, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

FaultProxy::~FaultProxy()
{
    for (auto &session : m_sessions)
        close(*session);
}

// Occurrences count from 1, and an empty verb stands for the greeting. With occurrence 2,
// m_remaining starts at 1: the first match lowers it to 0, and the second finds 0 and is armed.
void FaultProxy::arm(Fault fault, const QByteArray &verb, int occurrence)
{
    m_armed = true;
    m_fired = false;
    m_fault = fault;
    m_verb = verb;
    m_remaining = occurrence - 1;
}

bool FaultProxy::armedFor(const QByteArray &verb) const
{
    return m_armed && verb == m_verb;
}

void FaultProxy::accept()
{
    while (QTcpSocket *client = m_listener.nextPendingConnection()) {
        auto owned = std::make_unique<Session>();
        // The handlers below capture this reference. It stays valid because moving the unique_ptr
        // does not move the Session.
        Session &session = *owned;
        m_sessions.push_back(std::move(owned));
        session.client = client;
        client->setParent(this);
        // The server speaks first, so its greeting needs an entry although no command asked for
        // it.
        session.pending.push_back(QByteArray());
        bool armed = false;
        if (armedFor(QByteArray()) && m_remaining-- == 0)
            armed = true;
        session.pendingIsArmed.push_back(armed);
        connect(client, &QTcpSocket::readyRead, this, [this, &session] { clientData(session); });
        connect(client, &QTcpSocket::disconnected, this, [this, &session] { close(session); });
        connect(&session.upstream, &QTcpSocket::readyRead, this, [this, &session] { serverData(session); });
        connect(&session.upstream, &QTcpSocket::disconnected, this, [this, &session] { close(session); });
        session.upstream.connectToHost(QHostAddress::LocalHost, m_serverPort);
    }
}

void FaultProxy::clientData(Session &session)
{
    if (session.closed)
        return;
    const QByteArray data = session.client->readAll();
    // Recorded before the silent check, so a test can also see what the client sent without
    // getting an answer.
    m_fromClient += data;
    if (session.silent)
        return;
    session.fromClientLine += data;
    qsizetype end;
    // One read can hold several commands or part of one: "STAT\r\nRE" forwards STAT and keeps "RE"
    // for the next read.
    while ((end = session.fromClientLine.indexOf('\n')) >= 0) {
        const QByteArray line = session.fromClientLine.left(end + 1);
        session.fromClientLine.remove(0, end + 1);
        const QByteArray command = line.trimmed();
        const qsizetype space = command.indexOf(' ');
        const QByteArray verb = (space < 0 ? command : command.left(space)).toUpper();
        // Runs before the fault is checked and the command forwarded, so a callback that calls
        // arm() can still hit this very command.
        if (onCommand)
            onCommand(command);
        bool armed = false;
        if (armedFor(verb) && m_remaining-- == 0)
            armed = true;
        session.pending.push_back(verb);
        session.pendingIsArmed.push_back(armed);
        session.pendingArgument = space < 0 ? QByteArray() : command.mid(space + 1);
        session.upstream.write(line);
    }
}

void FaultProxy::serverData(Session &session)
{
    if (session.closed)
        return;
    session.fromServer += session.upstream.readAll();
    if (session.silent)
        return;
    qsizetype end;
    while (!session.closed && !session.silent && (end = session.fromServer.indexOf('\n')) >= 0) {
        const QByteArray line = session.fromServer.left(end + 1);
        if (session.pending.isEmpty()) {  // nothing asked: pass it on as it is
            session.fromServer.remove(0, end + 1);
            session.client->write(line);
            continue;
        }
        const QByteArray verb = session.pending.first();
        const bool armed = session.pendingIsArmed.first();
        // These two faults strike inside a multi-line body. If the armed command gets a single
        // line such as "-ERR", the reply completes and they do not fire.
        const bool retrFault = armed && (m_fault == Fault::CutInRetr || m_fault == Fault::StallInRetr);
        if (!session.inMultiline) {
            // A status line: the reply to the oldest command that has none yet.
            if (armed && m_fault == Fault::CutInsteadOfReply) {
                // The server has received the command and replied, but the client sees only the
                // connection end.
                m_armed = false;
                m_fired = true;
                close(session);
                return;
            }
            session.fromServer.remove(0, end + 1);
            session.client->write(line);
            if (line.startsWith("+OK") && isMultiline(verb, session.pendingArgument)) {
                session.inMultiline = true;
                session.multilineBytes = 0;
                continue;
            }
        } else {
            // Checked before a line is passed on, and the status line is not counted. With lines
            // of 78 bytes the count runs 78, 156, 234, so three lines get through and the fault
            // comes before the fourth.
            if (retrFault && session.multilineBytes >= RetrBytesBeforeTheFault) {
                m_armed = false;
                m_fired = true;
                // Pushes out the lines written so far, so that the client really gets part of the
                // message.
                session.client->flush();
                if (m_fault == Fault::CutInRetr)
                    close(session);
                else
                    session.silent = true;
                return;
            }
            session.fromServer.remove(0, end + 1);
            session.client->write(line);
            session.multilineBytes += line.size();
            // POP3 doubles a dot that begins a body line, so a line with one dot alone can only be
            // the end.
            if (line != ".\r\n" && line != ".\n")
                continue;
            session.inMultiline = false;
        }
        // The reply is complete.
        session.pending.removeFirst();
        session.pendingIsArmed.removeFirst();
        if (!armed)
            continue;
        if (m_fault == Fault::CutAfterReply) {
            m_armed = false;
            m_fired = true;
            session.client->flush();
            close(session);
        } else if (m_fault == Fault::SilentAfterReply) {
            m_armed = false;
            m_fired = true;
            // With the connection left open, the client sees no error and has to rely on its own
            // timeout.
            session.silent = true;
        }
    }
}

void FaultProxy::close(Session &session)
{
    if (session.closed)
        return;
    // Set first because abort() can emit disconnected, which leads back here. abort() drops the
    // server side at once, while disconnectFromHost() still sends what is buffered for the client.
    session.closed = true;
    session.upstream.abort();
    if (session.client)
        session.client->disconnectFromHost();
}
