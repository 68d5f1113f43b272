// The cursor watch while the pointer rests: one pointer query per 16 ms tick and nothing sent.
// Its share of one core is printed beside a bare thread that only sleeps the same ticks, measured
// in the same run. Goal: at most 1 % of a core. Needs an X server (DISPLAY), such as Xvfb.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cursor/watch.h"
#include "cursor/x11_desktop.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 3s;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Percent of one core the whole process spends over kWindow while what `start` began runs.
template <class Start, class Stop>
double core_percent(Start start, Stop stop) {
  start();
  std::this_thread::sleep_for(100ms);  // past the first tick's move
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(kWindow);
  const double used = process_cpu_seconds() - before;
  stop();
  return 100.0 * used / std::chrono::duration<double>(kWindow).count();
}

void BM_CursorWatchAtRest(benchmark::State& state) {
  if (!ht::cursor::open_x11_desktop()) {
    state.SkipWithError("needs an X server (DISPLAY)");
    return;
  }
  double watch = 0;
  double reference = 0;
  for (auto _ : state) {
    ht::GlobalCursorState cursor;
    watch = core_percent(
        [&] {
          (void)ht::cursor::start_watch(
              cursor, &ht::cursor::open_x11_desktop,
              [](std::uint64_t) { return std::optional<std::string>(); },
              [](std::string_view, const std::string&) {});
        },
        [&] { ht::cursor::stop_watch(cursor); });
    std::atomic<bool> stop{false};
    std::thread bare;
    reference = core_percent(
        [&] {
          bare = std::thread([&] {
            while (!stop.load()) std::this_thread::sleep_for(16ms);
          });
        },
        [&] {
          stop = true;
          bare.join();
        });
  }
  state.counters["watch_core_percent"] = watch;
  state.counters["sleep_loop_core_percent"] = reference;
  state.counters["goal_core_percent"] = 1.0;
}
BENCHMARK(BM_CursorWatchAtRest)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
