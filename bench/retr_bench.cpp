// RETR of a 1 MB and a 20 MB message from a local POP3 server, in plain text and in TLS from the
// first byte (scripts/bench starts Dovecot and exports VARNEX_BENCH_POP3_PORT, _TLS_PORT, _CA,
// _USER and _PASSWORD; message 1 is the 1 MB one, 2 the 20 MB).
#include "benchsupport.h"

#include "mail/pop3client.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Retr(benchmark::State &state, Pop3Security::Mode mode, int messageNumber, const char *mailFile)
{
    const bool tls = mode == Pop3Security::Mode::Tls;
    const int port = qEnvironmentVariableIntValue(tls ? "VARNEX_BENCH_POP3_TLS_PORT" : "VARNEX_BENCH_POP3_PORT");
    if (port == 0) {
        state.SkipWithError("no POP3 server (VARNEX_BENCH_POP3_PORT, VARNEX_BENCH_POP3_TLS_PORT)");
        return;
    }
    const qsizetype expectedBytes = Bench::readFile(Bench::dataFile(QStringLiteral("mails/") + QLatin1String(mailFile))).size();
    Pop3Security security;
    security.mode = mode;
    if (tls)
        security.caFile = qEnvironmentVariable("VARNEX_BENCH_POP3_CA");
    Pop3Client client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(quint16(port));
    client.setUserName(qEnvironmentVariable("VARNEX_BENCH_POP3_USER"));
    client.setPassword(qEnvironmentVariable("VARNEX_BENCH_POP3_PASSWORD"));
    client.setSecurity(security);
    try {
        client.connectToServer();
    } catch (const Pop3Error &error) {
        state.SkipWithError(error.what());
        return;
    }

    QByteArray raw;
    for (auto _ : state) {
        raw.clear();
        if (!client.retrieve(messageNumber, raw)) {
            state.SkipWithError("RETR refused");
            break;
        }
    }
    client.disconnectFromServer();
    // The server may store the lines with LF only; the message travels with CR LF either way.
    if (raw.size() != expectedBytes)
        state.SkipWithError("retrieved message differs from the sample mail");
    state.SetBytesProcessed(state.iterations() * raw.size());
    state.counters["message_bytes"] = double(raw.size());
}

void BM_Retr(benchmark::State &state, int messageNumber, const char *mailFile)
{
    BM_Retr(state, Pop3Security::Mode::Plain, messageNumber, mailFile);
}

void BM_RetrTls(benchmark::State &state, int messageNumber, const char *mailFile)
{
    BM_Retr(state, Pop3Security::Mode::Tls, messageNumber, mailFile);
}

BENCHMARK_CAPTURE(BM_Retr, 1MB, 1, "mail-1m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Retr, 20MB, 2, "mail-20m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_RetrTls, 1MB, 1, "mail-1m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_RetrTls, 20MB, 2, "mail-20m.eml")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
