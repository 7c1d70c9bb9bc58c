#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <optional>
#include <stdexcept>

class QEventLoop;

// A refused command (-ERR), a network failure or a time-out of one POP3 call. The text names
// the command and the server's reply; it never holds the password.
class Pop3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A POP3 client (RFC 1939) with USER/PASS login and no TLS.
//
// Every call blocks its caller while a nested event loop keeps timers, the window and other
// sockets served, so handlers can run in the middle of a call. One call runs at a time: a call
// made while another one waits is refused with Pop3Error and leaves the waiting one alone.
// The client must not be destroyed while a call waits: abortConnection() ends the wait, and the
// call returns once control is back in its loop (deleteLater() is safe).
class Pop3Client : public QObject {
    Q_OBJECT

public:
    // Without them a server that stops answering would hold its caller for good.
    static constexpr int DefaultConnectTimeoutMs = 30'000;
    static constexpr int DefaultReadTimeoutMs = 60'000;

    explicit Pop3Client(QObject *parent = nullptr);
    ~Pop3Client() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(quint16 port) { m_port = port; }
    void setUserName(const QString &userName) { m_userName = userName; }
    void setPassword(const QString &password) { m_password = password; }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString userName() const { return m_userName; }

    // connectMs bounds the making of the TCP connection; readMs the silence while a reply is
    // awaited (a slow reply that keeps moving is not cut off).
    void setTimeouts(int connectMs, int readMs);

    // True while a logged-in connection is open; false after QUIT and after any network failure.
    bool isConnected() const;
    // True while a call waits on the server.
    bool isBusy() const { return m_busy; }

    // Opens the connection, reads the greeting and logs in with USER and PASS. Any earlier
    // connection is dropped first. On failure the connection is closed again.
    void connectToServer();
    // STAT: the number of messages not marked for deletion on this connection.
    int messageCount();
    // RETR: on +OK, raw receives the message as sent, line ends included, dot-unstuffed and
    // without the terminating line. Returns false on -ERR (raw is then left as it was).
    bool retrieve(int number, QByteArray &raw);
    // UIDL: the unique id of every message not marked for deletion, by message number. Nothing
    // when the server does not support the command (-ERR; the connection goes on).
    std::optional<QMap<int, QString>> uniqueIds();
    // DELE: marks the message for deletion; QUIT removes it.
    void deleteMessage(int number);
    // QUIT, then closes the connection. The connection is closed also when QUIT fails, and the
    // failure is then reported. Does nothing when no connection is open.
    void disconnectFromServer();
    // Closes the connection at once, without QUIT: messages marked on it stay on the server.
    // A call that waits ends with Pop3Error.
    void abortConnection();

Q_SIGNALS:
    // A logged-in connection has been established.
    void connected();
    // A connection that was reported by connected() has ended, by QUIT, failure or abort.
    void disconnected();

private:
    class CallScope;

    // command names the call in logs and error texts; it never holds the password.
    void waitUntilConnected(const QByteArray &command);
    bool waitForActivity(const QByteArray &command, int timeoutMs);
    void send(const QByteArray &line, const QByteArray &command);
    QByteArray readLine(const QByteArray &command);
    // Reads a status line and returns its text after +OK. Throws on -ERR (the connection stays)
    // and on anything else (a protocol failure, which closes the connection).
    QByteArray expectOk(const QByteArray &command);
    [[noreturn]] void failConnection(const QString &reason, const QByteArray &command);
    [[noreturn]] void refuse(const QByteArray &command, const QByteArray &replyText);
    void requireConnection(const QByteArray &command) const;
    void closeSocket();
    void reportClosed();
    QString withoutSecret(QString text) const;

    QTcpSocket m_socket;
    QString m_host;
    quint16 m_port = 110;
    QString m_userName;
    QString m_password;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_readTimeoutMs = DefaultReadTimeoutMs;

    bool m_loggedIn = false;
    bool m_busy = false;
    bool m_abortRequested = false;
    QEventLoop *m_waitLoop = nullptr;
};
