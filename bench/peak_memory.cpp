// The peak resident memory that one capture adds to the process: the raw mail read into memory,
// decoded and saved. Run once per mail in a process of its own; a capture of the 2 KB sample
// first warms up what every capture shares (charset tables, statement caches).
//
// Usage: varnex_bench_peak MAIL.eml   (with VARNEX_BENCH_DATA set; uses install/capture)
// Prints one JSON object: {"mail": ..., "message_bytes": ..., "baseline_kb": ..., "peak_kb": ...}

#include <gmime/gmime.h>

#include "benchsupport.h"

#include "mail/messagecapture.h"
#include "mail/uniqueref.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: varnex_bench_peak MAIL.eml\n");
        return 2;
    }
    g_mime_init();
    int exitCode = 0;
    try {
        Bench::Connection connection(QStringLiteral("capture"));
        Bench::QuietStatus status;
        SystemClock clock;
        UniqueRefGenerator keys(clock);
        UidLedger ledger(connection.db());
        MessageCapture capture(connection.db(), status, clock, keys, ledger);
        capture.DecodeMessage(Bench::readFile(Bench::dataFile(QStringLiteral("mails/mail-2k.eml"))));

        Bench::resetPeak();
        const Bench::Residency before = Bench::residency();
        qsizetype messageBytes = 0;
        {
            const QByteArray raw = Bench::readFile(QString::fromLocal8Bit(argv[1]));
            messageBytes = raw.size();
            if (!capture.DecodeMessage(raw))
                throw std::runtime_error("message not stored");
        }
        const Bench::Residency after = Bench::residency();
        std::printf("{\"mail\": \"%s\", \"message_bytes\": %lld, \"baseline_kb\": %lld, \"peak_kb\": %lld}\n", argv[1],
                    static_cast<long long>(messageBytes), static_cast<long long>(before.residentKb),
                    static_cast<long long>(after.peakKb - before.residentKb));
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "varnex_bench_peak: %s\n", failure.what());
        exitCode = 1;
    }
    g_mime_shutdown();
    return exitCode;
}
