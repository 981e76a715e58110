// Cost of one request to a reader, set against the protocol's own fixed waits
// (150 ms after sending, 750 ms of silence to end a reply, 1250 ms after a session).
//
//   build/bench/bench_devices
//
// The reader is the Python simulator on 127.0.0.1 (tools/reader_sim), started once.
#include "SimClient.h"

#include "devices/ModBus.h"
#include "installation/Installation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

testdoubles::ReaderSimulator& simulator()
{
    static testdoubles::ReaderSimulator sim({ "--frame-gap-ms", "2", "--constant",
        testdoubles::toHex(installation().sessionKeyConstant().value_or(std::string())) });
    return sim;
}

// Passes everything to a real link and notes when the last reply byte was read.
class StopwatchLink : public TQXSocket {
public:
    explicit StopwatchLink(std::unique_ptr<TQXSocket> inner)
        : m_inner(std::move(inner))
    {
        sync();
    }
    void SendByte(std::uint8_t v) override { m_inner->SendByte(v), mark(); }
    void SendString(const QByteArray& t) override { m_inner->SendString(t), mark(); }
    void SendStream(const QByteArray& b) override { m_inner->SendStream(b), mark(); }
    std::uint8_t RecvByte(int timeoutMs) override
    {
        const std::uint8_t b = m_inner->RecvByte(timeoutMs);
        sync();
        if (m_lastError == 0)
            lastByte = Clock::now();
        return b;
    }
    QByteArray RecvString(int timeoutMs) override { return m_inner->RecvString(timeoutMs); }
    void Close() override { m_inner->Close(); }
    void Purge() override { m_inner->Purge(), sync(); }

    Clock::time_point sentAt {};
    Clock::time_point lastByte {};

private:
    void mark()
    {
        sync();
        sentAt = Clock::now();
    }
    void sync()
    {
        m_lastError = m_inner->LastError();
        m_notConnected = m_inner->NotConnected();
        m_address = m_inner->Address();
    }
    std::unique_ptr<TQXSocket> m_inner;
};

struct Reader {
    StopwatchLink* watch = nullptr;
    std::unique_ptr<TModBus> modbus;

    explicit Reader(const TModBus::Timing& timing)
    {
        auto& sim = simulator();
        auto link = std::make_unique<StopwatchLink>(std::make_unique<TCPSocket>(
            QString::fromStdString(sim.host()), QString::number(sim.port()), QStringLiteral("B"), QStringList {}));
        watch = link.get();
        modbus = std::make_unique<TModBus>(std::move(link));
        modbus->setTiming(timing);
    }
    void read107(benchmark::State& state)
    {
        TModbusReply r;
        modbus->ReadHoldingRegisters(1, 60, 107, r);
        if (r.Status != ModbusStatus::kOk)
            state.SkipWithError("request failed");
    }
};

TModBus::Timing noWaits(int silenceMs)
{
    TModBus::Timing t;
    t.sessionPauseMs = 0;
    t.afterSendMs = 0;
    t.receiveTimeoutMs = silenceMs;
    return t;
}

// The protocol's own waits: every request pays 150 ms + 750 ms on top of the exchange.
void BM_ReadPositionBlock_ProtocolWaits(benchmark::State& state)
{
    Reader reader { TModBus::Timing {} };
    reader.read107(state); // opens the session outside the measurement
    for (auto _ : state)
        reader.read107(state);
}
BENCHMARK(BM_ReadPositionBlock_ProtocolWaits)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The exchange alone: no pause after sending, and the reply's end taken from the
// time its last byte was read (the silence that ends the loop is not counted).
void BM_ReadPositionBlock_Exchange(benchmark::State& state)
{
    Reader reader { TModBus::Timing {} };
    reader.read107(state); // session opened with the normal waits, outside the measurement
    reader.modbus->setTiming(noWaits(50));
    double toLastByte = 0;
    for (auto _ : state) {
        reader.read107(state);
        toLastByte += std::chrono::duration<double, std::milli>(reader.watch->lastByte - reader.watch->sentAt).count();
    }
    state.counters["send_to_last_byte_ms"] = toLastByte / static_cast<double>(state.iterations());
    state.counters["silence_ms"] = 50;
}
BENCHMARK(BM_ReadPositionBlock_Exchange)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Connect, open a session (ECDH on both sides) and make the first request.
void BM_FirstRequestWithSession_Exchange(benchmark::State& state)
{
    // The simulator answers a session 50 ms late (the program purges right after
    // sending), so the silence that ends each reply here is 150 ms.
    for (auto _ : state) {
        Reader reader { noWaits(150) };
        reader.read107(state);
    }
    state.counters["silences_ms"] = 300; // one ends the session reply, one the request's
}
BENCHMARK(BM_FirstRequestWithSession_Exchange)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
