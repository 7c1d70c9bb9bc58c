// Alarm storing: ProcessAlarmBody on bodies of new alarms, one transaction per body, into a table
// of 1,000,000 alarms.
#include "benchsupport.h"

#include "alarms/alarmparser.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/sqlsupport.h"

#include <benchmark/benchmark.h>

namespace {

int alarmRows(const QSqlDatabase &db)
{
    QSqlQuery count = Sql::execDirect(db, QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")"));
    return count.next() ? count.value(0).toInt() : -1;
}

// Every call takes the next body, so every line is a new alarm and is stored; one body per call
// (the iteration count is the number of bodies).
void BM_AlarmStoring(benchmark::State &state)
{
    const int lines = int(state.range(0));
    const QStringList bodies = Bench::alarmBodies(lines);
    Bench::Connection connection(QStringLiteral("alarms"));
    const QSqlDatabase db = connection.db();
    SystemClock clock;
    UniqueRefGenerator refs(clock);
    CustomerLookup customers(db);
    AlarmParser parser(db, customers, refs);
    const QString sender = QLatin1String(Bench::AlarmSender);
    const QString msgBcc = QLatin1String(Bench::AlarmMessageBcc);

    const int rowsBefore = alarmRows(db);
    qsizetype next = 0;
    for (auto _ : state) {
        if (next == bodies.size()) {
            state.SkipWithError("more calls than alarm bodies");
            break;
        }
        // One transaction per body, as the processing cycle stores it.
        Sql::Transaction unit(db);
        parser.ProcessAlarmBody(msgBcc, sender, bodies.at(next++));
        unit.commit();
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["table_rows"] = double(rowsBefore);
    // 1 when every line became a row: the figure is about storing, not about skipping.
    state.counters["stored_share"] = double(alarmRows(db) - rowsBefore) / double(qMax<qint64>(1, state.iterations() * lines));
}

const bool registered = [] {
    for (const Bench::AlarmBodySet &set : Bench::AlarmBodySets)
        benchmark::RegisterBenchmark("BM_AlarmStoring", BM_AlarmStoring)
            ->Arg(set.lines)
            ->Iterations(set.bodies)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

}  // namespace
