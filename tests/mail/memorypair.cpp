/*
 * Carries bytes between two linked QIODevices without a socket: a write on one end appends to the
 * other's m_incoming and emits its readyRead() before returning. Closing cuts the link on both
 * sides, and waiting moves the shared clock instead of blocking.
 */
#include "memorypair.h"

#include "recorders.h"

#include <algorithm>
#include <cstring>
#include <utility>

MemoryEnd::MemoryEnd(ManualClock &clock) : m_clock(clock)
{
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void MemoryEnd::close()
{
    if (!isOpen())
        return;
    // m_peer is emptied here, and in peerClosed(), before any signal goes out, so a handler that
    // writes or closes finds the link already cut.
    MemoryEnd *peer = std::exchange(m_peer, nullptr);
    m_incoming.clear();
    QIODevice::close();
    if (peer)
        peer->peerClosed();
}

bool MemoryEnd::waitForReadyRead(int msecs)
{
    if (msecs > 0)
        m_clock.advanceMs(msecs);
    return false;
}

qint64 MemoryEnd::readData(char *data, qint64 maxSize)
{
    // With 3 bytes held and a maxSize of 10, 3 are copied and removed; an empty buffer gives 0,
    // not -1.
    const qint64 size = std::min<qint64>(maxSize, m_incoming.size());
    std::memcpy(data, m_incoming.constData(), size_t(size));
    m_incoming.remove(0, size);
    return size;
}

qint64 MemoryEnd::writeData(const char *data, qint64 size)
{
    if (!m_peer)
        return -1;
    m_peer->receive(QByteArray(data, size));
    return size;
}

void MemoryEnd::receive(const QByteArray &data)
{
    m_incoming += data;
    Q_EMIT readyRead();
}

void MemoryEnd::peerClosed()
{
    m_peer = nullptr;
    if (!isOpen())
        return;
    setOpenMode(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Q_EMIT readChannelFinished();
}

MemoryPair::MemoryPair(ManualClock &clock) : m_first(clock), m_second(clock)
{
    m_first.m_peer = &m_second;
    m_second.m_peer = &m_first;
}

MemoryPair::~MemoryPair()
{
    // Neither end tells the other while the pair goes.
    m_first.m_peer = nullptr;
    m_second.m_peer = nullptr;
}
