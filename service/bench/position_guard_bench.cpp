// The service's trail once a lease has run out: from a print on the Binance stand-in's trade
// stream to the moved stop resting there (goal: p99 50 ms or less on loopback), beside one plain
// HTTP round trip to the service as the yard stick of the same run. The move reads the position
// and the conditional orders, places the new stop and cancels the old one: four signed requests.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::kOne;
using testbed::binance::Product;

constexpr const char* kKey = "AKEYaaaaaaaaaaaaaaaaaaaaaaaaaaaaZZ01";
constexpr const char* kSecret = "SECRETssssssssssssssssssssssssssssssss1";

struct Bench {
  ManualClock clock{1'700'000'000'000};
  Runtime runtime{2};
  testbed::Testbed testbed{runtime.context(), clock};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ht-guard-bench-" + std::to_string(std::random_device{}()));
  std::unique_ptr<Service> service;
  net::HttpClient http = *net::HttpClient::make(runtime.context());
  std::string token;

  Bench() {
    auto& b = testbed.binance();
    b.add_account({kKey, kSecret, 100'000 * kOne, {}});
    b.add_symbol(Product::futures, {"BTCUSDT", "BTC", "USDT", kOne / 10, kOne / 1000, kOne / 1000});
    (void)testbed.start();
    ServiceOptions options;
    options.data_dir = dir;
    (void)options.endpoints.apply_overrides(testbed.endpoints_json());
    service = std::make_unique<Service>(runtime.context(), clock, options);
    (void)service->start();
    auto r = send("POST", "/login",
                  "callback=http%3A%2F%2F127.0.0.1%3A5999%2Fcallback&state=s&action=create&"
                  "login=ann&password=secret1");
    const auto location = std::string(r.header("Location").value_or(""));
    const auto start = location.find("token=");
    token = location.substr(start + 6, location.find("&state=") - start - 6);
    send("PUT", "/account-key",
         json::serialize(
             json::object{{"exchange", "BINANCE"}, {"apiKey", kKey}, {"apiSecret", kSecret}}));
    market().set_mark("BTCUSDT", 100 * kOne);
    testbed::NewOrder buy;
    buy.account = kKey;
    buy.symbol = "BTCUSDT";
    buy.qty = kOne;
    (void)market().place(buy);
    testbed::NewConditional sl;
    sl.account = kKey;
    sl.symbol = "BTCUSDT";
    sl.side = testbed::Side::sell;
    sl.trigger = 95 * kOne;
    sl.close_position = true;
    (void)market().place_conditional(sl);
    send("PUT", "/position-guard/trail",
         json::serialize(json::object{{"symbol", "BTCUSDT"},
                                      {"side", "BUY"},
                                      {"entry", 100},
                                      {"slGap", 5},
                                      {"tpGaps", json::array{}},
                                      {"tick", 0.1},
                                      {"step", 0.001},
                                      {"leaseMs", 15000}}));
    clock.advance(16s);
    auto& streams = testbed.binance().streams(Product::futures);
    (void)testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); });
  }

  ~Bench() {
    service.reset();
    testbed.stop();
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  testbed::Market& market() { return testbed.binance().market(Product::futures); }

  net::HttpResponse send(const std::string& method, const std::string& target, std::string body) {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http.request({method, service->origin() + target, std::move(headers), std::move(body), 15s},
                 reply.callback());
    auto got = reply.wait();
    return got && got->ok() ? std::move(got->value()) : net::HttpResponse{};
  }

  bool stop_at(testbed::Fixed price) {
    for (const auto& c : market().open_conditionals(kKey, "BTCUSDT")) {
      if (c.type == testbed::OrderType::stop_market && c.trigger == price) return true;
    }
    return false;
  }
};

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void PrintToMovedStop(benchmark::State& state) {
  Bench b;
  std::vector<double> ms;
  testbed::Fixed price = 110 * kOne;
  auto& streams = b.testbed.binance().streams(Product::futures);
  for (auto _ : state) {
    price += kOne;
    b.market().set_mark("BTCUSDT", price);
    const auto text = testbed::format_trimmed(price);
    const auto start = std::chrono::steady_clock::now();
    streams.publish("btcusdt@trade", R"({"e":"trade","E":1,"T":1,"s":"BTCUSDT","t":1,"p":")" +
                                         text + R"(","q":"1","X":"MARKET","m":false})");
    const auto want = price - 5 * kOne;
    while (!b.stop_at(want)) {
      if (std::chrono::steady_clock::now() - start > 5s) {
        state.SkipWithError("the stop did not move");
        return;
      }
      std::this_thread::yield();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    ms.push_back(took.count() * 1000);
  }
  report(state, ms);
}
BENCHMARK(PrintToMovedStop)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The reference: one loopback HTTP request to the same service, answered from memory.
void ServiceRoundTrip(benchmark::State& state) {
  Bench b;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b.send("GET", "/position-guard/trail?symbol=BTCUSDT", "").status);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    ms.push_back(took.count() * 1000);
  }
  report(state, ms);
}
BENCHMARK(ServiceRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht::service
