#pragma once

#include "mail/certificatecheck.h"
#include "store/installationsettings.h"
#include "store/services.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QEventLoop;

// A refused command (-ERR), a network or TLS failure or a time-out of one POP3 call. The text
// names the command and the reason; it never holds the password.
class Pop3Error : public std::runtime_error {
public:
    enum class Kind {
        Refused,         // nothing listens on the port
        Unreachable,     // host not found, no route, no TCP connection within the time-out
        TimedOut,        // connected, but the server stopped answering
        ConnectionLost,  // the connection ended in the middle of a call, or there was none
        LoginRefused,    // -ERR to the greeting, USER or PASS
        CommandRefused,  // -ERR to another command
        Certificate,     // the server's certificate failed the check
        TlsFailed,       // the TLS handshake failed for another reason, or STLS was refused
        TlsNotOffered,   // Security=starttls, and the server does not offer STLS
        Downgrade,       // STLS offered on an earlier connection to this server, missing now
        Settings,        // the TLS settings cannot be used; no connection was attempted
        Protocol,        // a reply that breaks the protocol
        TooLarge,        // a message larger than the client takes
        Busy,            // another call of this client is waiting for the server
    };

    Pop3Error(Kind kind, const QString &text) : std::runtime_error(text.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// A POP3 client (RFC 1939) with USER/PASS login, in TLS from the first byte (RFC 8314), after
// STLS (RFC 2595) or in plain text, as its Pop3Security says. The password is sent only on a
// connection that is in TLS or that the settings allow to be plain; every certificate is
// checked (CertificateCheck) before anything but CAPA and STLS is sent.
//
// Every call blocks its caller while a nested event loop keeps timers, the window and other
// sockets served, so handlers can run in the middle of a call. One call runs at a time: a call
// made while another one waits is refused with Pop3Error and leaves the waiting one alone.
// The client must not be destroyed while a call waits: abortConnection() ends the wait, and the
// call returns once control is back in its loop (deleteLater() is safe).
//
// The time-outs are measured on a Clock: by default the machine's steady clock. A plain-text
// connection can go through a device that a PlainTransport opens instead of a TCP socket (a
// peer in the same thread that answers within the write of each command); TLS always runs on
// the client's own socket, so STLS on such a device fails.
class Pop3Client : public QObject {
    Q_OBJECT

public:
    // Opens a plain-text connection to host and port without TCP: an open device, which stays
    // its maker's; the client reads, writes and closes it. The connection counts as lost once
    // the device is no longer writable; what it holds can still be read. Waiting for a reply is
    // the device's waitForReadyRead(), which may let the time-out pass on the client's clock.
    using PlainTransport = std::function<QIODevice *(const QString &host, quint16 port)>;

    // Without them a server that stops answering would hold its caller for good.
    static constexpr int DefaultConnectTimeoutMs = 30'000;
    static constexpr int DefaultReadTimeoutMs = 60'000;
    // A reply must be complete within this time, and a message besides at this rate at least, so
    // that a server sending a byte now and then cannot hold the caller.
    static constexpr int ReplyDeadlineMs = 120'000;
    static constexpr qint64 MinimumRateBytesPerSecond = 100 * 1024;
    // A status line longer than this is no POP3 reply (RFC 2449 allows 512 octets).
    static constexpr qsizetype LongestStatusLine = 4096;
    static constexpr qint64 DefaultMaxMessageBytes = 64 * 1024 * 1024;
    static constexpr quint16 ImplicitTlsPort = 995;

    explicit Pop3Client(QObject *parent = nullptr);
    // Time-outs measured on clock, which must outlive the client; plain-text connections opened
    // by openPlain when it is set.
    Pop3Client(const Clock &clock, PlainTransport openPlain, QObject *parent = nullptr);
    ~Pop3Client() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(quint16 port) { m_port = port; }
    void setUserName(const QString &userName) { m_userName = userName; }
    void setPassword(const QString &password) { m_password = password; }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString userName() const { return m_userName; }
    // Takes effect at the next connection.
    void setSecurity(const Pop3Security &security);

    // connectMs bounds the making of the TCP connection; readMs the silence while a reply is
    // awaited (a slow reply that keeps moving is not cut off).
    // replyMs bounds a whole reply (of a RETR: besides the time at the minimum rate).
    void setTimeouts(int connectMs, int readMs, int replyMs = ReplyDeadlineMs);
    // A message larger than this is refused: RETR fails with Kind::TooLarge.
    void setMaxMessageBytes(qint64 bytes) { m_maxMessageBytes = bytes; }
    qint64 maxMessageBytes() const { return m_maxMessageBytes; }

    // True while a logged-in connection is open; false after QUIT and after any network failure.
    bool isConnected() const;
    // True while a call waits on the server.
    bool isBusy() const { return m_busy; }

    // Opens the connection, makes it TLS as the settings say, reads the greeting and logs in with
    // USER and PASS. Any earlier connection is dropped first. On failure the connection is
    // closed again. In Auto mode a server that offered STLS once must offer it on every later
    // connection of this client: one that does not is refused as a downgrade, before USER.
    void connectToServer();
    // STAT: the number of messages not marked for deletion on this connection.
    int messageCount();
    // RETR: on +OK, raw receives the message as sent, line ends included, dot-unstuffed and
    // without the terminating line. Returns false on -ERR (raw is then left as it was).
    bool retrieve(int number, QByteArray &raw);
    // LIST n: the size of message n in octets, as the server counts it; -1 on -ERR.
    qint64 messageSize(int number);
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
    class SteadyClock;

    void watchSocket();

    // The connection's byte stream: the socket, or the device of the plain transport.
    QIODevice &link();
    // The socket is connected, or the device is still writable.
    bool linkUp() const;
    // The socket is not unconnected, or the device is still writable.
    bool linkOpen() const;
    // The moment timeoutMs from now on the clock, and the time left until a moment (0 once it has come).
    QDateTime momentIn(qint64 timeoutMs) const;
    qint64 msUntil(const QDateTime &moment) const;

    // command names the call in logs and error texts; it never holds the password.
    bool usesImplicitTls() const;
    // Forgets what the last connection found and sets up TLS for the next one.
    void prepareTls();
    void waitUntilConnected(const QByteArray &command);
    void waitUntilEncrypted(const QByteArray &command);
    // After the greeting of a connection that is not yet in TLS: CAPA, then STLS when offered.
    void upgradeWithStls();
    bool offersStls();
    void logConnectionSecurity(const char *whyPlain) const;
    bool waitForActivity(const QByteArray &command, int timeoutMs);
    // Waits for more of a reply within the silence time-out and the reply's deadline.
    void waitForMoreOfTheReply(const QByteArray &command);
    void send(const QByteArray &line, const QByteArray &command);
    QByteArray readLine(const QByteArray &command);
    QByteArray readMultiLine(const QByteArray &command, qsizetype sizeHint);
    // Reads a status line: true for +OK, false for -ERR, with the text after either in text.
    // Anything else is a protocol failure, which closes the connection.
    bool readStatus(const QByteArray &command, QByteArray &text);
    // Reads a status line and returns its text after +OK. Throws on -ERR (the connection stays,
    // the error has the kind given) and on anything else (see readStatus).
    QByteArray expectOk(const QByteArray &command, Pop3Error::Kind refusedKind = Pop3Error::Kind::CommandRefused);
    [[noreturn]] void failConnection(Pop3Error::Kind kind, const QString &reason, const QByteArray &command);
    [[noreturn]] void refuse(Pop3Error::Kind kind, const QByteArray &command, const QByteArray &replyText);
    void requireConnection(const QByteArray &command) const;
    QString serverKey() const;
    void closeSocket();
    void reportClosed();
    QString withoutSecret(QString text) const;

    std::unique_ptr<const Clock> m_steadyClock;
    const Clock *m_clock;
    PlainTransport m_openPlain;
    QSslSocket m_socket;
    // The plain transport's device while a connection runs through it.
    QPointer<QIODevice> m_device;
    QMetaObject::Connection m_deviceClosed;
    QString m_host;
    quint16 m_port = 110;
    QString m_userName;
    QString m_password;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_readTimeoutMs = DefaultReadTimeoutMs;
    int m_replyDeadlineMs = ReplyDeadlineMs;
    qint64 m_maxMessageBytes = DefaultMaxMessageBytes;
    // Bounds a whole reply, however it trickles in: set when a command is sent.
    QDateTime m_replyDeadline;
    Pop3Security m_security;
    CertificateCheck m_check;

    // "host:port" of the servers that offered STLS on a connection of this client.
    QSet<QString> m_offeredStls;
    // What the current connection found: its TCP connection made, its TLS handshake.
    QSslCertificate m_presented;
    QList<QSslError> m_tlsErrors;
    bool m_pinAccepted = false;
    bool m_tlsFailed = false;
    bool m_tcpConnected = false;

    bool m_loggedIn = false;
    bool m_busy = false;
    bool m_abortRequested = false;
    QEventLoop *m_waitLoop = nullptr;
};
