#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <list>
#include <memory>

class ManualClock;
class MemoryPair;
class QIODevice;
class QTcpSocket;

// A POP3 server for the tests, on 127.0.0.1, in the same thread as the client (the client's
// nested waits serve it), in plain text: CAPA lists no STLS. It keeps a mailbox with RFC 1939
// behaviour: the session sees the
// messages as they were at login, numbered from 1; STAT leaves out messages marked with DELE;
// QUIT removes them; a connection that ends without QUIT keeps them. Faults can be scripted
// at each point of a session. Sessions come over TCP, or over an in-memory pair, in which the
// server answers each command within the client's write of it.
class FakePop3Server : public QObject {
    Q_OBJECT

public:
    enum class Point { Greeting, User, Pass, Stat, Uidl, Retr, Dele, Quit };
    enum class Fault {
        Drop,        // close the connection instead of replying (in RETR: after half the message)
        Silence,     // stop answering for the rest of the session (in RETR: after half the message)
        ErrorReply,  // reply -ERR, quoting the command line received
    };

    explicit FakePop3Server(QObject *parent = nullptr);
    ~FakePop3Server() override;

    quint16 port() const { return m_server.serverPort(); }
    // A new session through an in-memory pair: the client's end, greeted already, for
    // Pop3Client's plain transport. A client waiting on it for a reply that does not come moves
    // the clock by its time-out. The end lives as long as the server.
    QIODevice *connectInMemory(ManualClock &clock);
    void setAccount(const QByteArray &user, const QByteArray &password);
    // Adds a message to the mailbox; returns its id.
    int addMessage(const QByteArray &raw);
    // The messages on the server now (after the QUITs so far), in mailbox order.
    QList<QByteArray> mailbox() const { return m_messages.values(); }
    // The fault happens once, the occurrence-th time from now that a session reaches the point
    // (RETR: of an existing message).
    void injectFault(Point point, Fault fault, int occurrence = 1);
    // A server that breaks RFC 1939 by counting marked messages in STAT.
    void setStatCountsMarked(bool counts) { m_statCountsMarked = counts; }
    // UIDL (off by default, as RFC 1939 makes it optional): message ids stay with their messages.
    void setUidlSupported(bool supported) { m_uidlSupported = supported; }
    // Every reply is sent this much later than its command arrived (over TCP only: a delayed
    // reply needs the client's event loop).
    void setReplyDelay(int milliseconds) { m_replyDelayMs = milliseconds; }

    // "C: ..." for each command line received and "S: ..." for each status line sent, of all
    // sessions in order; message contents are left out.
    QStringList transcript() const { return m_transcript; }
    // The commands received with the given verb, e.g. "RETR" gives "RETR 1", "RETR 2".
    QStringList commands(const QString &verb) const;
    int sessionCount() const { return m_sessionCount; }
    // Sessions whose connection is still open.
    int openSessions() const;

Q_SIGNALS:
    // A Silence fault has just begun.
    void fellSilent();

private:
    enum class SessionState { Authorization, Transaction, Silent, Closed };
    struct Session {
        SessionState state = SessionState::Authorization;
        QByteArray user;
        QList<int> messageIds;  // the mailbox as seen at login; message n is messageIds[n - 1]
        QSet<int> marked;
    };

    void accept();
    // Opens a session on the device and greets the client.
    void serve(QIODevice *device);
    void readCommands(QIODevice *device);
    void handle(QIODevice *device, Session &session, const QByteArray &line);
    // Applies a scripted fault at the point; returns true when it replaced the normal handling.
    bool fault(QIODevice *device, Session &session, Point point, const QByteArray &line,
               const QByteArray &partialReply = {});
    void reply(QIODevice *device, const QByteArray &statusLine, const QByteArray &body = {});
    void drop(QIODevice *device, Session &session);
    // The session's message with number n (from 1), or 0 when there is none or it is marked.
    int messageId(const Session &session, const QByteArray &argument) const;
    static QByteArray stuffed(const QByteArray &raw);

    QTcpServer m_server;
    QByteArray m_user = "alarms";
    QByteArray m_password = "secret";
    QMap<int, QByteArray> m_messages;
    int m_nextId = 1;
    struct ScriptedFault {
        Fault fault;
        int occurrence;
    };
    QMap<Point, ScriptedFault> m_faults;
    bool m_statCountsMarked = false;
    bool m_uidlSupported = false;
    int m_replyDelayMs = 0;
    QMap<QIODevice *, Session> m_sessions;
    std::list<std::unique_ptr<MemoryPair>> m_pairs;
    QStringList m_transcript;
    int m_sessionCount = 0;
};

// A small plain-text message with a unique Message-ID, CR LF line ends.
QByteArray numberedMessage(int number, const QByteArray &subject = "Test message");
