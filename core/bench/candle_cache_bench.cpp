// The candle cache's part of fetch_klines_cached on a full file: read 6,000 bars, merge five new
// ones, trim back to 6,000 and write the file through its temporary twin and a rename.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "candles/candle_cache.h"

namespace ht {
namespace {

namespace fs = std::filesystem;

void BM_FullCachePlusFiveBars(benchmark::State& state) {
  const auto dir = fs::temp_directory_path() / ("ht-bench-candles-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const auto path = candle_cache_path(dir, "BTCUSDT", "1m", "");
  std::vector<CachedCandle> bars;
  std::uint64_t next = 1'700'000'040;
  for (int i = 0; i < 6000; ++i, next += 60) {
    bars.push_back({next, 100.5, 101.25, 99.75, 100.125 + i % 7, 12.5 + i % 3, 6.25});
  }
  if (!write_candle_cache(path, bars).ok()) state.SkipWithError("first write");
  for (auto _ : state) {
    const auto cached = read_candle_cache(path);
    std::vector<CachedCandle> fresh;
    for (int i = 0; i < 5; ++i, next += 60) {
      fresh.push_back({next, 100.5, 101.25, 99.75, 100.5, 12.5, 6.25});
    }
    const auto merged = merge_candles(cached, fresh, 60);
    if (merged.size() != 6000 || !write_candle_cache(path, merged).ok()) {
      state.SkipWithError("merge or write");
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FullCachePlusFiveBars)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht
