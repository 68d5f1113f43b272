#pragma once

// Many MARKET entries with a stop loss against the Binance stand-in, each under a random mix of
// what can go wrong around it: the stand-in takes the entry and then stalls past the client's
// bound, resets the connection, answers 5xx or answers NEW; the account stream reports the fill
// before, during or after the command (it always comes: the fill is real); the stop loss is
// refused. After every run the stand-in
// must hold exactly one entry, and the filled position exactly one resting stop loss, or be
// closed after a refused stop, or have raised a critical alert. Shared by the test (a fixed
// seed, a few dozen runs) and the benchmark (hundreds).

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/runtime.h"
#include "entry_support.h"
#include "net/endpoints.h"
#include "testbed/binance/stand_in.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"
#include "trade/binance_entry.h"
#include "trade/fill_handoff.h"
#include "trade/trade_state.h"

namespace ht::entry_test {

struct ReliabilityCounts {
  int runs = 0;
  int protected_by_command = 0;  // the command placed the stop loss
  int armed_by_stream = 0;       // the stream took the bracket and placed it
  int flattened = 0;             // the stop loss was refused and the position closed
  int alerts = 0;
  int found_by_lookup = 0;  // the entry's send failed and the lookup found it
  std::string failure;      // the first broken rule; empty when every run kept them
};

class ReliabilityRig {
 public:
  static constexpr const char* kKey = "reliability-key";
  static constexpr const char* kSecret = "reliability-secret";

  explicit ReliabilityRig(const std::filesystem::path& dir) : testbed_(runtime_.context(), clock_) {
    auto& b = testbed_.binance();
    b.add_symbol(testbed::binance::Product::futures,
                 {"BTCUSDT", "BTC", "USDT", fixed("0.1"), fixed("0.001"), fixed("0.001"), 0});
    b.add_account({kKey, kSecret, fixed("100000"), {}});
    market().set_mark("BTCUSDT", fixed("100"));
    started_ = testbed_.start().ok();
    auto table = EndpointTable::defaults();
    started_ = started_ && table.apply_overrides(testbed_.endpoints_json()).ok();
    auto http = net::HttpClient::make(runtime_.context());
    started_ = started_ && http.ok();
    if (!started_) return;
    trade_ = load_trade_state(dir / "risk_state.json", *http, clock_);
    trade_->venue_timeout = std::chrono::milliseconds(150);
    trade_->binance_keys.with([&](auto& keys) {
      keys = BinanceKeys{kKey, kSecret, table.origin(endpoint::binance_futures_rest)};
    });
  }
  ~ReliabilityRig() {
    testbed_.faults().release();
    runtime_.shutdown();
    if (trade_) trade_->http.release();
  }

  ReliabilityCounts run(int runs, std::uint32_t seed) {
    ReliabilityCounts counts;
    if (!started_) return counts.failure = "the stand-in did not start", counts;
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int i = 0; i < runs && counts.failure.empty(); ++i) {
      clock_.advance(std::chrono::seconds(2));  // a fresh id bucket
      const int entry_fault = pick(5);          // none, stall, reset, 5xx, NEW reply
      const int stream_when = 1 + pick(3);  // the fill frame before, during or after the command
      const bool stop_refused = pick(6) == 0;
      const std::string id = entry_id();
      if (entry_fault > 0) add_entry_fault(entry_fault, id);
      if (stop_refused) refuse_next_stop_loss();
      const auto alerts_before = app_.alerts().size();

      bool stream_flattened = false;
      const auto stream = [&] {
        stream_flattened = stream_flattened || stream_sees_fill(id) == "failed_position_flattened";
      };
      if (stream_when == 1) stream();
      testbed::Catch<Result<PlaceOrderResult>> done;
      boost::asio::co_spawn(
          runtime_.context(),
          [this, callback = done.callback()]() -> boost::asio::awaitable<void> {
            callback(co_await place_binance_entry(app_, *trade_, market_buy()));
          },
          boost::asio::detached);
      if (stream_when == 2) {
        // The fill frame arrives at a random moment while the command runs.
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random));
        while (std::chrono::steady_clock::now() < until) {
        }
        stream();
      }
      auto placed = done.wait();
      if (!placed) {
        counts.failure = fmt::format("run {}: place_order did not end", i);
        break;
      }
      if (stream_when == 3) stream();
      ++counts.runs;

      const bool alerted = app_.alerts().size() > alerts_before;
      counts.alerts += alerted;
      const auto position = this->position();
      const int stops = resting_stop_losses();
      const int entries = entry_trades() - entries_before_;
      std::string broken;
      if (entries != 1) {
        broken = fmt::format("{} entries at the stand-in", entries);
      } else if (stream_flattened ||
                 (placed->ok() && (*placed)->sl_status == "failed_position_flattened")) {
        ++counts.flattened;
        if (position != 0) broken = "flattened but the position is open";
      } else if (!alerted && (position != fixed("0.1") || stops != 1)) {
        broken = fmt::format("position {} with {} resting stop losses and no alert",
                             testbed::format_trimmed(position), stops);
      } else if (!trade_->pending.copy().empty()) {
        broken = "a bracket was left pending after the fill";
      } else if (placed->ok()) {
        const bool stream_armed = (*placed)->sl_status == "pending_fill";
        counts.armed_by_stream += stream_armed;
        counts.protected_by_command += !stream_armed;
        counts.found_by_lookup += !(*placed)->rest_ms.has_value();
      }
      if (!broken.empty()) {
        counts.failure = fmt::format("run {} (entry fault {}, stream {}, stop refused {}): {}", i,
                                     entry_fault, stream_when, stop_refused, broken);
      }
      reset_to_flat();
    }
    return counts;
  }

 private:
  static testbed::Fixed fixed(const char* text) { return *testbed::parse_fixed(text); }

  testbed::Market& market() {
    return testbed_.binance().market(testbed::binance::Product::futures);
  }

  std::string entry_id() const {
    return client_order_id("BTCUSDT", "BUY", "MARKET", std::nullopt, std::nullopt, 0.1,
                           static_cast<std::uint64_t>(clock_.wall_ms()));
  }

  void add_entry_fault(int kind, const std::string& id) {
    testbed::Fault f;
    f.scope = testbed::binance::kFuturesScope;
    f.method = "POST";
    f.path = "/fapi/v1/order";
    f.commit = true;
    switch (kind) {
      case 1:
        f.action = testbed::Fault::Action::hold;
        break;
      case 2:
        f.action = testbed::Fault::Action::reset;
        break;
      case 3:
        f.status = 503;
        f.body = R"({"code":-1001,"msg":"Internal error; unable to process your request."})";
        break;
      default:
        f.status = 200;
        f.body = R"({"clientOrderId":")" + id + R"(","status":"NEW"})";
        break;
    }
    testbed_.faults().add(std::move(f));
  }

  void refuse_next_stop_loss() {
    testbed::Fault f;
    f.scope = testbed::binance::kFuturesScope;
    f.method = "POST";
    f.path = "/fapi/v1/algoOrder";
    f.status = 400;
    f.body = R"({"code":-2021,"msg":"Order would immediately trigger."})";
    testbed_.faults().add(std::move(f));
  }

  // The account stream's side of the fill; a bracket it takes is armed as a filled entry's, and
  // the outcome of that arming is answered.
  std::string stream_sees_fill(const std::string& id) {
    // The venue's order id is left unknown (0), which agrees with any entry of the client id.
    auto bracket =
        take_bracket_for_fill(*trade_, id, 0, static_cast<std::uint64_t>(clock_.wall_ms()));
    if (!bracket) return "";
    auto http = trade_venue_http(*trade_);
    auto credentials = binance_credentials(*trade_);
    if (!http || !credentials) return "";
    const auto armed =
        filled_protection(*bracket, id, static_cast<std::uint64_t>(clock_.wall_ms()));
    testbed::Catch<Result<std::string>> done;
    boost::asio::co_spawn(
        runtime_.context(),
        [&, http = *http, credentials = *credentials, armed,
         callback = done.callback()]() mutable -> boost::asio::awaitable<void> {
          callback(co_await protect_entry(app_, *trade_, http, credentials, armed));
        },
        boost::asio::detached);
    auto armed_status = done.wait();
    return armed_status && armed_status->ok() ? **armed_status : "";
  }

  testbed::Fixed position() {
    auto account = market().account(kKey);
    if (!account) return 0;
    auto it = account->positions.find("BTCUSDT");
    return it == account->positions.end() ? 0 : it->second.amount;
  }

  int resting_stop_losses() {
    int n = 0;
    for (const auto& c : market().open_conditionals(kKey, "BTCUSDT")) {
      n += c.type == testbed::OrderType::stop_market && c.close_position;
    }
    return n;
  }

  int entry_trades() {
    auto account = market().account(kKey);
    int n = 0;
    if (!account) return n;
    for (const auto& t : account->trades) n += t.side == testbed::Side::buy;
    return n;
  }

  void reset_to_flat() {
    testbed_.faults().clear();
    testbed_.faults().release();
    market().cancel_all_conditionals(kKey, "BTCUSDT");
    const auto amount = position();
    if (amount != 0) {
      testbed::NewOrder close;
      close.account = kKey;
      close.symbol = "BTCUSDT";
      close.side = amount > 0 ? testbed::Side::sell : testbed::Side::buy;
      close.qty = amount > 0 ? amount : -amount;
      close.reduce_only = true;
      (void)market().place(close);
    }
    entries_before_ = entry_trades();
    trade_->pending.with([](PendingMap& pending) { pending.clear(); });
    trade_->early_fills.with([](auto& fills) { fills.clear(); });
  }

  ManualClock clock_{1'700'000'000'000};
  Runtime runtime_{2};
  testbed::Testbed testbed_;
  AlertApp app_;
  std::shared_ptr<TradeState> trade_;
  bool started_ = false;
  int entries_before_ = 0;
};

}  // namespace ht::entry_test
