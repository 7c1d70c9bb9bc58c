#include "mail/pop3client.h"

#include "mail/logging.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int LongestReplyTextInError = 200;

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

}  // namespace

// Marks the client busy for the length of one call and refuses a second call meanwhile.
class Pop3Client::CallScope {
public:
    CallScope(Pop3Client &client, const QByteArray &command) : m_client(client)
    {
        if (client.m_busy) {
            throw Pop3Error(QStringLiteral("%1: refused, another POP3 command is waiting for the server")
                                .arg(QString::fromLatin1(command))
                                .toStdString());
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

Pop3Client::Pop3Client(QObject *parent) : QObject(parent)
{
    // A server that closes an idle connection is noticed here, not only at the next call.
    connect(&m_socket, &QAbstractSocket::disconnected, this, &Pop3Client::reportClosed);
}

Pop3Client::~Pop3Client()
{
    QObject::disconnect(&m_socket, nullptr, this, nullptr);
    m_socket.abort();
}

void Pop3Client::setTimeouts(int connectMs, int readMs)
{
    m_connectTimeoutMs = connectMs;
    m_readTimeoutMs = readMs;
}

bool Pop3Client::isConnected() const
{
    return m_loggedIn && m_socket.state() == QAbstractSocket::ConnectedState;
}

void Pop3Client::connectToServer()
{
    CallScope call(*this, "connect");
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        closeSocket();
    qCInfo(lcMail).noquote() << "POP3: connecting to" << m_host << "port" << m_port << "as" << m_userName;
    m_socket.connectToHost(m_host, m_port);
    waitUntilConnected("connect");
    try {
        expectOk("greeting");
        send("USER " + m_userName.toUtf8(), "USER");
        expectOk("USER");
        send("PASS " + m_password.toUtf8(), "PASS");
        expectOk("PASS");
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
        failConnection(QStringLiteral("unexpected reply \"%1\"").arg(QString::fromUtf8(reply)), "STAT");
    return count;
}

bool Pop3Client::retrieve(int number, QByteArray &raw)
{
    const QByteArray command = "RETR " + QByteArray::number(number);
    CallScope call(*this, command);
    requireConnection(command);
    send(command, command);
    try {
        expectOk(command);
    } catch (const Pop3Error &) {
        if (!isConnected())
            throw;
        return false;  // -ERR: no such message; the connection goes on
    }
    QByteArray message;
    for (;;) {
        QByteArray line = readLine(command);
        if (line.startsWith('.')) {
            if (line == ".\r\n" || line == ".\n")
                break;
            line.remove(0, 1);
        }
        message += line;
    }
    qCDebug(lcMail).noquote() << "S:" << message.size() << "octets";
    raw = message;
    return true;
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
    if (m_socket.state() == QAbstractSocket::UnconnectedState) {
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

void Pop3Client::waitUntilConnected(const QByteArray &command)
{
    const QDeadlineTimer deadline(m_connectTimeoutMs);
    while (m_socket.state() != QAbstractSocket::ConnectedState) {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            failConnection(QStringLiteral("cannot connect to %1 port %2: %3").arg(m_host).arg(m_port).arg(m_socket.errorString()),
                           command);
        if (deadline.hasExpired())
            failConnection(QStringLiteral("no connection to %1 port %2 within %3 ms").arg(m_host).arg(m_port).arg(m_connectTimeoutMs),
                           command);
        waitForActivity(command, int(deadline.remainingTime()));
    }
}

// Runs a nested event loop until the socket has news (data, a state change, an error), the
// time runs out, or the connection is aborted. Returns false when the time ran out.
bool Pop3Client::waitForActivity(const QByteArray &command, int timeoutMs)
{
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
        throw Pop3Error(QStringLiteral("%1: the connection was closed while waiting for the server").arg(QString::fromLatin1(command)).toStdString());
    // Only the application's exit ends a nested loop from outside; end the call with it.
    if (!woken && !timedOut)
        failConnection(QStringLiteral("the wait was interrupted"), command);
    return !timedOut;
}

void Pop3Client::send(const QByteArray &line, const QByteArray &shownAs)
{
    qCDebug(lcMail).noquote() << "C:" << (shownAs == "PASS" ? QByteArray("PASS ****") : line);
    const QByteArray data = line + "\r\n";
    if (m_socket.write(data) != data.size())
        failConnection(QStringLiteral("cannot send: %1").arg(m_socket.errorString()), shownAs);
}

QByteArray Pop3Client::readLine(const QByteArray &command)
{
    while (!m_socket.canReadLine()) {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            failConnection(QStringLiteral("the server closed the connection"), command);
        if (!waitForActivity(command, m_readTimeoutMs))
            failConnection(QStringLiteral("no reply within %1 ms").arg(m_readTimeoutMs), command);
    }
    return m_socket.readLine();
}

QByteArray Pop3Client::expectOk(const QByteArray &command)
{
    const QByteArray reply = withoutLineEnd(readLine(command));
    qCDebug(lcMail).noquote() << "S:" << withoutSecret(QString::fromUtf8(reply));
    if (reply.startsWith("+OK"))
        return reply.mid(3);
    if (reply.startsWith("-ERR"))
        refuse(command, reply.mid(4).trimmed());
    failConnection(QStringLiteral("unexpected reply \"%1\"").arg(QString::fromUtf8(reply.left(LongestReplyTextInError))), command);
}

void Pop3Client::failConnection(const QString &reason, const QByteArray &command)
{
    const QString text = withoutSecret(QString::fromLatin1(command) + QStringLiteral(": ") + reason);
    qCWarning(lcMail).noquote() << "POP3:" << text;
    closeSocket();
    throw Pop3Error(text.toStdString());
}

void Pop3Client::refuse(const QByteArray &command, const QByteArray &replyText)
{
    const QString text = withoutSecret(QString::fromLatin1(command) + QStringLiteral(" refused by the server: ")
                                       + QString::fromUtf8(replyText.left(LongestReplyTextInError)));
    qCInfo(lcMail).noquote() << "POP3:" << text;
    throw Pop3Error(text.toStdString());
}

void Pop3Client::requireConnection(const QByteArray &command) const
{
    if (!isConnected())
        throw Pop3Error((QString::fromLatin1(command) + QStringLiteral(": not connected")).toStdString());
}

void Pop3Client::closeSocket()
{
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
