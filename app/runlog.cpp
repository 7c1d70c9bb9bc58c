/*
 * Keeps a bounded, mutex-guarded queue of text lines and announces each one by signal. Qt messages
 * come in through a plain function handler, which finds the log by a file-wide atomic pointer.
 * That pointer serves one log at a time, and a second log's captureQtMessages() does nothing while
 * it is set.
 */
#include "app/runlog.h"

#include <QMutexLocker>
#include <QThread>
#include <atomic>

namespace {

std::atomic<RunLog *> capturingLog{nullptr};
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Written as the handler before wrote it: standard error, in Qt's message format.
    if (previousHandler)
        previousHandler(type, context, message);
    if (RunLog *log = capturingLog.load())
        log->append(qFormatLogMessage(type, context, message));
}

}  // namespace

RunLog::RunLog(QObject *parent) : QObject(parent) {}

RunLog::~RunLog()
{
    if (m_capturing) {
        capturingLog.store(nullptr);
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
}

void RunLog::captureQtMessages()
{
    if (m_capturing || capturingLog.load())
        return;
    m_capturing = true;
    previousHandler = qInstallMessageHandler(captureMessage);
    capturingLog.store(this);
}

void RunLog::append(const QString &line)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_lines.push_back(line);
        while (m_lines.size() > std::size_t(MostLines))
            m_lines.pop_front();
    }
    // The lock is released by now, so a slot that calls lines() does not deadlock on the
    // non-recursive mutex.
    if (QThread::currentThread() == thread())
        Q_EMIT lineAdded(line);
    else
        QMetaObject::invokeMethod(this, [this, line] { Q_EMIT lineAdded(line); }, Qt::QueuedConnection);
}

QStringList RunLog::lines() const
{
    const QMutexLocker lock(&m_mutex);
    return QStringList(m_lines.cbegin(), m_lines.cend());
}
