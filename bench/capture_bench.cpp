// Capture: DecodeMessage (decode plus SaveMessage) of one retrieved mail into eMailMsg_Table.
#include "benchsupport.h"

#include "mail/messagecapture.h"
#include "mail/uniqueref.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Capture(benchmark::State &state, const char *mailFile)
{
    const QByteArray raw = Bench::readFile(Bench::dataFile(QStringLiteral("mails/") + QLatin1String(mailFile)));
    Bench::Connection connection(QStringLiteral("capture"));
    Bench::QuietStatus status;
    SystemClock clock;
    UniqueRefGenerator keys(clock);
    UidLedger ledger(connection.db());
    MessageCapture capture(connection.db(), status, clock, keys, ledger);
    for (auto _ : state) {
        if (!capture.DecodeMessage(raw)) {
            state.SkipWithError("message not stored");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * raw.size());
    state.counters["message_bytes"] = double(raw.size());
}

BENCHMARK_CAPTURE(BM_Capture, 2KB, "mail-2k.eml")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 100KB, "mail-100k.eml")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 5MB, "mail-5m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, 20MB, "mail-20m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
