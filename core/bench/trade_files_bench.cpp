// The trading files: what one crash-safe save of each costs (write, flush to the disk, rename,
// flush of the folder), and the long form of the crash test: thousands of kills of a saver at
// random moments, each followed by a check that both files are complete.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../tests/trade/crash_saves.h"

namespace ht {
namespace {

namespace fs = std::filesystem;

struct BenchDir {
  explicit BenchDir(const std::string& name)
      : path(fs::temp_directory_path() / ("ht-bench-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~BenchDir() { fs::remove_all(path); }
  fs::path path;
};

void BM_SaveRiskState(benchmark::State& state) {
  BenchDir dir("risk");
  const auto record = test_support::risk_version(49);
  for (auto _ : state) {
    if (!save_risk_state(record, dir.path / "risk_state.json").ok()) state.SkipWithError("save");
  }
}
BENCHMARK(BM_SaveRiskState)->Unit(benchmark::kMicrosecond);

void BM_SavePendingBrackets(benchmark::State& state) {
  BenchDir dir("pending");
  const auto text = pending_brackets_text(test_support::pending_version(6));
  for (auto _ : state) {
    if (!replace_file(dir.path / "pending_brackets.json", dir.path / "pending_brackets.tmp", text)
             .ok()) {
      state.SkipWithError("save");
    }
  }
}
BENCHMARK(BM_SavePendingBrackets)->Unit(benchmark::kMicrosecond);

void BM_KilledSaver(benchmark::State& state) {
  BenchDir dir("crash");
  for (auto _ : state) {
    const auto run = test_support::run_crash_saves(dir.path, static_cast<int>(state.range(0)), 7);
    if (!run.failure.empty()) state.SkipWithError(run.failure.c_str());
    state.counters["kills"] = run.kills;
    state.counters["saves_finished"] = static_cast<double>(run.saves_finished);
    state.counters["caught_mid_save"] = run.caught_mid_save;
  }
}
BENCHMARK(BM_KilledSaver)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht
