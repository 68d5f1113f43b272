// A burst of candle calls against a service that refuses connections. Goal: 1,000 concurrent
// fetch_klines all answer "Connection refused" within 10 s, with the process's resident memory
// growing by less than 100 MB, and the system's trusted authorities read once. The reference
// beside the figure, measured in the same run, is one bare connect to the same refused port: the
// least one call can cost.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "../tests/ipc/test_app.h"
#include "../tests/net/refused_port.h"
#include "ipc/market.h"
#include "net/tls_trust.h"

namespace ht {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kCalls = 1000;

// One bare connect to the port, in milliseconds; negative when it was not refused.
double bare_refused_connect_ms(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const auto start = Steady::now();
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const auto took = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  const bool refused = rc != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused ? took : -1;
}

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":"))
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024;
  }
  return 0;
}

// Runs `calls` fetch_klines at once; the number that answered with a refusal, or -1 when not
// every call answered within `bound`.
int burst(AppHandle& app, int calls, std::chrono::seconds bound) {
  // Shared with the calls, which may outlive a burst that ran out of time.
  struct Tally {
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::promise<void> all;
  };
  auto tally = std::make_shared<Tally>();
  for (int i = 0; i < calls; ++i) {
    boost::asio::co_spawn(
        app.runtime().context(),
        [&app, tally, calls]() -> boost::asio::awaitable<void> {
          auto got = co_await ipc::fetch_klines(app, "BTCUSDT", "1m", 500, std::nullopt);
          if (!got && got.error().find("Connection refused") != std::string::npos) ++tally->refused;
          if (++tally->answered == calls) tally->all.set_value();
        },
        boost::asio::detached);
  }
  if (tally->all.get_future().wait_for(bound) != std::future_status::ready) return -1;
  return tally->refused.load();
}

void BM_ConcurrentKlinesAgainstRefusedPort(benchmark::State& state) {
  const auto port = test_support::refused_port();
  const auto endpoints = fs::temp_directory_path() /
                         ("ht-bench-klines-endpoints-" + std::to_string(::getpid()) + ".json");
  std::ofstream(endpoints) << R"({"service.api":"http://127.0.0.1:)" << port << R"("})";
  ::setenv("HT_ENDPOINTS", endpoints.c_str(), 1);
  test_support::TestApp app;
  // One call first: what is made once per process (endpoint table, TLS set-up, the shared
  // client) is not part of the burst's growth.
  if (burst(app, 1, std::chrono::seconds(10)) != 1) {
    state.SkipWithError("a single call did not answer with the refusal");
    return;
  }
  for (auto _ : state) {
    const double rss_before = status_mb("VmRSS");
    const auto start = Steady::now();
    const int refused = burst(app, kCalls, std::chrono::seconds(120));
    const auto took = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (refused != kCalls) {
      state.SkipWithError(refused < 0 ? "not every call answered within 120 s"
                                      : "some call answered other than with the refusal");
      break;
    }
    state.counters["burst_ms"] = took;
    state.counters["goal_burst_ms"] = 10'000;
    state.counters["ref_bare_connect_ms"] = bare_refused_connect_ms(port);
    state.counters["burst_per_bare_connect"] = took / state.counters["ref_bare_connect_ms"];
    // The peak, so that memory taken during the burst and given back counts too.
    state.counters["rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    state.counters["goal_rss_growth_mb"] = 100;
    state.counters["ca_bundle_reads"] = static_cast<double>(net::trust_store_loads());
  }
  fs::remove(endpoints);
}
BENCHMARK(BM_ConcurrentKlinesAgainstRefusedPort)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht
