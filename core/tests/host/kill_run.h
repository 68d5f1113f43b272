#pragma once

// Crashes during order entry, through the real halvern-core process and the Binance USD-M
// stand-in on loopback. Each cycle starts the host on one data folder and one keyring, loads the
// stored key (which starts the account stream and its connect-time resolution), checks the venue
// against what the host knows, fills some resting entries by moving the market, checks again,
// sends a burst of entries with stops and kills the host with SIGKILL at a seeded moment: after a
// seeded number of replies, or while the venue holds the answer to an order it has already taken
// (the window between the send and the reply that a save-after-reply would lose).
//
// The checks, made at the stand-in once the host has settled:
//  - every entry the venue holds open has its bracket in pending_brackets.json (a cancelled one
//    is no longer open);
//  - every open position has a stop resting on its closing side, or exactly one `criticalAlert`
//    naming its symbol came from this run of the host.
// Shared by the test (a few kills) and the benchmark (a thousand).

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "host_process.h"
#include "net/clock.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"
#include "trade/pending_brackets.h"

namespace ht::kill_test {

namespace json = boost::json;
using testbed::Fixed;
using testbed::binance::Product;

struct KillCounts {
  int kills = 0;
  int entries_sent = 0;    // place_order requests written to the host
  int entries_placed = 0;  // of them, answered as placed before the kill
  int fills = 0;           // entry orders that traded at the venue
  int unbracketed = 0;     // entries found open at the venue without a bracket after a restart
  // Counted once per check (two symbols after every restart):
  int bare_alerted = 0;      // positions without a resting stop, with one criticalAlert
  int bare_silent = 0;       // positions without a resting stop and without any alert
  int repeated_alerts = 0;   // positions alerted more than once by one run of the host
  int unconfirmed_left = 0;  // restarts after which an unconfirmed bracket stayed unresolved
};

inline constexpr const char* kKey = "kill-test-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
inline constexpr const char* kSecret = "kill-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCD";

// One symbol the bursts trade, always on one side, so that its position is one-sided and its
// stop has one closing side.
struct Leg {
  const char* symbol;
  const char* side;          // the entries' side
  const char* closing_side;  // the side of its stop
  double base;               // the mark each burst starts from
  double tick;
  double rest_step;  // a resting limit lies 1..8 of these away from the mark, on the far side
  double stop;       // the stop-loss price, far beyond any move of the test
};

inline constexpr Leg kLegs[] = {
    {"BTCUSDT", "BUY", "SELL", 30000, 0.1, 25, 24000},
    {"ETHUSDT", "SELL", "BUY", 2000, 0.01, 2, 2400},
};

inline Fixed fixed(double value) { return *testbed::parse_fixed(std::to_string(value)); }

class KillRun {
 public:
  KillRun(std::uint32_t seed, bool quiet)
      : random_(seed),
        quiet_(quiet),
        dir_(std::filesystem::temp_directory_path() /
             ("ht_kill_" + std::to_string(getpid()) + "_" + std::to_string(seed))) {
    auto& b = stand_in_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", fixed(0.1), fixed(0.001), fixed(0.001), 0});
    b.add_symbol(Product::futures,
                 {"ETHUSDT", "ETH", "USDT", fixed(0.01), fixed(0.001), fixed(0.001), 0});
    b.add_account({kKey, kSecret, fixed(10'000'000), {}});
    for (const auto& leg : kLegs) market().set_mark(leg.symbol, fixed(leg.base));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }

  ~KillRun() {
    host_.reset();
    if (keyring_) keyring_->finish();
    stand_in_.stop();
    std::filesystem::remove_all(dir_);
  }

  // Starts the stand-in and the keyring session; false with the reason in `failure`.
  bool start() {
    if (!stand_in_.start().ok()) return fail("the stand-in did not start");
    std::ofstream(dir_ / "endpoints.json") << stand_in_.endpoints_json();
    // One keyring for the whole run, so that every restart loads the key the first run stored.
    keyring_ = std::make_unique<test_support::HostProcess>(
        std::vector<std::string>{},
        std::vector<std::string>{HT_KEYRING_SESSION, "/bin/bash", "-c",
                                 R"(printf '{"bus":"%s"}\n' "$DBUS_SESSION_BUS_ADDRESS"; )"
                                 R"(exec cat >/dev/null)"});
    const auto at =
        keyring_->wait([](const json::value& v) { return v.as_object().contains("bus"); }, 0,
                       std::chrono::seconds(20));
    if (!at) return fail("the keyring session did not start");
    bus_ = json::value_to<std::string>(json::parse(keyring_->line(*at)).at("bus"));
    return true;
  }

  // `kills` cycles of start, check, fill, check, burst and kill, then one last start and check.
  bool run(int kills) {
    for (int cycle = 0; cycle <= kills; ++cycle) {
      if (!boot(cycle == 0)) return false;
      settle_entries();
      fill_some();
      settle_positions();
      if (cycle == kills) break;
      burst_and_kill();
      ++counts_.kills;
    }
    host_->finish();
    host_.reset();
    return true;
  }

  const KillCounts& counts() const { return counts_; }
  const std::string& failure() const { return failure_; }

 private:
  testbed::Market& market() { return stand_in_.binance().market(Product::futures); }

  bool fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  int next_id() { return ++request_id_; }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  bool boot(bool first) {
    host_ = std::make_unique<test_support::HostProcess>(
        std::vector<std::string>{"HT_ENDPOINTS=" + (dir_ / "endpoints.json").string(),
                                 "XDG_DATA_HOME=" + dir_.string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + bus_},
        std::vector<std::string>{HT_CORE_HOST}, quiet_);
    request_id_ = 0;
    const std::string reply =
        first ? host_->call(next_id(), "set_api_keys",
                            std::string(R"({"apiKey":")") + kKey + R"(","apiSecret":")" + kSecret +
                                R"(","testnet":false,"symbol":"BTCUSDT"})")
              : host_->call(next_id(), "load_api_keys", R"({"symbol":"BTCUSDT"})");
    const std::string expected = first ? R"(,"ok":null})" : R"(,"ok":true})";
    if (!reply.ends_with(expected)) return fail("the key did not load: " + reply);
    return true;
  }

  PendingMap pending_on_disk() const {
    std::ifstream in(dir_ / "io.halvern.terminal" / "pending_brackets.json");
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_pending_brackets(text.str());
    return parsed ? *parsed : PendingMap{};
  }

  // The open entries (plain orders that neither reduce nor close) of our client ids.
  std::vector<testbed::Order> open_entries() {
    std::vector<testbed::Order> out;
    for (const auto& order : market().open_orders(kKey, "")) {
      if (!order.reduce_only && !order.close_position && order.client_id.starts_with("ht-")) {
        out.push_back(order);
      }
    }
    return out;
  }

  // After a start: the connect-time resolution leaves no unconfirmed bracket, and every entry
  // the venue holds has its bracket.
  void settle_entries() {
    const auto unbracketed = [&] {
      const auto pending = pending_on_disk();
      std::vector<std::string> ids;
      for (const auto& order : open_entries()) {
        if (!pending.contains(order.client_id)) ids.push_back(order.client_id);
      }
      return ids;
    };
    const auto unconfirmed = [&] {
      for (const auto& [id, bracket] : pending_on_disk()) {
        if (bracket.unconfirmed) return true;
      }
      return false;
    };
    testbed::wait_for([&] { return !unconfirmed() && unbracketed().empty(); });
    for (const auto& id : unbracketed()) {
      // With the host's standard error on the console, the id leads to the host's own lines
      // about it: its send, the reply or look-up, and the start that settled its bracket.
      if (unbracketed_ids_.insert(id).second && !quiet_) {
        for (const auto& order : open_entries()) {
          if (order.client_id != id) continue;
          std::fprintf(stderr,
                       "[kill] cycle %d: entry %s rests without its bracket (created %lld)\n",
                       counts_.kills, id.c_str(), static_cast<long long>(order.time));
        }
      }
    }
    counts_.unbracketed = static_cast<int>(unbracketed_ids_.size());
    counts_.unconfirmed_left += unconfirmed() ? 1 : 0;
  }

  // Moves each mark through a seeded share of its resting entries, then back to its base.
  void fill_some() {
    for (const auto& leg : kLegs) {
      const double sign = std::string_view(leg.side) == "BUY" ? -1 : 1;
      const double reach = leg.base + sign * leg.rest_step * uniform(0, 8);
      market().set_mark(leg.symbol, fixed(reach));
      market().set_mark(leg.symbol, fixed(leg.base));
    }
  }

  bool stop_rests(const Leg& leg) {
    const auto closing =
        std::string_view(leg.closing_side) == "BUY" ? testbed::Side::buy : testbed::Side::sell;
    for (const auto& c : market().open_conditionals(kKey, leg.symbol)) {
      if ((c.type == testbed::OrderType::stop_market || c.type == testbed::OrderType::stop_limit) &&
          (c.close_position || c.reduce_only) && c.side == closing) {
        return true;
      }
    }
    return false;
  }

  Fixed position(const char* symbol) {
    auto account = market().account(kKey);
    if (!account) return 0;
    auto it = account->positions.find(symbol);
    return it == account->positions.end() ? 0 : it->second.amount;
  }

  int alerts_for(const char* symbol) {
    int n = 0;
    for (std::size_t i = 0; i < host_->size(); ++i) {
      const auto value = json::parse(host_->line(i));
      const auto* event = value.as_object().if_contains("event");
      if (event == nullptr || *event != "criticalAlert") continue;
      if (json::serialize(value.at("payload")).find(symbol) != std::string::npos) ++n;
    }
    return n;
  }

  // After the fills: every open position has its stop resting or an alert from this run.
  void settle_positions() {
    const auto covered = [&](const Leg& leg) {
      return position(leg.symbol) == 0 || stop_rests(leg) || alerts_for(leg.symbol) > 0;
    };
    testbed::wait_for([&] {
      for (const auto& leg : kLegs) {
        if (!covered(leg)) return false;
      }
      return true;
    });
    for (const auto& leg : kLegs) {
      const int alerts = alerts_for(leg.symbol);
      if (alerts > 1) ++counts_.repeated_alerts;
      if (position(leg.symbol) == 0 || stop_rests(leg)) continue;
      if (alerts > 0) {
        ++counts_.bare_alerted;
      } else {
        ++counts_.bare_silent;
      }
    }
    count_fills();
  }

  void count_fills() {
    auto account = market().account(kKey);
    if (!account) return;
    for (; trades_seen_ < account->trades.size(); ++trades_seen_) {
      const auto& trade = account->trades[trades_seen_];
      auto order = market().order(kKey, trade.symbol, {trade.order_id, {}});
      if (order && order->client_id.starts_with("ht-") && !order->reduce_only &&
          !order->close_position && filled_orders_.insert(order->id).second) {
        ++counts_.fills;
      }
    }
  }

  std::string entry(const Leg& leg, int index) {
    const bool limit = uniform(0, 2) != 0;
    const double sign = std::string_view(leg.side) == "BUY" ? -1 : 1;
    // Distinct quantities: identical orders of one two-second bucket would share a client id.
    const double qty = 0.001 * (1 + index + 10 * uniform(0, 9));
    std::string args = fmt::format(
        R"({{"symbol":"{}","side":"{}","orderType":"{}","qty":{:.3f},"sl":{},)"
        R"("qtyStep":0.001,"priceTick":{},"currentPositionUsd":0,"markPrice":{})",
        leg.symbol, leg.side, limit ? "LIMIT" : "MARKET", qty, leg.stop, leg.tick, leg.base);
    if (limit)
      args += fmt::format(R"(,"price":{})", leg.base + sign * leg.rest_step * uniform(1, 8));
    return args + "}";
  }

  void burst_and_kill() {
    const int size = uniform(2, 8);
    const bool hold_one = uniform(0, 1) == 1;
    const int replies_before_kill = uniform(0, size);
    auto& faults = stand_in_.faults();
    if (hold_one) {
      testbed::Fault hold;
      hold.scope = testbed::binance::kFuturesScope;
      hold.method = "POST";
      hold.path = "/fapi/v1/order";
      hold.action = testbed::Fault::Action::hold;
      hold.commit = true;  // the venue takes the order; only its answer is kept back
      faults.add(hold);
    }
    const int first = request_id_ + 1;
    for (int i = 0; i < size; ++i) {
      const auto& leg = kLegs[uniform(0, 1)];
      host_->send(
          fmt::format(R"({{"id":{},"cmd":"place_order","args":{}}})", next_id(), entry(leg, i)));
      ++counts_.entries_sent;
    }
    if (hold_one) testbed::wait_for([&] { return faults.held() > 0; });
    // Kill once the seeded number of replies is in (all of them at most: a held one never comes).
    testbed::wait_for([&] {
      return replies_from(first) >= std::min(replies_before_kill, size - (hold_one ? 1 : 0));
    });
    host_->kill();
    counts_.entries_placed += placed_from(first);
    faults.clear();
    faults.release();
  }

  int replies_from(int first_id) {
    int n = 0;
    for (std::size_t i = 0; i < host_->size(); ++i) {
      const auto value = json::parse(host_->line(i));
      const auto* id = value.as_object().if_contains("id");
      if (id != nullptr && id->as_int64() >= first_id) ++n;
    }
    return n;
  }

  int placed_from(int first_id) {
    int n = 0;
    for (std::size_t i = 0; i < host_->size(); ++i) {
      const auto value = json::parse(host_->line(i));
      const auto* id = value.as_object().if_contains("id");
      if (id != nullptr && id->as_int64() >= first_id && value.as_object().contains("ok")) ++n;
    }
    return n;
  }

  Runtime runtime_{2};
  testbed::Testbed stand_in_{runtime_.context(), system_clock()};
  std::mt19937 random_;
  bool quiet_;
  std::filesystem::path dir_;
  std::unique_ptr<test_support::HostProcess> keyring_;
  std::unique_ptr<test_support::HostProcess> host_;
  std::string bus_;
  std::string failure_;
  int request_id_ = 0;
  std::size_t trades_seen_ = 0;
  std::set<std::int64_t> filled_orders_;
  std::set<std::string> unbracketed_ids_;
  KillCounts counts_;
};

}  // namespace ht::kill_test
