#pragma once

#include <QByteArray>
#include <QIODevice>

class ManualClock;

// One end of a MemoryPair: a sequential device whose writes reach the other end at once.
class MemoryEnd final : public QIODevice {
    Q_OBJECT

public:
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_incoming.size() + QIODevice::bytesAvailable(); }
    bool canReadLine() const override { return m_incoming.contains('\n') || QIODevice::canReadLine(); }
    // Closes this end; the other one keeps what it has not read yet but can send no more.
    void close() override;
    // Nothing can arrive while this end waits, as the other end only acts when it is written
    // to: the time passes on the clock, and the wait ends without data.
    bool waitForReadyRead(int msecs) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    friend class MemoryPair;
    explicit MemoryEnd(ManualClock &clock);
    void receive(const QByteArray &data);
    void peerClosed();

    ManualClock &m_clock;
    MemoryEnd *m_peer = nullptr;
    QByteArray m_incoming;
};

// A connection in memory between two ends in the same thread: what one end writes, the other
// holds before write() returns, and its readyRead() has been emitted. Closing one end makes the
// other read-only, as a socket whose peer has gone; the other end's readChannelFinished() says so.
class MemoryPair {
public:
    explicit MemoryPair(ManualClock &clock);
    ~MemoryPair();
    MemoryPair(const MemoryPair &) = delete;
    MemoryPair &operator=(const MemoryPair &) = delete;

    MemoryEnd &first() { return m_first; }
    MemoryEnd &second() { return m_second; }

private:
    MemoryEnd m_first;
    MemoryEnd m_second;
};
