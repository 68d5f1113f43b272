#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/result.h"
#include "exchange/specs.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "feed/stop_signal.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "trade/pending_brackets.h"
#include "trade/risk_gate.h"
#include "trade/spot_exit_plans.h"
#include "trade/waiting_legs.h"

namespace ht {

// A fill the account stream saw before it could take the entry's bracket: when it came, and the
// venue's id of the order that filled (0 when the frame named none), so that the order path counts
// it only for its own entry and not for an earlier order of the same client id.
struct EarlyFill {
  std::uint64_t at_ms = 0;
  std::uint64_t order_id = 0;
  bool operator==(const EarlyFill&) const = default;
};

// A value behind a lock of its own, reachable only for one use at a time: `with` holds the lock
// for the call alone, so no use can keep it across a request or take a second one by accident.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class Use>
  decltype(auto) with(Use&& use) {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(value_);
  }
  template <class Use>
  decltype(auto) with(Use&& use) const {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The Binance USD-M keys that signed futures and spot requests use.
struct BinanceKeys {
  std::string api_key;
  std::string api_secret;
  std::string rest_base;  // the live or the test-network REST origin, chosen when stored
};

// Where the Binance USD-M user-data stream is opened: the futures websocket origins, live and
// test network, from the endpoint table.
struct UserStreamOrigins {
  std::string live;
  std::string testnet;
};
UserStreamOrigins user_stream_origins(const EndpointTable& endpoints);

// One venue's realized loss of a UTC day, as its position snapshot last reported it.
struct VenueDayLoss {
  std::uint64_t day = 0;  // the UTC day index (epoch milliseconds / kDayMs) it belongs to
  double usd = 0;         // 0 or positive
};

// The one HTTP client of the trading side. It belongs to the runtime's context while the trade
// state outlives the runtime, so the hosts' runtime releases it when it stops; after that every
// request fails with "network: the terminal is shutting down".
class TradeHttp {
 public:
  explicit TradeHttp(net::HttpClient client) : client_(std::move(client)) {}
  std::optional<net::HttpClient> client() const;
  void release();

 private:
  mutable std::mutex mutex_;
  std::optional<net::HttpClient> client_;
};

// The shared record of the trading side, built once by the setup step before any command runs
// and never rebuilt. Each mutable field has a lock of its own, held for one use, never across a
// request and never together with another field's lock. Always owned by a shared pointer (see
// load_trade_state), so that a detached task can keep it for as long as it runs.
struct TradeState : std::enable_shared_from_this<TradeState> {
  TradeState(std::filesystem::path risk_file, net::HttpClient client, const Clock& time);

  // Set once at start-up.
  const std::filesystem::path risk_path;          // risk_state.json
  const std::filesystem::path pending_path;       // pending_brackets.json beside it
  const std::filesystem::path spot_plans_path;    // spot_exit_plans.json beside it
  const std::filesystem::path waiting_legs_path;  // waiting_legs.json beside it
  const Clock* const clock;                       // every trading timestamp reads it
  TradeHttp http;
  // The bound of one venue request; set before the state is shared (tests shorten it).
  std::chrono::milliseconds venue_timeout = kVenueRequestTimeout;
  // This start's outside origins (the built-in table until the setup step sets it): the key
  // commands store and check the venues' REST hosts against it.
  EndpointTable endpoints;
  // The venues' public REST origins (instrument rules, and Binance spot's live and test-network
  // bases); the endpoint table's defaults until the setup step sets this start's table.
  SpecOrigins origins;
  UserStreamOrigins stream_origins;  // the same, for the account stream

  Locked<std::optional<BinanceKeys>> binance_keys;  // absent until a key command stores them
  Locked<std::map<std::string, VenueCredentials>> venue_keys;  // by venue name
  // By venue name; written by the position snapshot of the venues without an account stream.
  Locked<std::map<std::string, VenueDayLoss>> venue_realized_loss;
  // Held across the save of risk_state.json, so the file follows the order of the changes.
  Locked<RiskState> risk;
  // The sending side of the running user-data stream's stop signal; null until it first starts.
  // The task holds only a weak reference: sending true on it, or taking it out and releasing it,
  // ends the task at its next stop check.
  Locked<std::shared_ptr<StopSignal>> user_stream_stop;
  // Released before pending_brackets.json is written; the save takes `pending_save` first.
  Locked<PendingMap> pending;
  std::mutex pending_save;
  // The last revision given to a bracket written under its id (PendingSl::revision).
  std::atomic<std::uint64_t> bracket_revisions{0};
  // The exits of Binance spot BUYs not placed yet, by the entry's client id; written through
  // `spot_plans_save` like the brackets, but kept apart from them, so that the futures cancel-all
  // and flatten, which clear `pending`, never drop a spot plan.
  Locked<SpotPlanMap> spot_plans;
  std::mutex spot_plans_save;
  // Spot plans this process settles right now (the order path, a follow-up or a resume): another
  // resume passes them over.
  Locked<std::set<std::string>> spot_followed;
  // The further take-profit legs of OKX, Bybit and Bitget entries still resting, by the entry's
  // client id; written through `waiting_legs_save`.
  Locked<WaitingLegsMap> waiting_legs;
  std::mutex waiting_legs_save;
  // Positions ("<venue>:SYMBOL") whose further take-profit legs a poll is sending or keeping to one
  // set right now (send_waiting_legs, keep_one_further_leg_set): another poll of the same position
  // passes them over.
  Locked<std::set<std::string>> leg_sets_kept;
  // Entry fills the account stream saw before a bracket existed, by client id, with the time and
  // the venue's order id of the fill.
  Locked<std::map<std::string, EarlyFill>> early_fills;
  // The signed amount per symbol that the account stream's ACCOUNT_UPDATE frames last reported;
  // a closed symbol stays with 0. Only the stream's frame handler writes it.
  Locked<std::map<std::string, double>> position_amounts;
  // Stop entries ("hta-…") the venue reported as triggered: only their brackets may be armed by a
  // fill or a position of their side, never a bracket whose entry is still resting.
  Locked<std::set<std::string>> triggered_stop_entries;
  // Symbols whose fill is being protected right now (a count per symbol): the stop may not rest
  // yet while its bracket has already left the pending map.
  Locked<std::map<std::string, int>> arming;
  // Open positions ("<venue>:SYMBOL:BUY" / "<venue>:SYMBOL:SELL", "binance" for USD-M) already
  // announced as having neither a resting stop nor a waiting bracket, so that each is announced
  // once; cleared once it is protected or gone (see bare_positions.h).
  Locked<std::set<std::string>> bare_alerted;
  // The asks sent so far for each picture of a symbol the reconciles show ("position:BTCUSDT",
  // "algo:BTCUSDT"): only the latest ask's answer is shown (see account_reconcile.cpp).
  Locked<std::map<std::string, std::uint64_t>> snapshot_asks;
  // Realized profit already counted, by (client order id, cumulative filled quantity), with the
  // time it was seen: two stream tasks that overlap for a moment never count one fill twice.
  Locked<std::map<std::pair<std::string, double>, std::uint64_t>> counted_pnl;
};

// Marks a symbol as being armed for as long as it lives (see `TradeState::arming`).
class ArmingMark {
 public:
  ArmingMark(TradeState& trade, std::string symbol);
  ~ArmingMark();
  ArmingMark(const ArmingMark&) = delete;
  ArmingMark& operator=(const ArmingMark&) = delete;

 private:
  TradeState& trade_;
  std::string symbol_;
};

// Loads the pending brackets, the spot exit plans and the waiting take-profit legs beside
// `risk_path`, then the risk record (see their files for what an unusable file gives), with no
// keys, no stream and no early fills. Never fails.
std::shared_ptr<TradeState> load_trade_state(const std::filesystem::path& risk_path,
                                             net::HttpClient http,
                                             const Clock& clock = system_clock());

// The client of the trading side on the runtime's context, with explicit time-outs (10 s to
// connect, 30 s for an exchange) so that no venue request can hang an order.
Result<net::HttpClient> make_trade_http_client(boost::asio::io_context& io);

// A copy of the stored Binance keys, taken under their lock so that no request is made with the
// lock held; "API keys are not set" when none are stored.
Result<VenueCredentials> binance_credentials(const TradeState& state);

// What a venue request of the trading side travels with: the shared client and the trade clock.
Result<VenueHttp> trade_venue_http(const TradeState& state);

}  // namespace ht
