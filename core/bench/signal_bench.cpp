// The signal server's own time. Goals: the read, decision and emission of a request with a 1 KB
// body, median ≤ 20 µs; from the last byte of a request written on loopback to the `signal`
// event on the core's bus, p99 well inside the 5 ms that the whole road to `place_order` may
// take (the pages' share is measured by ui/src/dock/signalOrders.bench.ts).
//
// Each figure has its reference from the same run, because on a shared machine only the ratio
// is stable: the bare JSON parse and serialisation of the same body beside the decision, and a
// bare loopback read by a blocking thread beside the listener's road to the event.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/net/refused_port.h"
#include "app/app_handle.h"
#include "app/runtime.h"
#include "ipc/signals.h"
#include "signals/signal_request.h"
#include "wire/json_write.h"

namespace ht {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int kSignals = 200;

// A signal of about 1 KB, as a charting site's alert with its message would post it.
std::string body_1kb() {
  std::string note(900, 'n');
  return R"({"symbol":"BTCUSDT","side":"buy","price":64123.5,"message":")" + note +
         R"(","time":"2026-12-15T00:00:00Z"})";
}

std::string request_for(const std::string& body) {
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "X-Signal-Secret: bench-secret\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_SignalReadDecideEmit_1KB(benchmark::State& state) {
  const std::string request = request_for(body_1kb());
  for (auto _ : state) {
    signals::SignalRequest reading;
    for (std::size_t at = 0; at < request.size(); at += signals::kReadChunk) {
      if (!reading.take(std::string_view(request).substr(at, signals::kReadChunk))) break;
    }
    auto decision = signals::decide_signal_request(reading, "bench-secret");
    auto payload = json::to_json(*decision.signal);
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_SignalReadDecideEmit_1KB)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Reference: the same body parsed and written back, nothing else.
void BM_Reference_JsonParseWrite_1KB(benchmark::State& state) {
  const std::string body = body_1kb();
  for (auto _ : state) {
    auto payload = json::to_json(boost::json::parse(body));
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_Reference_JsonParseWrite_1KB)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

class BenchApp final : public AppHandle {
 public:
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }

 private:
  ManagedStates states_;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// Waits for the n-th mark of a run; marks are set on other threads.
struct Marks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Steady::time_point> at;

  void mark() {
    std::lock_guard lock(mutex);
    at.push_back(Steady::now());
    changed.notify_all();
  }
  bool wait(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return at.size() >= n; });
  }
  Steady::time_point operator[](std::size_t i) {
    std::lock_guard lock(mutex);
    return at[i];
  }
};

// Writes `request` on a fresh connection for each of the signals and returns, per signal, the
// time from the last byte written to the mark, in microseconds.
std::vector<double> last_byte_to_mark(std::uint16_t port, const std::string& request,
                                      Marks& marks) {
  std::vector<double> micros;
  for (int i = 0; i < kSignals; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    // From the call that hands the last byte over: on loopback the peer may hold it before
    // the call returns.
    const auto sent = Steady::now();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      ::close(fd);
      return {};
    }
    if (!marks.wait(static_cast<std::size_t>(i) + 1)) {
      ::close(fd);
      return {};
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(marks[static_cast<std::size_t>(i)] - sent)
            .count());
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }
  return micros;
}

void BM_LastByteToSignalEvent(benchmark::State& state) {
  const std::string request = request_for(R"({"symbol":"BTCUSDT","side":"buy"})");
  for (auto _ : state) {
    // The listener of the core.
    Runtime runtime(2);
    BenchApp app;
    app.set_runtime(&runtime);
    SignalServerState server;
    Marks events;
    app.events().listen("signal", [&](const std::string&) { events.mark(); });
    Marks status;
    app.events().listen("signalServerStatus", [&](const std::string&) { status.mark(); });
    const auto port = test_support::refused_port();
    if (!ipc::start_signal_server(app, server, port, "bench-secret").ok() || !status.wait(1)) {
      state.SkipWithError("the signal server did not start");
      return;
    }
    const auto ours = last_byte_to_mark(port, request, events);

    // Reference: a blocking thread that accepts, reads the same request and marks.
    const auto reference_port = test_support::refused_port();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(reference_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 16);
    Marks bare;
    std::thread reader([&] {
      for (int i = 0; i < kSignals; ++i) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::size_t got = 0;
        char buffer[2048];
        while (got < request.size()) {
          const auto n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        bare.mark();
        ::close(fd);
      }
    });
    const auto reference = last_byte_to_mark(reference_port, request, bare);
    reader.join();
    ::close(listener);
    ipc::stop_signal_server(app, server);
    runtime.shutdown();

    if (ours.size() != kSignals || reference.size() != kSignals) {
      state.SkipWithError("a signal went missing");
      return;
    }
    state.counters["p50_us"] = percentile(ours, 0.5);
    state.counters["p99_us"] = percentile(ours, 0.99);
    state.counters["reference_bare_read_p50_us"] = percentile(reference, 0.5);
    state.counters["reference_bare_read_p99_us"] = percentile(reference, 0.99);
  }
}
BENCHMARK(BM_LastByteToSignalEvent)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht
