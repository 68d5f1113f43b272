// The long form of the kill test (core/tests/host/kill_host_test.cpp): halvern-core killed with
// SIGKILL at seeded moments during bursts of entries with stops, restarted on the same data
// folder and keyring, and checked at the Binance stand-in after every restart. HT_KILLS sets the
// number of kills (1,000 by default), HT_KILL_SEED the seed; HT_KILL_QUIET=0 keeps the host's
// standard error (its own account of each restart) on the console. The goal is 0 bare positions
// without an alert and 0 open entries without their bracket.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "../tests/host/kill_run.h"

namespace ht {
namespace {

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

void BM_KillsDuringEntries(benchmark::State& state) {
  for (auto _ : state) {
    kill_test::KillRun run(static_cast<std::uint32_t>(env_int("HT_KILL_SEED", 1)),
                           env_int("HT_KILL_QUIET", 1) != 0);
    if (!run.start() || !run.run(env_int("HT_KILLS", 1000))) {
      state.SkipWithError(run.failure().c_str());
      break;
    }
    const auto& c = run.counts();
    state.counters["kills"] = c.kills;
    state.counters["entries_sent"] = c.entries_sent;
    state.counters["entries_placed"] = c.entries_placed;
    state.counters["fills"] = c.fills;
    state.counters["unbracketed_entries"] = c.unbracketed;
    state.counters["bare_with_alert"] = c.bare_alerted;
    state.counters["bare_without_alert"] = c.bare_silent;
    state.counters["repeated_alerts"] = c.repeated_alerts;
    state.counters["unconfirmed_left"] = c.unconfirmed_left;
  }
}
BENCHMARK(BM_KillsDuringEntries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace ht
