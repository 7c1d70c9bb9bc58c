/*
 * Checks that the log drops its oldest lines at its bound and takes in Qt's logging messages from
 * more than one thread.
 */
#include "app/runlog.h"

#include "app/logging.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(RunLog, KeepsTheNewestLinesUpToItsBound)
{
    RunLog log;
    // Ten lines too many push out "1" to "10", so "11" becomes the oldest one kept.
    for (int line = 1; line <= RunLog::MostLines + 10; ++line)
        log.append(QString::number(line));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), RunLog::MostLines);
    EXPECT_EQ(lines.first(), QStringLiteral("11"));
    EXPECT_EQ(lines.last(), QString::number(RunLog::MostLines + 10));
}

TEST(RunLog, QtMessagesBecomeLinesAsTheyAreWrittenAlsoFromOtherThreads)
{
    RunLog log;
    QSignalSpy added(&log, &RunLog::lineAdded);
    log.captureQtMessages();
    qCWarning(lcApp) << "the database is slow";
    std::unique_ptr<QThread> worker(QThread::create([] { qCWarning(lcApp) << "from a worker"; }));
    worker->start();
    worker->wait();
    // The worker's line is signalled through this thread's event loop, which wait() runs; the size
    // counts if both signals had already come.
    EXPECT_TRUE(added.wait(1000) || added.size() == 2);
    EXPECT_EQ(log.lines(), QStringList({"varnex.app: the database is slow", "varnex.app: from a worker"}));
    EXPECT_EQ(added.size(), 2) << "signalled on the log's own thread";
}

}  // namespace
