// The protective path of an entry. Goal: fill seen → stop-loss request sent at a p99 of 5 ms or
// less of our own time. Measured from the moment the account stream's side takes the entry's
// bracket to the moment the stop-loss request reaches a loopback peer that answers at once, so
// the figure holds our own work, the runtime's thread hop and the loopback socket. Also the long
// form of the reliability run: hundreds of entries under random faults and fill timings.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "../tests/trade/entry_reliability.h"
#include "net/loopback_server.h"

namespace ht {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct BenchDir {
  BenchDir() : path(fs::temp_directory_path() / ("ht-bench-entry-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~BenchDir() { fs::remove_all(path); }
  fs::path path;
};

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

void BM_FillToStopLossRequest(benchmark::State& state) {
  BenchDir dir;
  Runtime runtime(2);
  std::atomic<Steady::rep> arrived{0};
  net::LoopbackServer peer(runtime.context(), {}, [&](net::ServerRequest, net::Responder reply) {
    arrived.store(Steady::now().time_since_epoch().count());
    reply.send({200, "application/json", {}, R"({"algoId":1})"});
  });
  if (!peer.start().ok()) {
    state.SkipWithError("the loopback peer did not start");
    return;
  }
  ManualClock clock(1'700'000'000'000);
  auto trade = load_trade_state(dir.path / "missing" / "risk_state.json",
                                *net::HttpClient::make(runtime.context()), clock);
  trade->binance_keys.with([&](auto& keys) { keys = BinanceKeys{"key", "secret", peer.origin()}; });
  entry_test::AlertApp app;
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    const std::string id = "ht-" + std::to_string(++n);
    trade->pending.with([&](PendingMap& pending) {
      pending[id] = {"BTCUSDT", "BUY", 99, std::nullopt, 0.1, 0.001};
    });
    const auto seen = Steady::now();
    auto bracket =
        take_bracket_for_fill(*trade, id, 0, static_cast<std::uint64_t>(clock.wall_ms()));
    auto http = trade_venue_http(*trade);
    auto credentials = binance_credentials(*trade);
    const auto armed =
        entry_test::filled_protection(*bracket, id, static_cast<std::uint64_t>(clock.wall_ms()));
    std::promise<bool> done;
    boost::asio::co_spawn(
        runtime.context(),
        [&, http = *http, credentials = *credentials, armed]() -> boost::asio::awaitable<void> {
          auto status = co_await protect_entry(app, *trade, http, credentials, armed);
          done.set_value(status.ok() && *status == "placed");
        },
        boost::asio::detached);
    if (!done.get_future().get()) {
      state.SkipWithError("the stop loss was not placed");
      break;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Steady::duration(arrived.load()) -
                                                                seen.time_since_epoch())
                          .count());
  }
  state.counters["p50_ms"] = percentile(samples, 0.50);
  state.counters["p99_ms"] = percentile(samples, 0.99);
  state.counters["goal_p99_ms"] = 5;
  peer.stop();
  runtime.shutdown();
  trade->http.release();
}
BENCHMARK(BM_FillToStopLossRequest)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EntryReliability(benchmark::State& state) {
  BenchDir dir;
  entry_test::ReliabilityRig rig(dir.path);
  for (auto _ : state) {
    const auto counts = rig.run(static_cast<int>(state.range(0)), 7);
    if (!counts.failure.empty()) state.SkipWithError(counts.failure.c_str());
    state.counters["runs"] = counts.runs;
    state.counters["protected_by_command"] = counts.protected_by_command;
    state.counters["armed_by_stream"] = counts.armed_by_stream;
    state.counters["flattened"] = counts.flattened;
    state.counters["alerts"] = counts.alerts;
    state.counters["found_by_lookup"] = counts.found_by_lookup;
  }
}
BENCHMARK(BM_EntryReliability)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht
