#include "mail/pop3client.h"

#include "mail/logging.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

constexpr int LongestReplyTextInError = 200;
// A server may announce any size; beyond this the buffer grows as the data comes.
constexpr qsizetype LargestSizeReserved = 256 * 1024 * 1024;
constexpr qsizetype TerminatorSize = 5;  // CR LF . CR LF
// Longest time data is read without a turn of the event loop.
constexpr qint64 EventLoopSliceMs = 50;

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

QString protocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

}  // namespace

// Marks the client busy for the length of one call and refuses a second call meanwhile.
class Pop3Client::CallScope {
public:
    CallScope(Pop3Client &client, const QByteArray &command) : m_client(client)
    {
        if (client.m_busy) {
            throw Pop3Error(Pop3Error::Kind::Busy,
                            QStringLiteral("%1: refused, another POP3 command is waiting for the server")
                                .arg(QString::fromLatin1(command)));
        }
        client.m_busy = true;
        client.m_abortRequested = false;
    }
    ~CallScope() { m_client.m_busy = false; }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    Pop3Client &m_client;
};

// The machine's steady clock, which no change of the system time moves.
class Pop3Client::SteadyClock final : public Clock {
public:
    SteadyClock() { m_elapsed.start(); }
    QDateTime now() const override { return m_start.addMSecs(m_elapsed.elapsed()); }

private:
    const QDateTime m_start = QDateTime::currentDateTimeUtc();
    QElapsedTimer m_elapsed;
};

Pop3Client::Pop3Client(QObject *parent)
    : QObject(parent), m_steadyClock(std::make_unique<SteadyClock>()), m_clock(m_steadyClock.get())
{
    watchSocket();
}

Pop3Client::Pop3Client(const Clock &clock, PlainTransport openPlain, QObject *parent)
    : QObject(parent), m_clock(&clock), m_openPlain(std::move(openPlain))
{
    watchSocket();
}

void Pop3Client::watchSocket()
{
    // A server that closes an idle connection is noticed here, not only at the next call.
    connect(&m_socket, &QAbstractSocket::disconnected, this, &Pop3Client::reportClosed);
    // Called in the middle of the handshake; a certificate whose errors are not ignored here
    // ends the connection.
    connect(&m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        m_presented = m_socket.peerCertificate();
        if (m_presented.isNull())
            m_presented = m_socket.peerCertificateChain().value(0);
        m_tlsErrors = errors;
        if (m_check.pinCovers(m_presented, errors)) {
            m_pinAccepted = true;
            m_socket.ignoreSslErrors();
        }
    });
    connect(&m_socket, &QAbstractSocket::connected, this, [this] { m_tcpConnected = true; });
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError)
            m_tlsFailed = true;
    });
}

Pop3Client::~Pop3Client()
{
    QObject::disconnect(&m_socket, nullptr, this, nullptr);
    m_socket.abort();
    if (m_device) {
        disconnect(m_deviceClosed);
        m_device->close();
    }
}

void Pop3Client::setSecurity(const Pop3Security &security)
{
    m_security = security;
    m_check = CertificateCheck(security);
}

void Pop3Client::setTimeouts(int connectMs, int readMs, int replyMs)
{
    m_connectTimeoutMs = connectMs;
    m_readTimeoutMs = readMs;
    m_replyDeadlineMs = replyMs;
}

bool Pop3Client::isConnected() const
{
    return m_loggedIn && linkUp();
}

void Pop3Client::connectToServer()
{
    CallScope call(*this, "connect");
    if (m_device || linkOpen())
        closeSocket();
    if (!m_security.unusable.isEmpty())
        failConnection(Pop3Error::Kind::Settings, m_security.unusable, "connect");
    prepareTls();
    const bool implicitTls = usesImplicitTls();
    qCInfo(lcMail).noquote() << "POP3: connecting to" << m_host << "port" << m_port << "as" << m_userName
                             << (implicitTls ? "with TLS from the first byte" : "in plain text at first");
    if (implicitTls) {
        m_socket.connectToHostEncrypted(m_host, m_port);
    } else if (m_openPlain) {
        m_device = m_openPlain(m_host, m_port);
        m_deviceClosed = connect(m_device, &QIODevice::readChannelFinished, this, &Pop3Client::reportClosed);
        m_tcpConnected = true;
    } else {
        m_socket.connectToHost(m_host, m_port);
    }
    waitUntilConnected("connect");
    try {
        if (implicitTls)
            waitUntilEncrypted("TLS");
        m_replyDeadline = momentIn(m_replyDeadlineMs);
        expectOk("greeting", Pop3Error::Kind::LoginRefused);
        if (!implicitTls && m_security.mode != Pop3Security::Mode::Plain)
            upgradeWithStls();
        logConnectionSecurity(m_security.mode == Pop3Security::Mode::Plain ? "Security=plain"
                                                                             : "the server offers no STLS");
        send("USER " + m_userName.toUtf8(), "USER");
        expectOk("USER", Pop3Error::Kind::LoginRefused);
        send("PASS " + m_password.toUtf8(), "PASS");
        expectOk("PASS", Pop3Error::Kind::LoginRefused);
    } catch (const Pop3Error &) {
        closeSocket();
        throw;
    }
    m_loggedIn = true;
    qCInfo(lcMail) << "POP3: logged in";
    Q_EMIT connected();
}

int Pop3Client::messageCount()
{
    CallScope call(*this, "STAT");
    requireConnection("STAT");
    send("STAT", "STAT");
    const QByteArray reply = expectOk("STAT").trimmed();
    bool valid = false;
    const int count = reply.split(' ').value(0).toInt(&valid);
    if (!valid || count < 0)
        failConnection(Pop3Error::Kind::Protocol, QStringLiteral("unexpected reply \"%1\"").arg(QString::fromUtf8(reply)), "STAT");
    return count;
}

bool Pop3Client::retrieve(int number, QByteArray &raw)
{
    const QByteArray command = "RETR " + QByteArray::number(number);
    CallScope call(*this, command);
    requireConnection(command);
    send(command, command);
    QByteArray status;
    try {
        status = expectOk(command);
    } catch (const Pop3Error &) {
        if (!isConnected())
            throw;
        return false;  // -ERR: no such message; the connection goes on
    }
    // "+OK 1066650 octets": the size, as most servers give it, saves growing the buffer.
    const qsizetype announced = status.trimmed().split(' ').value(0).toLongLong();
    if (announced > m_maxMessageBytes)
        failConnection(Pop3Error::Kind::TooLarge,
                       QStringLiteral("the message has %1 bytes, more than %2").arg(announced).arg(m_maxMessageBytes), command);
    // The whole message must come at the minimum rate; a size not announced counts as the largest.
    const qint64 expected = announced > 0 ? announced : m_maxMessageBytes;
    m_replyDeadline = momentIn(m_replyDeadlineMs + expected * 1000 / MinimumRateBytesPerSecond);
    raw = readMultiLine(command, std::clamp<qsizetype>(announced, 0, LargestSizeReserved));
    qCDebug(lcMail).noquote() << "S:" << raw.size() << "octets";
    return true;
}

qint64 Pop3Client::messageSize(int number)
{
    const QByteArray command = "LIST " + QByteArray::number(number);
    CallScope call(*this, command);
    requireConnection(command);
    send(command, command);
    QByteArray text;
    if (!readStatus(command, text))
        return -1;
    // "+OK n size"
    const QList<QByteArray> parts = text.simplified().split(' ');
    bool valid = false;
    const qint64 size = parts.value(1).toLongLong(&valid);
    if (!valid || size < 0)
        failConnection(Pop3Error::Kind::Protocol, QStringLiteral("unexpected reply \"%1\"").arg(QString::fromLatin1(text.left(LongestReplyTextInError))),
                       command);
    return size;
}

std::optional<QMap<int, QString>> Pop3Client::uniqueIds()
{
    CallScope call(*this, "UIDL");
    requireConnection("UIDL");
    send("UIDL", "UIDL");
    try {
        expectOk("UIDL");
    } catch (const Pop3Error &) {
        if (!isConnected())
            throw;
        return std::nullopt;
    }
    QMap<int, QString> ids;
    QByteArray malformed;
    for (;;) {
        const QByteArray line = withoutLineEnd(readLine("UIDL"));
        if (line == ".")
            break;
        // "n id": the id is 1 to 70 characters from 0x21 to 0x7E.
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool valid = false;
        const int number = parts.value(0).toInt(&valid);
        const QByteArray uid = parts.value(1);
        const bool printable = std::all_of(uid.begin(), uid.end(), [](char c) { return c > 0x20 && c < 0x7F; });
        if (!valid || number < 1 || parts.size() != 2 || uid.isEmpty() || uid.size() > 70 || !printable) {
            if (malformed.isEmpty())
                malformed = line.left(LongestReplyTextInError);
            continue;
        }
        ids.insert(number, QString::fromLatin1(uid));
    }
    if (!malformed.isEmpty()) {
        // Read to its end, so the connection goes on as with a server without the command.
        qCWarning(lcMail).noquote() << "POP3: UIDL list not used, unexpected line" << QString::fromLatin1(malformed);
        return std::nullopt;
    }
    return ids;
}

// The body of a multi-line reply (RFC 1939, 3), undone in place as it arrives: the data is read
// in whatever pieces the socket has, a dot that stuffs a line is dropped, and the reply ends at
// the line that is a dot alone. No copy of a line is made; after the first stuffed dot the rest
// moves down by the dots dropped so far.
QByteArray Pop3Client::readMultiLine(const QByteArray &command, qsizetype sizeHint)
{
    // Over TLS each turn of the event loop brings one record of a few KB, and the turn costs more
    // than decrypting it: what the kernel holds already is fetched without a turn, for a slice
    // of time, after which the loop runs, so that the window and the timers are served.
    QElapsedTimer slice;
    slice.start();
    QByteArray data;
    data.reserve(sizeHint + TerminatorSize);
    qsizetype out = 0;  // data[0, out) is the message so far
    qsizetype in = 0;   // data[in, end) is what was received and not yet looked at
    qsizetype end = 0;
    bool lineStart = true;
    for (;;) {
        while (in < end) {
            char *bytes = data.data();
            if (lineStart && bytes[in] == '.') {
                // The dot alone ends the reply; any other dot at a line start was stuffed.
                const qsizetype left = end - in;
                if (left < 2 || (bytes[in + 1] == '\r' && left < 3))
                    break;  // which of the two shows with the next byte
                const qsizetype terminator = bytes[in + 1] == '\n'                           ? 2
                                             : bytes[in + 1] == '\r' && bytes[in + 2] == '\n' ? 3
                                                                                             : 0;
                if (terminator > 0) {
                    if (in + terminator != end)
                        failConnection(Pop3Error::Kind::Protocol, QStringLiteral("data after the end of the reply"), command);
                    data.truncate(out);
                    return data;
                }
                ++in;
            }
            const char *newline = static_cast<const char *>(std::memchr(bytes + in, '\n', size_t(end - in)));
            const qsizetype stop = newline ? newline - bytes + 1 : end;
            if (out != in)
                std::memmove(bytes + out, bytes + in, size_t(stop - in));
            out += stop - in;
            in = stop;
            lineStart = newline != nullptr;
        }
        while (link().bytesAvailable() == 0) {
            if (!linkUp())
                failConnection(Pop3Error::Kind::ConnectionLost, QStringLiteral("the server closed the connection"), command);
            // A peek at the kernel may also find that the server has closed the connection.
            const bool fetched = !slice.hasExpired(EventLoopSliceMs) && link().waitForReadyRead(0);
            if (fetched || !linkUp())
                continue;
            waitForMoreOfTheReply(command);
            slice.restart();
        }
        const qint64 available = link().bytesAvailable();
        data.resize(end + available);
        const qint64 received = link().read(data.data() + end, available);
        if (received < 0)
            failConnection(Pop3Error::Kind::ConnectionLost, link().errorString(), command);
        end += received;
        data.resize(end);
        if (end - (in - out) > m_maxMessageBytes + TerminatorSize)
            failConnection(Pop3Error::Kind::TooLarge,
                           QStringLiteral("the message is larger than %1 bytes").arg(m_maxMessageBytes), command);
    }
}

void Pop3Client::deleteMessage(int number)
{
    const QByteArray command = "DELE " + QByteArray::number(number);
    CallScope call(*this, command);
    requireConnection(command);
    send(command, command);
    expectOk(command);
}

void Pop3Client::disconnectFromServer()
{
    CallScope call(*this, "QUIT");
    if (!linkOpen()) {
        reportClosed();
        return;
    }
    try {
        send("QUIT", "QUIT");
        expectOk("QUIT");
    } catch (const Pop3Error &) {
        closeSocket();
        throw;
    }
    closeSocket();
}

void Pop3Client::abortConnection()
{
    if (m_busy)
        m_abortRequested = true;
    qCInfo(lcMail) << "POP3: connection aborted";
    closeSocket();
    if (m_waitLoop)
        m_waitLoop->quit();
}

bool Pop3Client::usesImplicitTls() const
{
    return m_security.mode == Pop3Security::Mode::Tls
           || (m_security.mode == Pop3Security::Mode::Auto && m_port == ImplicitTlsPort);
}

void Pop3Client::prepareTls()
{
    m_presented = QSslCertificate();
    m_tlsErrors.clear();
    m_pinAccepted = false;
    m_tlsFailed = false;
    m_tcpConnected = false;
    if (m_security.mode == Pop3Security::Mode::Plain)
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QString reason;
    if (!m_check.configure(configuration, &reason))
        failConnection(Pop3Error::Kind::Settings, reason, "connect");
    m_socket.setSslConfiguration(configuration);
}

void Pop3Client::waitUntilConnected(const QByteArray &command)
{
    const QDateTime deadline = momentIn(m_connectTimeoutMs);
    // The connection may be made and lost within one wait (a TLS handshake that fails at once,
    // a server that closes after its greeting): the step after this one says what happened.
    while (!m_tcpConnected) {
        if (m_socket.state() == QAbstractSocket::UnconnectedState) {
            failConnection(m_socket.error() == QAbstractSocket::ConnectionRefusedError ? Pop3Error::Kind::Refused
                                                                                      : Pop3Error::Kind::Unreachable,
                           QStringLiteral("cannot connect to %1 port %2: %3").arg(m_host).arg(m_port).arg(m_socket.errorString()),
                           command);
        }
        if (msUntil(deadline) == 0)
            failConnection(Pop3Error::Kind::Unreachable,
                           QStringLiteral("no connection to %1 port %2 within %3 ms").arg(m_host).arg(m_port).arg(m_connectTimeoutMs),
                           command);
        waitForActivity(command, int(msUntil(deadline)));
    }
}

void Pop3Client::waitUntilEncrypted(const QByteArray &command)
{
    const QDateTime deadline = momentIn(m_readTimeoutMs);
    while (!m_socket.isEncrypted()) {
        if (m_tlsFailed || m_socket.state() != QAbstractSocket::ConnectedState) {
            if (!m_tlsErrors.isEmpty() && !m_pinAccepted)
                failConnection(Pop3Error::Kind::Certificate, m_check.refusal(m_presented, m_tlsErrors, m_host), command);
            failConnection(Pop3Error::Kind::TlsFailed, QStringLiteral("TLS handshake failed: %1").arg(m_socket.errorString()),
                           command);
        }
        if (msUntil(deadline) == 0)
            failConnection(Pop3Error::Kind::TimedOut, QStringLiteral("no TLS handshake within %1 ms").arg(m_readTimeoutMs),
                           command);
        waitForActivity(command, int(msUntil(deadline)));
    }
    // A chain that Qt trusts is still not the pinned certificate.
    const QSslCertificate presented = m_socket.peerCertificate();
    if (m_check.pinned() && !m_check.matchesPin(presented))
        failConnection(Pop3Error::Kind::Certificate, m_check.refusal(presented, m_tlsErrors, m_host), command);
}

void Pop3Client::upgradeWithStls()
{
    if (!offersStls()) {
        if (m_security.mode == Pop3Security::Mode::StartTls)
            failConnection(Pop3Error::Kind::TlsNotOffered,
                           QStringLiteral("the server does not offer STLS, which Security=starttls requires; "
                                          "the login was not sent"),
                           "CAPA");
        if (m_offeredStls.contains(serverKey()))
            failConnection(Pop3Error::Kind::Downgrade,
                           QStringLiteral("the server offered STLS on an earlier connection and does not now; someone "
                                          "on the way may have removed it, so the login was not sent"),
                           "CAPA");
        return;
    }
    m_offeredStls.insert(serverKey());
    send("STLS", "STLS");
    expectOk("STLS", Pop3Error::Kind::TlsFailed);
    // Bytes that came after the reply were sent before TLS began: they cannot be trusted.
    if (link().bytesAvailable() > 0)
        failConnection(Pop3Error::Kind::Protocol, QStringLiteral("the server sent more after its reply, before TLS began"),
                       "STLS");
    m_socket.startClientEncryption();
    waitUntilEncrypted("STLS");
}

// CAPA (RFC 2449); a server that does not know it offers nothing.
bool Pop3Client::offersStls()
{
    send("CAPA", "CAPA");
    QByteArray text;
    if (!readStatus("CAPA", text))
        return false;
    bool stls = false;
    for (;;) {
        const QByteArray line = withoutLineEnd(readLine("CAPA"));
        if (line == ".")
            return stls;
        stls = stls || line.split(' ').value(0).compare("STLS", Qt::CaseInsensitive) == 0;
    }
}

void Pop3Client::logConnectionSecurity(const char *whyPlain) const
{
    if (!m_socket.isEncrypted()) {
        qCInfo(lcMail).noquote() << "POP3: no TLS on this connection:" << whyPlain;
        return;
    }
    const char *check = m_pinAccepted        ? "certificate accepted by its pinned fingerprint (no CA or host name check)"
                        : m_check.pinned()   ? "certificate verified (CA and host name) and pinned"
                                             : "certificate verified (CA and host name)";
    qCInfo(lcMail).noquote() << QStringLiteral("POP3: %1 to %2 port %3, %4, SHA-256 %5")
                                    .arg(protocolName(m_socket.sessionProtocol()), m_host)
                                    .arg(m_port)
                                    .arg(QLatin1String(check), CertificateCheck::fingerprint(m_socket.peerCertificate()));
}

// Runs a nested event loop until the socket has news (data, a state change, an error), the
// time runs out, or the connection is aborted. Returns false when the time ran out.
bool Pop3Client::waitForActivity(const QByteArray &command, int timeoutMs)
{
    // The plain transport's peer runs in this thread and has answered already if it answers at
    // all; its device says when the time has passed.
    if (m_device)
        return m_device->waitForReadyRead(timeoutMs);
    QEventLoop loop;
    bool woken = false;
    bool timedOut = false;
    const auto wake = [&] {
        woken = true;
        loop.quit();
    };
    connect(&m_socket, &QIODevice::readyRead, &loop, wake);
    connect(&m_socket, &QAbstractSocket::stateChanged, &loop, wake);
    connect(&m_socket, &QAbstractSocket::errorOccurred, &loop, wake);
    connect(&m_socket, &QSslSocket::encrypted, &loop, wake);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs);

    m_waitLoop = &loop;
    loop.exec();
    m_waitLoop = nullptr;

    if (m_abortRequested)
        throw Pop3Error(Pop3Error::Kind::ConnectionLost,
                        QStringLiteral("%1: the connection was closed while waiting for the server").arg(QString::fromLatin1(command)));
    // Only the application's exit ends a nested loop from outside; end the call with it.
    if (!woken && !timedOut)
        failConnection(Pop3Error::Kind::ConnectionLost, QStringLiteral("the wait was interrupted"), command);
    return !timedOut;
}

void Pop3Client::send(const QByteArray &line, const QByteArray &shownAs)
{
    m_replyDeadline = momentIn(m_replyDeadlineMs);
    qCDebug(lcMail).noquote() << "C:" << (shownAs == "PASS" ? QByteArray("PASS ****") : line);
    const QByteArray data = line + "\r\n";
    if (link().write(data) != data.size())
        failConnection(Pop3Error::Kind::ConnectionLost, QStringLiteral("cannot send: %1").arg(link().errorString()), shownAs);
}

QByteArray Pop3Client::readLine(const QByteArray &command)
{
    while (!link().canReadLine()) {
        if (!linkUp())
            failConnection(Pop3Error::Kind::ConnectionLost, QStringLiteral("the server closed the connection"), command);
        if (link().bytesAvailable() > LongestStatusLine)
            failConnection(Pop3Error::Kind::Protocol,
                           QStringLiteral("a reply line longer than %1 bytes").arg(LongestStatusLine), command);
        waitForMoreOfTheReply(command);
    }
    return link().readLine();
}

void Pop3Client::waitForMoreOfTheReply(const QByteArray &command)
{
    const qint64 untilDeadline = msUntil(m_replyDeadline);
    if (untilDeadline == 0)
        failConnection(Pop3Error::Kind::TimedOut, QStringLiteral("the reply did not arrive whole in time"), command);
    // The wait ends at the silence time-out or at the reply's deadline, whichever comes first; a
    // timer may fire a little early, so which one it was is decided before the wait.
    if (!waitForActivity(command, int(std::min<qint64>(m_readTimeoutMs, untilDeadline)))) {
        if (untilDeadline <= m_readTimeoutMs)
            failConnection(Pop3Error::Kind::TimedOut, QStringLiteral("the reply did not arrive whole in time"), command);
        failConnection(Pop3Error::Kind::TimedOut, QStringLiteral("no reply within %1 ms").arg(m_readTimeoutMs), command);
    }
}

bool Pop3Client::readStatus(const QByteArray &command, QByteArray &text)
{
    const QByteArray reply = withoutLineEnd(readLine(command));
    qCDebug(lcMail).noquote() << "S:" << withoutSecret(QString::fromUtf8(reply));
    if (reply.startsWith("+OK")) {
        text = reply.mid(3);
        return true;
    }
    if (reply.startsWith("-ERR")) {
        text = reply.mid(4).trimmed();
        return false;
    }
    failConnection(Pop3Error::Kind::Protocol,
                   QStringLiteral("unexpected reply \"%1\"").arg(QString::fromUtf8(reply.left(LongestReplyTextInError))), command);
}

QByteArray Pop3Client::expectOk(const QByteArray &command, Pop3Error::Kind refusedKind)
{
    QByteArray text;
    if (!readStatus(command, text))
        refuse(refusedKind, command, text);
    return text;
}

// The caller reports the failure; the client does not log it a second time.
void Pop3Client::failConnection(Pop3Error::Kind kind, const QString &reason, const QByteArray &command)
{
    const QString text = withoutSecret(QString::fromLatin1(command) + QStringLiteral(": ") + reason);
    closeSocket();
    throw Pop3Error(kind, text);
}

void Pop3Client::refuse(Pop3Error::Kind kind, const QByteArray &command, const QByteArray &replyText)
{
    throw Pop3Error(kind, withoutSecret(QString::fromLatin1(command) + QStringLiteral(" refused by the server: ")
                                        + QString::fromUtf8(replyText.left(LongestReplyTextInError))));
}

void Pop3Client::requireConnection(const QByteArray &command) const
{
    if (!isConnected())
        throw Pop3Error(Pop3Error::Kind::ConnectionLost, QString::fromLatin1(command) + QStringLiteral(": not connected"));
}

QString Pop3Client::serverKey() const
{
    return m_host.toLower() + u':' + QString::number(m_port);
}

QIODevice &Pop3Client::link()
{
    if (m_device)
        return *m_device;
    return m_socket;
}

bool Pop3Client::linkUp() const
{
    return m_device ? m_device->isWritable() : m_socket.state() == QAbstractSocket::ConnectedState;
}

bool Pop3Client::linkOpen() const
{
    return m_device ? m_device->isWritable() : m_socket.state() != QAbstractSocket::UnconnectedState;
}

QDateTime Pop3Client::momentIn(qint64 timeoutMs) const
{
    return m_clock->now().addMSecs(timeoutMs);
}

qint64 Pop3Client::msUntil(const QDateTime &moment) const
{
    return std::max<qint64>(0, m_clock->now().msecsTo(moment));
}

void Pop3Client::closeSocket()
{
    if (m_device) {
        disconnect(m_deviceClosed);
        if (m_device->isOpen())
            m_device->close();
        m_device = nullptr;
    }
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    reportClosed();
}

void Pop3Client::reportClosed()
{
    if (!m_loggedIn)
        return;
    m_loggedIn = false;
    qCInfo(lcMail) << "POP3: connection closed";
    Q_EMIT disconnected();
}

// A server may echo what it was sent; the password must not reach a log or an error text.
QString Pop3Client::withoutSecret(QString text) const
{
    if (!m_password.isEmpty())
        text.replace(m_password, QStringLiteral("****"));
    return text;
}
