/*
 * Plays a POP3 server inside the test's own thread. Accepted sockets and in-memory ends both go
 * through serve, which greets and then has each complete line read by readCommands and answered by
 * handle. Sessions share one mailbox, one table of scripted faults and one transcript; each works
 * on the list of message ids taken at its login, so another session's QUIT can leave it with ids
 * that no longer exist. A fault point is asked before the command takes effect, so a fault leaves
 * the mailbox and the marks unchanged.
 */
#include "fakepop3server.h"

#include "memorypair.h"

#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

namespace {

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

}  // namespace

FakePop3Server::FakePop3Server(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakePop3Server::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the fake POP3 server cannot listen on 127.0.0.1");
}

FakePop3Server::~FakePop3Server()
{
    // The sockets and pairs outlive the session map; they must not report to it while they close.
    for (QIODevice *device : m_sessions.keys())
        device->disconnect(this);
}

void FakePop3Server::setAccount(const QByteArray &user, const QByteArray &password)
{
    m_user = user;
    m_password = password;
}

// Ids start at 1 and are not reused after a removal, which keeps 0 free to mean no message. A
// session that is logged in already does not see the new message.
int FakePop3Server::addMessage(const QByteArray &raw)
{
    m_messages.insert(m_nextId, raw);
    return m_nextId++;
}

// There is one fault for each point: a second call for the same point replaces the first, even if
// that has not happened yet.
void FakePop3Server::injectFault(Point point, Fault fault, int occurrence)
{
    m_faults.insert(point, {fault, occurrence});
}

QStringList FakePop3Server::commands(const QString &verb) const
{
    QStringList found;
    for (const QString &line : m_transcript) {
        const QString command = line.mid(3);
        if (line.startsWith(u"C: ")
            && (command.compare(verb, Qt::CaseInsensitive) == 0
                || command.startsWith(verb + u' ', Qt::CaseInsensitive)))
            found << command;
    }
    return found;
}

int FakePop3Server::openSessions() const
{
    int open = 0;
    for (const Session &session : m_sessions)
        open += session.state != SessionState::Closed;
    return open;
}

QIODevice *FakePop3Server::connectInMemory(ManualClock &clock)
{
    MemoryPair &pair = *m_pairs.emplace_back(std::make_unique<MemoryPair>(clock));
    QIODevice *end = &pair.second();
    // The client has closed its end; the session stays in the map as long as the pair.
    connect(end, &QIODevice::readChannelFinished, this, [this, end] { m_sessions[end].state = SessionState::Closed; });
    serve(end);
    return &pair.first();
}

void FakePop3Server::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_sessions[socket].state = SessionState::Closed;
            socket->deleteLater();
        });
        // Removed only once the socket is gone, so that a handler never holds a dangling session.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_sessions.remove(socket); });
        serve(socket);
    }
}

void FakePop3Server::serve(QIODevice *device)
{
    ++m_sessionCount;
    m_transcript << QStringLiteral("-- connection %1").arg(m_sessionCount);
    Session &session = m_sessions[device];
    // Connected before the greeting goes out, so that no command sent in answer to it can be
    // missed.
    connect(device, &QIODevice::readyRead, this, [this, device] { readCommands(device); });
    if (!fault(device, session, Point::Greeting, QByteArray()))
        reply(device, "+OK POP3 server ready");
}

void FakePop3Server::readCommands(QIODevice *device)
{
    // An incomplete line stays in the device until the rest of it arrives, and several commands
    // that arrive together are answered in order.
    while (device->canReadLine()) {
        const QByteArray line = withoutLineEnd(device->readLine());
        Session &session = m_sessions[device];
        if (session.state == SessionState::Closed)
            return;
        m_transcript << QStringLiteral("C: ") + QString::fromUtf8(line);
        if (session.state != SessionState::Silent)
            handle(device, session, line);
    }
}

void FakePop3Server::handle(QIODevice *socket, Session &session, const QByteArray &line)
{
    // Only the verb is put in upper case. The argument is everything after the first space, so a
    // password keeps its case and its own spaces.
    const qsizetype space = line.indexOf(' ');
    const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
    const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);

    if (verb == "QUIT") {
        if (fault(socket, session, Point::Quit, line))
            return;
        // Only a logged-in session has marks to carry out. The fault check above comes first, so a
        // connection dropped at QUIT leaves all messages in the mailbox.
        if (session.state == SessionState::Transaction) {
            for (int id : std::as_const(session.marked))
                m_messages.remove(id);
        }
        reply(socket, "+OK bye");
        drop(socket, session);
        return;
    }

    if (verb == "CAPA") {
        reply(socket, "+OK capability list follows", "USER\r\nUIDL\r\n.\r\n");
        return;
    }

    if (session.state == SessionState::Authorization) {
        if (verb == "USER") {
            if (fault(socket, session, Point::User, line))
                return;
            session.user = argument;
            reply(socket, "+OK");
        } else if (verb == "PASS") {
            if (fault(socket, session, Point::Pass, line))
                return;
            if (!session.user.isEmpty() && session.user == m_user && argument == m_password) {
                session.state = SessionState::Transaction;
                // Fixes the message numbers for the session: the keys come in ascending id order,
                // so message 1 is the oldest.
                session.messageIds = m_messages.keys();
                reply(socket, "+OK maildrop locked and ready");
            } else {
                session.user.clear();
                reply(socket, "-ERR invalid user name or password");
            }
        } else {
            reply(socket, "-ERR not logged in");
        }
        return;
    }

    if (verb == "STAT") {
        if (fault(socket, session, Point::Stat, line))
            return;
        int count = 0;
        qsizetype octets = 0;
        for (int id : std::as_const(session.messageIds)) {
            // The second test leaves out messages that another session has removed since this
            // login. With three messages and one marked the answer counts 2, or 3 if marked ones
            // are to be counted.
            if ((m_statCountsMarked || !session.marked.contains(id)) && m_messages.contains(id)) {
                ++count;
                octets += m_messages.value(id).size();
            }
        }
        reply(socket, "+OK " + QByteArray::number(count) + ' ' + QByteArray::number(octets));
    } else if (verb == "UIDL" && m_uidlSupported && argument.isEmpty()) {
        if (fault(socket, session, Point::Uidl, line))
            return;
        QByteArray list;
        for (qsizetype n = 0; n < session.messageIds.size(); ++n) {
            // Numbers do not close up after a DELE: of three messages with the second marked, the
            // list shows 1 and 3.
            const int id = session.messageIds[n];
            if (!session.marked.contains(id) && m_messages.contains(id))
                list += QByteArray::number(n + 1) + " uid-" + QByteArray::number(id) + "\r\n";
        }
        reply(socket, "+OK", list + ".\r\n");
    } else if (verb == "LIST" && !argument.isEmpty()) {
        const int id = messageId(session, argument);
        if (id == 0) {
            reply(socket, "-ERR no such message");
            return;
        }
        reply(socket, "+OK " + argument + ' ' + QByteArray::number(m_messages.value(id).size()));
    } else if (verb == "RETR") {
        // Looked up before the fault is asked, so a RETR for a missing message does not use up an
        // occurrence; for DELE it is the other way round.
        const int id = messageId(session, argument);
        if (id == 0) {
            reply(socket, "-ERR no such message");
            return;
        }
        const QByteArray status = "+OK " + QByteArray::number(m_messages.value(id).size()) + " octets";
        const QByteArray body = stuffed(m_messages.value(id));
        // The half is cut from the stuffed text and so lacks the terminating line; the client is
        // left waiting for the rest or sees the connection end.
        if (fault(socket, session, Point::Retr, line, status + "\r\n" + body.left(body.size() / 2)))
            return;
        reply(socket, status, body);
    } else if (verb == "DELE") {
        if (fault(socket, session, Point::Dele, line))
            return;
        const int id = messageId(session, argument);
        if (id == 0) {
            reply(socket, "-ERR no such message");
            return;
        }
        session.marked.insert(id);
        reply(socket, "+OK message " + argument + " deleted");
    } else {
        reply(socket, "-ERR unknown command");
    }
}

bool FakePop3Server::fault(QIODevice *socket, Session &session, Point point, const QByteArray &line,
                           const QByteArray &partialReply)
{
    const auto scripted = m_faults.find(point);
    // With an occurrence of 2 the first visit counts down to 1 and passes, the second reaches 0
    // and the fault applies.
    if (scripted == m_faults.end() || --scripted->occurrence > 0)
        return false;
    const Fault kind = scripted->fault;
    m_faults.erase(scripted);
    switch (kind) {
    case Fault::Drop:
        socket->write(partialReply);
        m_transcript << QStringLiteral("S: (connection dropped)");
        drop(socket, session);
        break;
    case Fault::Silence:
        socket->write(partialReply);
        m_transcript << QStringLiteral("S: (no more answers)");
        session.state = SessionState::Silent;
        Q_EMIT fellSilent();
        break;
    case Fault::ErrorReply:
        reply(socket, "-ERR refused: " + (line.isEmpty() ? QByteArray("service unavailable") : line));
        break;
    }
    return true;
}

void FakePop3Server::reply(QIODevice *socket, const QByteArray &statusLine, const QByteArray &body)
{
    m_transcript << QStringLiteral("S: ") + QString::fromUtf8(statusLine);
    const QByteArray data = statusLine + "\r\n" + body;
    // The socket is the timer's context object, so a reply still waiting is discarded if the
    // socket is destroyed first.
    if (m_replyDelayMs > 0)
        QTimer::singleShot(m_replyDelayMs, socket, [socket, data] { socket->write(data); });
    else
        socket->write(data);
}

void FakePop3Server::drop(QIODevice *device, Session &session)
{
    session.state = SessionState::Closed;
    if (auto *socket = qobject_cast<QTcpSocket *>(device))
        socket->disconnectFromHost();  // sends what is pending first
    else
        device->close();
}

// Turns a number from the client into an id: 2 gives the second id taken at login. Text that is
// not wholly a number, a number out of range, and a marked or already removed message all give 0.
int FakePop3Server::messageId(const Session &session, const QByteArray &argument) const
{
    bool valid = false;
    const int number = argument.toInt(&valid);
    if (!valid || number < 1 || number > session.messageIds.size())
        return 0;
    const int id = session.messageIds.at(number - 1);
    return session.marked.contains(id) || !m_messages.contains(id) ? 0 : id;
}

// Byte-stuffs a message and adds the terminating line (RFC 1939, 3).
QByteArray FakePop3Server::stuffed(const QByteArray &raw)
{
    QByteArray out;
    qsizetype start = 0;
    while (start < raw.size()) {
        const qsizetype end = raw.indexOf('\n', start);
        const QByteArray line = end < 0 ? raw.mid(start) : raw.mid(start, end - start + 1);
        if (line.startsWith('.'))
            out += '.';
        out += line;
        start += line.size();
    }
    // Without this line end the terminating dot would be joined to the last line. ".a" becomes
    // "..a", CR LF, ".", CR LF; an empty message gives the terminating line alone.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += "\r\n";
    return out + ".\r\n";
}

// The Message-ID depends on the number alone, so the same number twice gives two messages with one
// id. An empty subject is replaced by "Test message" and the number.
QByteArray numberedMessage(int number, const QByteArray &subject)
{
    const QByteArray n = QByteArray::number(number);
    return "From: Alarm Unit <unit@example.net>\r\n"
           "To: alarms@example.net\r\n"
           "Subject: " + (subject.isEmpty() ? "Test message " + n : subject) + "\r\n"
           "Message-ID: <message-" + n + "@example.net>\r\n"
           "Date: Sat, 14 Mar 2026 09:00:00 +0000\r\n"
           "\r\n"
           "Body of message " + n + ".\r\n";
}
