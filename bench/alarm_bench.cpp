// Alarm storing: ProcessAlarmBody on bodies of new alarms, one transaction per body, into a table
// of 1,000,000 alarms, on SQLite and on PostgreSQL; and the processing cycle's longest tick on a
// waiting mail of a long alarm body.
#include "benchsupport.h"

#include "alarms/alarmparser.h"
#include "alarms/processingcycle.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/sqlsupport.h"

#include <QDir>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

int alarmRows(const QSqlDatabase &db)
{
    QSqlQuery count = Sql::execDirect(db, QStringLiteral(R"(SELECT COUNT(*) FROM "eMailAlarmsTable")"));
    return count.next() ? count.value(0).toInt() : -1;
}

// The PostgreSQL installation is there only when scripts/bench has started its server.
bool installationThere(benchmark::State &state, const char *installationName)
{
    if (QDir(Bench::installation(QLatin1String(installationName))).exists())
        return true;
    state.SkipWithError("no such installation (scripts/bench makes it)");
    return false;
}

// An installation's connection and parser, as the program makes them.
struct Storing {
    explicit Storing(const char *installationName) : connection(QLatin1String(installationName)) {}

    Bench::Connection connection;
    QSqlDatabase db = connection.db();
    SystemClock clock;
    UniqueRefGenerator refs{clock};
    CustomerLookup customers{db};
    AlarmParser parser{db, customers, refs};
};

// Every call takes the next body, so every line is a new alarm and is stored; one body per call
// (the iteration count is the number of bodies).
void BM_AlarmStoring(benchmark::State &state, const char *installationName)
{
    if (!installationThere(state, installationName))
        return;
    const int lines = int(state.range(0));
    const QStringList bodies = Bench::alarmBodies(lines);
    Storing storing(installationName);
    const QSqlDatabase db = storing.db;
    AlarmParser &parser = storing.parser;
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

// A body of lines alarms that no other body and no stored row lists (they fall after the
// table's years), as the telephone system sends it.
QString tickBody(int lines, int number)
{
    // A year of its own for each length, so that the bodies of one length do not repeat another's.
    const QDateTime start(QDate(2027 + lines / 1000, 1, 1), QTime(0, 0));
    QString body = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\tINFO\r\n");
    for (int line = 0; line < lines; ++line) {
        const QDateTime at = start.addSecs((qint64(number) * lines + line) * 7);
        body += at.toString(QStringLiteral("\tMM/dd/yyyy\tHH:mm:ss\t")) + (line % 2 ? QStringLiteral("Trunk Fault") : QStringLiteral("Card Out"))
            + QStringLiteral("\tC%1-S%2-P%3\t-\r\n").arg(line % 4 + 1).arg(line % 8 + 1).arg(line % 16 + 1);
    }
    return body;
}

// One waiting mail per iteration, processed by the cycle tick by tick as its timer would; the
// iteration's time is its longest tick, which is the one the window waits for.
void BM_ProcessingTick(benchmark::State &state, const char *installationName)
{
    if (!installationThere(state, installationName))
        return;
    const int lines = int(state.range(0));
    Storing storing(installationName);
    const QSqlDatabase db = storing.db;
    Bench::QuietStatus status;
    ProcessingCycle cycle(db, storing.parser, status, storing.clock);
    QSqlQuery addMail = Sql::prepare(db, QStringLiteral(
        R"(INSERT INTO "eMailMsg_Table" (Msg_Stage, MsgBcc, Msg_From, Msg_Subject, Msg_Body) VALUES (?, ?, ?, ?, ?))"));

    int number = 0;
    qint64 ticks = 0;
    qint64 allTicksNs = 0;
    const int storedBefore = cycle.StoredAlarmRows();
    for (auto _ : state) {
        addMail.addBindValue(0);
        addMail.addBindValue(QStringLiteral("00000-20270101-%1").arg(++number));
        addMail.addBindValue(QLatin1String(Bench::AlarmSender));
        addMail.addBindValue(QStringLiteral("Alarm List e-mail"));
        addMail.addBindValue(tickBody(lines, number));
        Sql::exec(addMail);
        qint64 longestNs = 0;
        bool started = false;
        // Until the cycle is back in Pick after the mail: Pick, Parse (a tick per slice), Mark, Clear.
        while (!started || cycle.ProcessState() != ProcessingCycle::State::Pick) {
            QElapsedTimer timer;
            timer.start();
            cycle.Timer_ProcesserTimer();
            const qint64 elapsed = timer.nsecsElapsed();
            longestNs = std::max(longestNs, elapsed);
            allTicksNs += elapsed;
            ++ticks;
            started = true;
            if (cycle.DatabaseErrors() > 0 || ticks > qint64(number) * 1000)
                break;
        }
        state.SetIterationTime(double(longestNs) / 1e9);
        if (cycle.DatabaseErrors() > 0) {
            state.SkipWithError("the processing cycle failed on the database");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["ticks_per_mail"] = double(ticks) / double(qMax<qint64>(1, state.iterations()));
    state.counters["ms_per_mail"] = double(allTicksNs) / 1e6 / double(qMax<qint64>(1, state.iterations()));
    state.counters["stored_share"] =
        double(cycle.StoredAlarmRows() - storedBefore) / double(qMax<qint64>(1, state.iterations() * lines));
}

// The PostgreSQL cases run when scripts/bench has made their installation, alarms-pg, on a
// server of its own.
const bool registered = [] {
    for (const Bench::AlarmBodySet &set : Bench::AlarmBodySets)
        benchmark::RegisterBenchmark("BM_AlarmStoring", BM_AlarmStoring, "alarms")
            ->Arg(set.lines)
            ->Iterations(set.bodies)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RegisterBenchmark("BM_AlarmStoringPg", BM_AlarmStoring, "alarms-pg")
        ->Arg(100)
        ->Iterations(100)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const auto &[name, installationName] : {std::pair{"BM_ProcessingTick", "alarms"},
                                                 std::pair{"BM_ProcessingTickPg", "alarms-pg"}}) {
        for (const auto &[lines, mails] : {std::pair{1000, 10}, std::pair{10000, 3}})
            benchmark::RegisterBenchmark(name, BM_ProcessingTick, installationName)
                ->Arg(lines)
                ->Iterations(mails)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
    }
    return true;
}();

}  // namespace
