// The steps that run while nothing arrives, and the message list, on message tables of 10,000
// and 1,000,000 rows: their cost must not grow with the table.
#include "benchsupport.h"

#include "app/appcore.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

// The program's core started as the entry sequence starts it, without its timers running: each
// benchmark calls the handler itself.
class StartedCore {
public:
    explicit StartedCore(const char *installationName)
        : core(Bench::installation(QLatin1String(installationName)), status, notifier, clock)
    {
        core.FormCreate();
        if (!core.createDataModule())
            throw std::runtime_error("the core did not connect");
        core.InitAppSettings();
    }

    Bench::QuietStatus status;
    Bench::ThrowingNotifier notifier;
    SystemClock clock;
    AppCore core;
};

// One tick of Timer_Processer in state 0 with no message waiting.
void BM_IdleTick(benchmark::State &state, const char *installationName)
{
    StartedCore started(installationName);
    ProcessingCycle &cycle = *started.core.processingCycle();
    for (auto _ : state)
        cycle.Timer_ProcesserTimer();
    if (cycle.ProcessState() != ProcessingCycle::State::Pick)
        state.SkipWithError("a message was waiting");
}

// RefreshMessageList: the query opened and the first batch of rows read, which fills the first
// screen of the list.
void BM_FirstScreen(benchmark::State &state, const char *installationName)
{
    StartedCore started(installationName);
    for (auto _ : state) {
        started.core.RefreshMessageList();
        benchmark::DoNotOptimize(started.core.messageList().rowCount());
    }
    if (started.core.messageList().rowCount() < 50)
        state.SkipWithError("the list shows no screen of rows");
    state.counters["rows_read"] = started.core.messageList().rowCount();
}

BENCHMARK_CAPTURE(BM_IdleTick, 10k, "list-10k")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTick, 1M, "list-1m")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstScreen, 10k, "list-10k")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstScreen, 1M, "list-1m")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
