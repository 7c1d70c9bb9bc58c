// Capture: DecodeMessage (decode plus SaveMessage) of one retrieved mail into eMailMsg_Table, on
// SQLite and on the PostgreSQL server that scripts/bench starts.
#include "benchsupport.h"

#include "mail/messagecapture.h"
#include "mail/uniqueref.h"

#include <benchmark/benchmark.h>

namespace {

// Everything up to the loop is setup and stays out of the timing. Each pass decodes the same raw
// bytes through one MessageCapture, so the table gains rows as the run goes on.
void BM_Capture(benchmark::State &state, const char *mailFile, const char *installationName = "capture")
{
    if (!Bench::hasInstallation(QLatin1String(installationName))) {
        state.SkipWithError(Bench::NoInstallation);
        return;
    }
    const QByteArray raw = Bench::readFile(Bench::dataFile(QStringLiteral("mails/") + QLatin1String(mailFile)));
    Bench::Connection connection{QString::fromLatin1(installationName)};
    Bench::QuietStatus status;
    SystemClock clock;
    UniqueRefGenerator keys(clock);
    UidLedger ledger(connection.db());
    MessageCapture capture(connection.db(), status, clock, keys, ledger);
    for (auto _ : state) {
        // SkipWithError() only marks the run as failed; leaving the loop takes the break.
        if (!capture.DecodeMessage(raw)) {
            state.SkipWithError("message not stored");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Throughput counts the mail as received, before decoding.
    state.SetBytesProcessed(state.iterations() * raw.size());
    state.counters["message_bytes"] = double(raw.size());
}

// Real time is used because database work done outside this thread, such as in the PostgreSQL
// server, would be missing from its CPU time. The four SQLite cases use the default installation,
// capture; the last names capture-pg.
BENCHMARK_CAPTURE(BM_Capture, 2KB, "mail-2k.eml")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 100KB, "mail-100k.eml")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 5MB, "mail-5m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 20MB, "mail-20m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 2KB_PG, "mail-2k.eml", "capture-pg")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace
