#pragma once

// The Binance USD-M client against the Binance stand-in on loopback, on a manual clock: one
// account, BTCUSDT and ETHUSDT with their ticks and steps, the origins taken from the endpoint
// table as the stand-in names them, and the helpers a client test needs: running a coroutine of
// the client to its end within a bound, scripting faults, moving marks and opening positions.
// A small recording peer stands in where a test must see the exact requests on the wire.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "exchange/binance/rest.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/loopback_server.h"
#include "testbed/binance/signature.h"
#include "testbed/params.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::binance_test {

using namespace std::chrono_literals;
using testbed::binance::Product;
namespace json = boost::json;

inline constexpr const char* kKey =
    "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
inline constexpr const char* kSecret =
    "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
inline constexpr std::int64_t kStart = 1'700'000'000'000;

inline testbed::Fixed dec(const char* text) { return *testbed::parse_fixed(text); }

// The "exchangeLink" payload of the live network's Binance account stream.
inline std::string binance_link(const char* state, const char* detail) {
  return std::string(R"({"venue":"binance","state":")") + state +
         R"(","testnet":false,"detail":")" + detail + R"("})";
}

// Runs one coroutine of the client on a strand of the runtime and returns its result, or nothing
// when it did not end within the bound.
template <class T>
std::optional<T> run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                          std::chrono::milliseconds bound = testbed::kWait) {
  testbed::Catch<T> done;
  boost::asio::co_spawn(
      boost::asio::make_strand(io),
      [task = std::move(task), callback = done.callback()]() mutable
      -> boost::asio::awaitable<void> { callback(co_await std::move(task)); },
      boost::asio::detached);
  return done.wait(bound);
}

class StandInTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    b.add_symbol(Product::futures,
                 {"ETHUSDT", "ETH", "USDT", dec("0.01"), dec("0.001"), dec("0.001"), 0});
    b.add_account({kKey, kSecret, dec("10000"), {}});
    mark("BTCUSDT", "30000");
    mark("ETHUSDT", "2000");
    ASSERT_TRUE(testbed_.start().ok());
    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    rest_base_ = table.origin(endpoint::binance_futures_rest);
  }

  void mark(const char* symbol, const char* price) {
    testbed_.binance().market(Product::futures).set_mark(symbol, dec(price));
  }

  VenueHttp venue(std::chrono::milliseconds timeout = 5s) { return {http_, &clock_, timeout}; }

  VenueCredentials credentials() const {
    VenueCredentials c;
    c.api_key = kKey;
    c.api_secret = kSecret;
    c.rest_base = rest_base_;
    return c;
  }

  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> task,
                       std::chrono::milliseconds bound = testbed::kWait) {
    return run_task(runtime_.context(), std::move(task), bound);
  }

  // The account's position in a symbol as the stand-in holds it.
  testbed::Fixed position(const std::string& symbol) {
    auto account = testbed_.binance().market(Product::futures).account(kKey);
    if (!account) return 0;
    auto it = account->positions.find(symbol);
    return it == account->positions.end() ? 0 : it->second.amount;
  }

  // Opens a position with a market order straight on the matching model.
  void open_position(const std::string& symbol, testbed::Side side, const char* qty) {
    testbed::NewOrder n;
    n.account = kKey;
    n.symbol = symbol;
    n.side = side;
    n.type = testbed::OrderType::market;
    n.qty = dec(qty);
    ASSERT_TRUE(testbed_.binance().market(Product::futures).place(n).ok());
  }

  std::vector<testbed::Conditional> open_conditionals(const std::string& symbol) {
    return testbed_.binance().market(Product::futures).open_conditionals(kKey, symbol);
  }

  // The resting stop-loss orders (STOP_MARKET with closePosition) of a symbol.
  int resting_stop_losses(const std::string& symbol) {
    int n = 0;
    for (const auto& c : open_conditionals(symbol)) {
      if (c.type == testbed::OrderType::stop_market && c.close_position) ++n;
    }
    return n;
  }

  // A scripted answer on one route, for the next `times` requests.
  void script(const std::string& method, const std::string& path, int status, std::string body,
              int times = 1, std::string content_type = "application/json") {
    script_on(testbed::binance::kFuturesScope, method, path, status, std::move(body), times,
              std::move(content_type));
  }

  // The same on the spot REST host, once.
  void spot_script(const std::string& method, const std::string& path, int status,
                   std::string body) {
    script_on(testbed::binance::kSpotScope, method, path, status, std::move(body), 1,
              "application/json");
  }

  void script_on(const std::string& scope, const std::string& method, const std::string& path,
                 int status, std::string body, int times, std::string content_type) {
    testbed::Fault f;
    f.scope = scope;
    f.method = method;
    f.path = path;
    f.action = testbed::Fault::Action::respond;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    f.times = times;
    testbed_.faults().add(std::move(f));
  }

  ManualClock clock_{kStart};
  Runtime runtime_{2};
  testbed::Testbed testbed_{runtime_.context(), clock_};
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
  std::string rest_base_;
};

// A loopback peer that records every request and answers each route from a script (404 with a
// Binance error otherwise): for the tests that must see the exact wire form, including orders
// the stand-in's one-way account could not take together.
class RecordingPeer {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
    std::optional<std::string> api_key;
    bool signature_valid = false;  // recomputed over the query as received
  };

  RecordingPeer(boost::asio::io_context& io, std::string secret)
      : secret_(std::move(secret)),
        server_(io, net::LoopbackServerOptions{},
                [this](net::ServerRequest r, net::Responder reply) { reply.send(handle(r)); }) {
    EXPECT_TRUE(server_.start().ok());
  }

  void answer(const std::string& method, const std::string& path, std::string body,
              int status = 200) {
    std::lock_guard lock(mutex_);
    answers_.push_back({method, path, {status, "application/json", {}, std::move(body)}});
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::string origin() const { return server_.origin(); }

 private:
  struct Scripted {
    std::string method;
    std::string path;
    net::ServerResponse response;
  };

  net::ServerResponse handle(const net::ServerRequest& r) {
    Seen s{r.method, r.path, r.query, {}, {}, false};
    if (auto params = testbed::parse_params(r.query, r.body)) s.params = params->items;
    if (auto key = r.header("X-MBX-APIKEY")) s.api_key = std::string(*key);
    s.signature_valid =
        testbed::binance::signature_valid(secret_, testbed::binance::signed_text(r.query, r.body));
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(s));
    for (const auto& a : answers_) {
      if (a.method == r.method && a.path == r.path) return a.response;
    }
    return {404, "application/json", {}, R"({"code":-5,"msg":"no such route here"})"};
  }

  std::string secret_;
  std::mutex mutex_;
  std::vector<Scripted> answers_;
  std::vector<Seen> seen_;
  net::LoopbackServer server_;
};

// The value of a decoded parameter, or "<absent>".
inline std::string param(const RecordingPeer::Seen& s, std::string_view key) {
  for (const auto& [k, v] : s.params) {
    if (k == key) return v;
  }
  return "<absent>";
}

// The parameter names of a request in order.
inline std::vector<std::string> names(const RecordingPeer::Seen& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s.params) out.push_back(k);
  return out;
}

}  // namespace ht::binance_test
