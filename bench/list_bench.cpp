// The steps that run while nothing arrives, the message list and the alarm view, on tables of
// 10,000 and 1,000,000 rows: their cost must not grow with the table.
#include "benchsupport.h"

#include "app/alarmlistmodel.h"
#include "app/appcore.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

// The program's core started as the entry sequence starts it, without its timers running: each
// benchmark calls the handler itself.
class StartedCore {
public:
    explicit StartedCore(const char *installationName)
        : core(Bench::installation(QLatin1String(installationName)), status, notifier, clock)
    {
        core.prepare();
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
    if (!Bench::hasInstallation(QLatin1String(installationName))) {
        state.SkipWithError(Bench::NoInstallation);
        return;
    }
    StartedCore started(installationName);
    ProcessingCycle &cycle = *started.core.processingCycle();
    for (auto _ : state)
        cycle.Timer_ProcesserTimer();
    if (cycle.ProcessState() != ProcessingCycle::State::Pick)
        state.SkipWithError("a message was waiting");
}

// RefreshMessageList as at start-up: the list read from scratch up to its first page, which
// fills the first screen; the rest is counted afterwards in the event loop.
void BM_FirstScreen(benchmark::State &state, const char *installationName)
{
    if (!Bench::hasInstallation(QLatin1String(installationName))) {
        state.SkipWithError(Bench::NoInstallation);
        return;
    }
    StartedCore started(installationName);
    MessageListModel &list = started.core.messageList();
    for (auto _ : state) {
        list.clear();
        started.core.RefreshMessageList();
        benchmark::DoNotOptimize(list.index(0, 0).data());
    }
    if (list.rowCount() < 50)
        state.SkipWithError("the list shows no screen of rows");
    state.counters["rows_counted"] = list.rowCount();
}

// The alarm view opened, as at start-up or after a change of its filters: its first page read.
void BM_AlarmScreen(benchmark::State &state, const char *installationName, AlarmListModel::Criteria criteria)
{
    StartedCore started(installationName);
    AlarmListModel alarms;
    alarms.setCriteria(criteria);
    const QSqlDatabase db = started.core.dataModule()->database();
    for (auto _ : state) {
        alarms.clear();
        alarms.refresh(db);
        benchmark::DoNotOptimize(alarms.index(0, 0).data());
    }
    if (alarms.rowCount() < 50)
        state.SkipWithError("the view shows no screen of alarms");
    state.counters["rows_counted"] = alarms.rowCount();
    alarms.clear();
}

// The whole length of a list counted (the scroll range), which the event loop does in slices
// after the first screen: the sum of those slices.
void BM_WholeCount(benchmark::State &state, const char *installationName, bool alarms)
{
    StartedCore started(installationName);
    std::unique_ptr<PagedTableModel> list;
    if (alarms)
        list = std::make_unique<AlarmListModel>();
    else
        list = std::make_unique<MessageListModel>();
    const QSqlDatabase db = started.core.dataModule()->database();
    for (auto _ : state) {
        list->clear();
        list->refresh(db);
        list->finishCounting();
    }
    state.counters["rows_counted"] = list->rowCount();
    list->clear();
}

// One of the fifty customers, and a position that one alarm in about thirty has.
const AlarmListModel::Criteria OneCustomer{QStringLiteral("CUST-000007"), {}, {}};
const AlarmListModel::Criteria TextSearch{{}, {}, QStringLiteral("c1-s3-")};

BENCHMARK_CAPTURE(BM_IdleTick, 10k, "list-10k")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTick, 1M, "list-1m")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstScreen, 10k, "list-10k")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstScreen, 1M, "list-1m")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTick, 10k_PG, "list-10k-pg")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTick, 1M_PG, "list-1m-pg")->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstScreen, 10k_PG, "list-10k-pg")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstScreen, 1M_PG, "list-1m-pg")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_AlarmScreen, 10k, "list-10k", {})->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_AlarmScreen, 1M, "list-1m", {})->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_AlarmScreen, 1M_customer, "list-1m", OneCustomer)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_AlarmScreen, 1M_search, "list-1m", TextSearch)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_WholeCount, messages_1M, "list-1m", false)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_WholeCount, alarms_1M, "list-1m", true)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
