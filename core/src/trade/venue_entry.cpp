#include "trade/venue_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/json_fields.h"
#include "exchange/okx/endpoints.h"
#include "exchange/specs.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/risk_gate.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"
#include "trade/waiting_legs.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One order of a contract venue in the venue-neutral form of this path.
struct ContractOrder {
  std::string symbol;
  bool buy = false;
  bool market = false;
  double size = 0;  // contracts on OKX, base units elsewhere
  std::optional<double> price;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  bool reduce_only = false;
  std::string client_id;  // the "ht-" form; OKX gets its own
};

boost::asio::awaitable<Result<bj::value>> send_contract_order(const std::string& venue,
                                                              VenueHttp http,
                                                              VenueCredentials credentials,
                                                              ContractOrder o) {
  if (venue == "okx") {
    OkxOrder order{o.symbol,
                   o.buy ? "buy" : "sell",
                   o.market ? "market" : "limit",
                   o.size,
                   okx_client_id(o.client_id),
                   o.price,
                   o.reduce_only,
                   o.stop_loss,
                   o.take_profit};
    co_return co_await okx_place_order(std::move(http), std::move(credentials), std::move(order));
  }
  if (venue == "bybit") {
    BybitOrder order{o.symbol,
                     o.buy ? "Buy" : "Sell",
                     o.market ? "Market" : "Limit",
                     o.size,
                     o.price,
                     o.reduce_only,
                     o.stop_loss,
                     o.take_profit,
                     o.client_id};
    co_return co_await bybit_create_order(std::move(http), std::move(credentials),
                                          std::move(order));
  }
  BitgetOrder order{o.symbol,
                    o.buy ? "buy" : "sell",
                    o.market ? "market" : "limit",
                    o.size,
                    o.client_id,
                    o.price,
                    o.reduce_only,
                    o.stop_loss,
                    o.take_profit,
                    std::nullopt};
  co_return co_await bitget_place_order(std::move(http), std::move(credentials), std::move(order));
}

// What the shared steps hand to a contract venue's branch.
struct ContractEntry {
  std::string venue;
  EntryRequest request;
  InstrumentSpec spec;
  double size = 0;
  std::optional<double> price;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  std::vector<TpLegInput> legs;
  std::string id;
};

// The symbol's position at the venue in base units, signed: positive long, negative short.
boost::asio::awaitable<Result<double>> contract_position_size(const ContractEntry& e,
                                                              VenueHttp http,
                                                              VenueCredentials credentials) {
  if (e.venue == "okx") {
    auto p = co_await okx_position(std::move(http), std::move(credentials), e.request.symbol,
                                   e.spec.contract_value.value_or(1));
    if (!p) co_return fail(p.error());
    co_return p->size;
  }
  if (e.venue == "bybit") {
    co_return co_await bybit_position(std::move(http), std::move(credentials), e.request.symbol);
  }
  auto p =
      co_await bitget_single_position(std::move(http), std::move(credentials), e.request.symbol);
  if (!p) co_return fail(p.error());
  co_return p->frame.size;
}

boost::asio::awaitable<Result<std::vector<OpenOrder>>> contract_open_orders(
    const ContractEntry& e, VenueHttp http, VenueCredentials credentials) {
  if (e.venue == "okx") {
    co_return co_await okx_open_orders(std::move(http), std::move(credentials), e.request.symbol,
                                       e.spec.contract_value.value_or(1));
  }
  if (e.venue == "bybit") {
    // Bybit's listing gives none on a failure, which reads as no legs resting.
    co_return co_await bybit_open_orders(std::move(http), std::move(credentials), e.request.symbol);
  }
  co_return co_await bitget_open_orders(std::move(http), std::move(credentials), e.request.symbol);
}

boost::asio::awaitable<Result<bj::value>> cancel_contract_order(const ContractEntry& e,
                                                                VenueHttp http,
                                                                VenueCredentials credentials,
                                                                std::string client_id) {
  if (e.venue == "okx") {
    co_return co_await okx_cancel_order(std::move(http), std::move(credentials), e.request.symbol,
                                        std::move(client_id));
  }
  if (e.venue == "bybit") {
    co_return co_await bybit_cancel_order(std::move(http), std::move(credentials), e.request.symbol,
                                          std::move(client_id));
  }
  co_return co_await bitget_cancel_order(std::move(http), std::move(credentials), e.request.symbol,
                                         std::move(client_id));
}

// Cancels the legs; a refused cancel is a line on standard error (the leg may just have filled).
boost::asio::awaitable<void> cancel_legs(const ContractEntry& e, VenueHttp http,
                                         VenueCredentials credentials,
                                         const std::vector<OpenOrder>& legs) {
  for (const auto& leg : legs) {
    auto canceled = co_await cancel_contract_order(e, http, credentials, leg.order_id);
    if (!canceled) {
      std::fputs(fmt::format("[{}] {}: cancel of the replaced take-profit leg {} failed: {}\n",
                             e.venue, e.request.symbol, leg.order_id, canceled.error())
                     .c_str(),
                 stderr);
    }
  }
}

// Sends further legs as reduce-only limits on the closing side, each under "<set_id>-tp<n>". A leg
// the venue refuses is a "[<venue>] TP leg" line, and all refused legs together raise one
// `criticalAlert`: the trader must know that a target is not resting.
boost::asio::awaitable<void> send_further_legs(AppHandle& app, const std::string& venue,
                                               VenueHttp http, VenueCredentials credentials,
                                               const std::string& symbol, bool closing_buy,
                                               double price_tick,
                                               const std::vector<ContractLeg>& legs,
                                               const std::string& set_id) {
  std::vector<std::string> refused;
  for (const auto& leg : legs) {
    ContractOrder order;
    order.symbol = symbol;
    order.buy = closing_buy;
    order.size = leg.size;
    order.price = format_to_step(leg.price, price_tick);
    order.reduce_only = true;
    order.client_id = fmt::format("{}-tp{}", set_id, leg.index);
    auto placed = co_await send_contract_order(venue, http, credentials, std::move(order));
    if (!placed) {
      std::fputs(
          fmt::format("[{}] TP leg {} failed: {}\n", venue, leg.index, placed.error()).c_str(),
          stderr);
      refused.push_back(fmt::format("leg {}: {}", leg.index, placed.error()));
    }
  }
  if (!refused.empty()) {
    wire::emit_all(app, "criticalAlert",
                   fmt::format("{}: {} take-profit order(s) were rejected by {} and are NOT "
                               "resting \xE2\x80\x94 {}",
                               symbol, refused.size(), venue, fmt::join(refused, "; ")));
  }
}

// While a poll sends or keeps a position's further legs, another poll of the same position passes
// them over: two would each send the same legs.
class PositionLegClaim {
 public:
  PositionLegClaim(TradeState& trade, std::string_view venue, std::string_view symbol)
      : trade_(trade), key_(fmt::format("{}:{}", venue, symbol)) {
    held_ = trade_.leg_sets_kept.with(
        [&](std::set<std::string>& kept) { return kept.insert(key_).second; });
  }
  ~PositionLegClaim() {
    if (held_) trade_.leg_sets_kept.with([&](std::set<std::string>& kept) { kept.erase(key_); });
  }
  PositionLegClaim(const PositionLegClaim&) = delete;
  PositionLegClaim& operator=(const PositionLegClaim&) = delete;
  bool held() const { return held_; }

 private:
  TradeState& trade_;
  std::string key_;
  bool held_ = false;
};

// The further legs of a market entry and the id they go out under.
struct FurtherLegs {
  std::vector<TpLegInput> legs;
  std::string set_id;
};

// The id of a set of further legs sized to the whole position: the entry's id and "w". It names
// no entry the venue knows, so a poll never sizes it again for one.
std::string whole_position_set_id(std::string_view entry_id) {
  return fmt::format("{}w", entry_id);
}

// The further legs of a market entry, for the position it filled into. The legs were made for
// this entry; when it added to a position they are scaled to all of it, and the further legs of
// the earlier entries are cancelled first, so that the position keeps one set of targets that
// together never close more than it holds. `before` is the signed position read before the entry
// was sent. When the position or the resting orders cannot be read, or the position read does not
// show the add yet, the legs go out as they were made, beside whatever rests: the next poll sizes
// them (keep_one_further_leg_set).
boost::asio::awaitable<FurtherLegs> legs_for_position(const ContractEntry& e, VenueHttp http,
                                                      VenueCredentials credentials, bool buy,
                                                      Result<double> before) {
  FurtherLegs out{e.legs, e.id};
  const double entry_base = e.size * e.spec.contract_value.value_or(1);
  auto position = co_await contract_position_size(e, http, credentials);
  const auto as_made = [&](std::string_view why) {
    std::fputs(fmt::format("[{}] {}: further legs sized for the entry until the next poll: {}\n",
                           e.venue, e.request.symbol, why)
                   .c_str(),
               stderr);
  };
  if (!before || !position) {
    as_made(!before ? before.error() : position.error());
    co_return out;
  }
  // Half a step of slack: the position is this entry's own when it is no larger.
  const double half_step = e.spec.qty_step * e.spec.contract_value.value_or(1) / 2;
  const double held = std::abs(*position);
  const double added_to = buy ? *before : -*before;
  if (added_to > half_step && held < added_to + entry_base - half_step) {
    as_made(fmt::format("the position reads {} after an add of {} to {}", wire_number(held),
                        wire_number(entry_base), wire_number(added_to)));
    co_return out;
  }
  if (!(entry_base > 0) || !(held > entry_base + half_step)) co_return out;
  auto resting = co_await contract_open_orders(e, http, credentials);
  if (!resting) {
    as_made(resting.error());
    co_return out;
  }
  const std::string closing = buy ? "SELL" : "BUY";
  std::erase_if(*resting, [&](const OpenOrder& o) {
    return o.side != closing || !is_further_leg_id(o.order_id);
  });
  co_await cancel_legs(e, http, credentials, *resting);
  const double scale = held / entry_base;
  for (auto& leg : out.legs) leg.qty *= scale;
  out.set_id = whole_position_set_id(e.id);
  co_return out;
}

// The entry with its stop-loss and first take profit attached, then the further legs as
// reduce-only limits on the closing side: at once after a market entry, and after a limit entry
// once a poll finds it filled (the venue refuses a reduce-only order before there is a position to
// reduce). The keys are read once: a leg never fails the call once the entry rests, since a
// failure would invite a retry and a second entry.
boost::asio::awaitable<Result<PlaceOrderResult>> place_contract_entry(AppHandle& app,
                                                                      TradeState& trade,
                                                                      VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      ContractEntry e) {
  const bool buy = equals_ignoring_case(e.request.side, "buy");
  ContractOrder entry;
  entry.symbol = e.request.symbol;
  entry.buy = buy;
  entry.market = equals_ignoring_case(e.request.order_type, "market");
  entry.size = e.size;
  entry.price = e.price;
  entry.stop_loss = e.stop_loss;
  entry.take_profit = e.take_profit;
  entry.client_id = e.id;
  const bool entry_at_market = equals_ignoring_case(e.request.order_type, "market");
  const bool sizes_legs = entry_at_market && e.legs.size() > 1;
  // What the position held before, to tell a read that shows the add from one that does not yet.
  Result<double> before = fail("");
  if (sizes_legs) before = co_await contract_position_size(e, http, credentials);
  auto sent = co_await send_contract_order(e.venue, http, credentials, std::move(entry));
  if (!sent) co_return fail(sent.error());
  // An add at market on OKX or Bitget leaves the attached protection of each entry pending: the
  // position keeps one stop and one target, at this entry's prices. (Bybit's attached stop and
  // target are the position's own, which a later entry's replace.)
  if (e.venue == "okx" && entry_at_market && (e.stop_loss || e.take_profit)) {
    auto one = co_await okx_keep_one_protection(http, credentials, e.request.symbol, e.stop_loss,
                                                e.take_profit);
    if (!one) {
      std::fputs(fmt::format("[okx] {}: protection not merged into one: {}\n", e.request.symbol,
                             one.error())
                     .c_str(),
                 stderr);
    }
  }
  if (e.venue == "bitget" && entry_at_market && (e.stop_loss || e.take_profit)) {
    auto one = co_await bitget_keep_one_protection(http, credentials, e.request.symbol, buy,
                                                   e.stop_loss, e.take_profit);
    if (!one) {
      std::fputs(fmt::format("[bitget] {}: protection not kept to one plan of each kind: {}\n",
                             e.request.symbol, one.error())
                     .c_str(),
                 stderr);
    }
  }

  const std::string id = venue_reply_order_id(*sent, e.id);
  if (!entry_at_market && e.legs.size() > 1) {
    store_waiting_legs(trade, e.id,
                       WaitingLegs{e.venue, e.request.symbol, buy,
                                   e.size * e.spec.contract_value.value_or(1), e.legs, 0});
  } else {
    FurtherLegs further{e.legs, e.id};
    if (sizes_legs) {
      further = co_await legs_for_position(e, http, credentials, buy, std::move(before));
    }
    co_await send_further_legs(
        app, e.venue, http, credentials, e.request.symbol, !buy, e.spec.price_tick,
        contract_further_legs(further.legs, e.spec.contract_value, e.spec.qty_step),
        further.set_id);
  }
  co_return PlaceOrderResult{id, std::string(e.stop_loss ? sl_status::placed : sl_status::none), 0,
                             std::nullopt, std::nullopt};
}

// The further legs resting for one bracket: those whose client ids name the same entry.
struct LegSet {
  std::string entry_id;  // the legs' id without "-tp<n>", in the venue's own form
  std::vector<OpenOrder> legs;
  std::optional<OpenOrder> entry;  // the entry as the venue reports it; none for a "w" set
  std::int64_t newest_leg() const {
    std::int64_t t = 0;
    for (const auto& leg : legs) t = std::max(t, leg.created_at);
    return t;
  }
};

boost::asio::awaitable<Result<OpenOrder>> contract_order(const ContractEntry& e, VenueHttp http,
                                                         VenueCredentials credentials,
                                                         std::string client_id) {
  if (e.venue == "okx") {
    co_return co_await okx_order(std::move(http), std::move(credentials), e.request.symbol,
                                 std::move(client_id), e.spec.contract_value.value_or(1));
  }
  if (e.venue == "bybit") {
    co_return co_await bybit_closed_order(std::move(http), std::move(credentials), e.request.symbol,
                                          std::move(client_id));
  }
  co_return co_await bitget_order(std::move(http), std::move(credentials), e.request.symbol,
                                  std::move(client_id));
}

// The leg's place in its bracket: the number after the last "tp" of its id.
std::size_t leg_index(std::string_view id) {
  std::size_t index = 0;
  for (char c : id.substr(id.rfind("tp") + 2)) {
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// A set whose entry filled ranks by the entry's time, newer than every set sized to the whole
// position, which rank by their legs' time.
bool newer(const LegSet& a, const LegSet& b) {
  if (a.entry.has_value() != b.entry.has_value()) return a.entry.has_value();
  if (a.entry) return a.entry->created_at > b.entry->created_at;
  return a.newest_leg() > b.newest_leg();
}

// Polls in a row that may fail to settle an entry's waiting legs before they are dropped.
constexpr int kWaitingLegMisses = 3;

// Whether a venue's order status says the order still rests: OKX's and Bitget's "live",
// "partially_filled" (Bitget also "new" and "init"), Bybit's "New", "PartiallyFilled" and
// "Untriggered".
bool order_still_rests(std::string_view status) {
  std::string word;
  for (char c : status) {
    if (c != '_') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "live" || word == "new" || word == "init" || word == "partiallyfilled" ||
         word == "untriggered";
}

}  // namespace

std::string further_leg_entry_id(std::string_view leg_id) {
  auto id = leg_id.substr(0, leg_id.rfind("tp"));
  if (id.ends_with("-")) id.remove_suffix(1);
  return std::string(id);
}

boost::asio::awaitable<std::optional<std::vector<OpenOrder>>> keep_one_further_leg_set(
    AppHandle& app, TradeState& trade, VenueHttp http, std::string venue,
    PositionUpdateFrame position, std::vector<OpenOrder> orders) {
  const double held = std::abs(position.size);
  if (!(held > 1e-12)) co_return std::nullopt;
  const bool long_position = position.size > 0;
  const std::string closing = long_position ? "SELL" : "BUY";
  std::vector<LegSet> sets;
  for (const auto& o : orders) {
    if (o.side != closing || !is_further_leg_id(o.order_id)) continue;
    const auto entry_id = further_leg_entry_id(o.order_id);
    auto it = std::find_if(sets.begin(), sets.end(),
                           [&](const LegSet& s) { return s.entry_id == entry_id; });
    if (it == sets.end()) it = sets.insert(sets.end(), LegSet{entry_id, {}, std::nullopt});
    it->legs.push_back(o);
  }
  // The legs of an entry still resting wait for it, whatever else rests.
  std::erase_if(sets, [&](const LegSet& s) {
    return std::any_of(orders.begin(), orders.end(),
                       [&](const OpenOrder& o) { return o.order_id == s.entry_id; });
  });
  if (sets.empty()) co_return std::nullopt;

  const PositionLegClaim claim(trade, venue, position.symbol);
  if (!claim.held()) co_return std::nullopt;
  auto credentials = contract_venue_credentials(trade, venue);
  if (!credentials) co_return std::nullopt;
  const auto log = [&](std::string_view what) {
    std::fputs(
        fmt::format("[{}] {}: further legs not kept to one set: {}\n", venue, position.symbol, what)
            .c_str(),
        stderr);
  };
  auto spec = co_await fetch_instrument_spec(http, trade.origins, venue, position.symbol,
                                             credentials->demo);
  if (!spec) {
    log(spec.error());
    co_return std::nullopt;
  }
  ContractEntry e;
  e.venue = venue;
  e.request.symbol = position.symbol;
  e.spec = *spec;
  for (auto& s : sets) {
    if (s.entry_id.ends_with("w")) continue;  // sized to the position already
    auto entry = co_await contract_order(e, http, *credentials, s.entry_id);
    if (!entry) {
      log(entry.error());  // which set is the newest cannot be told: the next poll tries again
      co_return std::nullopt;
    }
    s.entry = std::move(*entry);
  }
  // An entry that ended without a fill left its legs behind: they are not this position's set.
  std::erase_if(sets, [](const LegSet& s) { return s.entry && !(s.entry->filled_qty > 0); });
  if (sets.empty()) co_return std::nullopt;
  std::sort(sets.begin(), sets.end(), newer);
  const LegSet& newest = sets.front();
  // Sets sized to the whole position only (an add at market and a poll that ran side by side):
  // the newest stays as it is.
  if (!newest.entry) {
    if (sets.size() == 1) co_return std::nullopt;
    for (std::size_t i = 1; i < sets.size(); ++i)
      co_await cancel_legs(e, http, *credentials, sets[i].legs);
    auto now_resting = co_await contract_open_orders(e, http, *credentials);
    if (!now_resting) co_return std::nullopt;
    co_return std::move(*now_resting);
  }
  // A set made for its entry is sized to the position; one alone only when the position holds
  // more than its entry brought.
  const double half_step = spec->qty_step * spec->contract_value.value_or(1) / 2;
  const double entry_size = newest.entry->filled_qty;
  if (sets.size() == 1 && !(held > entry_size + half_step)) co_return std::nullopt;
  const double scale = held / entry_size;
  std::vector<TpLegInput> legs(1);
  for (const auto& leg : newest.legs) {
    const auto index = leg_index(leg.order_id);
    if (index == 0) continue;
    if (legs.size() <= index) legs.resize(index + 1, TpLegInput{0, 0});
    legs[index] = {leg.price, legs[index].qty + leg.qty * scale};
  }
  const auto sized = contract_further_legs(legs, spec->contract_value, spec->qty_step);

  for (const auto& s : sets) co_await cancel_legs(e, http, *credentials, s.legs);
  co_await send_further_legs(app, venue, http, *credentials, position.symbol, !long_position,
                             spec->price_tick, sized, whole_position_set_id(newest.entry_id));
  auto now_resting = co_await contract_open_orders(e, http, *credentials);
  if (!now_resting) co_return std::nullopt;
  co_return std::move(*now_resting);
}

boost::asio::awaitable<std::optional<std::vector<OpenOrder>>> send_waiting_legs(
    AppHandle& app, TradeState& trade, VenueHttp http, std::string venue,
    PositionUpdateFrame position, std::vector<OpenOrder> orders) {
  std::vector<std::pair<std::string, WaitingLegs>> waiting;
  trade.waiting_legs.with([&](const WaitingLegsMap& all) {
    for (const auto& [id, w] : all) {
      if (w.venue == venue && w.symbol == position.symbol) waiting.emplace_back(id, w);
    }
  });
  if (waiting.empty()) co_return std::nullopt;
  const PositionLegClaim claim(trade, venue, position.symbol);
  if (!claim.held()) co_return std::nullopt;
  auto credentials = contract_venue_credentials(trade, venue);
  if (!credentials) co_return std::nullopt;
  const auto log = [&](std::string_view id, std::string_view what) {
    std::fputs(
        fmt::format("[{}] {}: further legs of {}: {}\n", venue, position.symbol, id, what).c_str(),
        stderr);
  };
  auto spec = co_await fetch_instrument_spec(http, trade.origins, venue, position.symbol,
                                             credentials->demo);
  if (!spec) {
    log("all", spec.error());
    co_return std::nullopt;
  }
  ContractEntry e;
  e.venue = venue;
  e.request.symbol = position.symbol;
  e.spec = *spec;
  // A poll that cannot settle the legs counts a miss; past the last one they are dropped.
  const auto missed = [&](const std::string& id, const std::string& why, bool tell_trader) {
    const int misses = trade.waiting_legs.with([&](WaitingLegsMap& all) {
      auto it = all.find(id);
      return it == all.end() ? 0 : ++it->second.misses;
    });
    if (misses < kWaitingLegMisses) {
      log(id, fmt::format("waiting for the next poll: {}", why));
      return;
    }
    log(id, fmt::format("dropped after {} polls: {}", misses, why));
    drop_waiting_legs(trade, id);
    if (tell_trader) {
      wire::emit_all(app, "criticalAlert",
                     fmt::format("{}: the further take-profit orders of entry {} were NOT placed "
                                 "on {} \xE2\x80\x94 {}",
                                 position.symbol, id, venue, why));
    }
  };
  const double half_step = spec->qty_step * spec->contract_value.value_or(1) / 2;
  bool sent = false;
  for (const auto& [id, w] : waiting) {
    const std::string venue_id = venue == "okx" ? okx_client_id(id) : id;
    const auto rests = [&](const OpenOrder& o) { return o.order_id == venue_id; };
    if (std::any_of(orders.begin(), orders.end(), rests)) continue;  // partly filled at most
    auto entry = co_await contract_order(e, http, *credentials, venue_id);
    if (!entry) {
      missed(id, fmt::format("the entry cannot be read: {}", entry.error()), true);
      continue;
    }
    if (order_still_rests(entry->status)) continue;
    if (!(entry->filled_qty > 0)) {
      log(id, "dropped: the entry ended without a fill");
      drop_waiting_legs(trade, id);
      continue;
    }
    // The read of the position may predate the fill; a position closed since needs no targets.
    const bool held = w.buy ? position.size > half_step : position.size < -half_step;
    if (!held) {
      missed(id, "the entry filled but the position read does not show it", false);
      continue;
    }
    // An entry cancelled after a part filled brings targets for that part.
    const double filled = entry->filled_qty;
    const double scale = filled >= w.entry_qty - half_step ? 1.0 : filled / w.entry_qty;
    auto legs = w.legs;
    for (std::size_t i = 1; i < legs.size(); ++i) legs[i].qty *= scale;
    // Sent before the record goes: a quit in between sends them again, and the venue refuses the
    // repeated ids, which is better than targets lost without a word.
    co_await send_further_legs(
        app, venue, http, *credentials, position.symbol, !w.buy, spec->price_tick,
        contract_further_legs(legs, spec->contract_value, spec->qty_step), id);
    drop_waiting_legs(trade, id);
    sent = true;
  }
  if (!sent) co_return std::nullopt;
  auto now_resting = co_await contract_open_orders(e, http, *credentials);
  if (!now_resting) co_return std::nullopt;
  co_return std::move(*now_resting);
}

std::vector<ContractLeg> contract_further_legs(const std::vector<TpLegInput>& legs,
                                               std::optional<double> contract_value,
                                               double qty_step) {
  std::vector<ContractLeg> out;
  double carried = 0;
  for (std::size_t i = 1; i < legs.size(); ++i) {
    double size = std::isfinite(legs[i].qty) && legs[i].qty > 0 ? legs[i].qty : 0;
    if (contract_value && *contract_value > 0) size /= *contract_value;
    const double wanted = carried + size;
    const double stepped = format_to_step(wanted, qty_step);
    if (!(stepped > 0)) {
      carried = wanted;
      continue;
    }
    out.push_back({i, legs[i].price, stepped});
    carried = std::max(0.0, wanted - stepped);
  }
  return out;
}

bool is_further_leg_id(std::string_view id) {
  if (!id.starts_with("ht")) return false;
  id.remove_prefix(2);
  if (id.starts_with("-")) id.remove_prefix(1);
  const auto tp = id.rfind("tp");
  if (tp == std::string_view::npos || tp + 2 == id.size()) return false;
  std::string_view hash = id.substr(0, tp);
  if (hash.ends_with("-")) hash.remove_suffix(1);
  if (hash.ends_with("w")) hash.remove_suffix(1);  // a set sized to the whole position
  const auto all = [](std::string_view text, auto pred) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
      return pred(static_cast<unsigned char>(c)) != 0;
    });
  };
  return all(hash, [](unsigned char c) { return std::isxdigit(c); }) &&
         all(id.substr(tp + 2), [](unsigned char c) { return std::isdigit(c); });
}

std::string okx_client_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string venue_reply_order_id(const bj::value& reply, std::string_view fallback) {
  if (const auto* result = json_member(reply, "result")) {
    if (const auto* link = json_member(*result, "orderLinkId"); link && link->is_string()) {
      return std::string(link->get_string());
    }
  }
  const auto* data = json_member(reply, "data");
  if (data != nullptr && data->is_array() && !data->get_array().empty()) {
    const auto& first = data->get_array().front();
    for (const char* key : {"clOrdId", "clientOid"}) {
      if (const auto* id = json_member(first, key); id && id->is_string()) {
        return std::string(id->get_string());
      }
    }
  }
  return std::string(fallback);
}

}  // namespace ht

namespace ht {

boost::asio::awaitable<Result<PlaceOrderResult>> place_spot_or_venue_order(AppHandle& app,
                                                                           TradeState& trade,
                                                                           EntryRequest r,
                                                                           std::string venue) {
  const auto now = now_ms(*trade.clock);
  const auto notional_price = r.price ? r.price : r.mark_price;
  if (!notional_price) {
    co_return fail(
        "cannot estimate the order notional without a price (mark_price not passed for MARKET)");
  }
  // Anything but a market order goes out as a limit at `price`: a stop entry would rest as a
  // limit at its trigger and fill at once, the opposite of what the trader asked for.
  const bool contract = venue == "okx" || venue == "bybit" || venue == "bitget";
  if (contract && !equals_ignoring_case(r.order_type, "market") &&
      !equals_ignoring_case(r.order_type, "limit")) {
    co_return fail(fmt::format(
        "a {} entry cannot be placed on {}: only MARKET and LIMIT entries are supported there",
        r.order_type, venue));
  }
  const double notional = r.qty * *notional_price;
  // A passed check stays counted in the order-rate window whatever happens after it.
  const auto refusal = trade.risk.with([&](RiskState& risk) {
    return risk_gate_check(risk, r.sl.has_value(), notional, r.current_position_usd, now);
  });
  if (refusal) co_return fail(risk_rejection_text(*refusal));

  std::vector<TpLegInput> legs;
  if (r.tps && !r.tps->empty()) {
    legs = *r.tps;
  } else if (r.tp) {
    legs.push_back({*r.tp, 0});
  }
  if (venue == "binance-spot") {
    co_return co_await place_spot_entry(app, trade, std::move(r), std::move(legs));
  }

  if (!contract) co_return fail(fmt::format("trading on {} is not implemented yet", venue));
  // Read once for the whole entry, and before any request: their demo flag picks the instrument
  // rules, and a command without keys sends nothing at all.
  auto credentials = contract_venue_credentials(trade, venue);
  if (!credentials) co_return fail(credentials.error());
  const bool demo = credentials->demo;
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto spec = co_await fetch_instrument_spec(*http, trade.origins, venue, r.symbol, demo);
  if (!spec) co_return fail(spec.error());

  double q = r.qty;
  if (spec->contract_value && *spec->contract_value > 0) q /= *spec->contract_value;
  q = format_to_step(q, spec->qty_step);
  if (!(q > 0)) {
    co_return fail(fmt::format("quantity is below the minimum lot ({}) on {}",
                               wire_number(spec->qty_step), venue));
  }
  ContractEntry e;
  e.size = q;
  if (r.price) e.price = format_to_step(*r.price, spec->price_tick);
  if (r.sl) e.stop_loss = format_to_step(*r.sl, spec->price_tick);
  if (!legs.empty()) e.take_profit = format_to_step(legs.front().price, spec->price_tick);
  const bool market = equals_ignoring_case(r.order_type, "market");
  e.id = client_order_id(r.symbol, equals_ignoring_case(r.side, "buy") ? "Buy" : "Sell",
                         market ? "Market" : "Limit", e.price, e.stop_loss, q, now);
  e.venue = std::move(venue);
  e.spec = *spec;
  e.legs = std::move(legs);
  e.request = std::move(r);
  co_return co_await place_contract_entry(app, trade, std::move(*http), std::move(*credentials),
                                          std::move(e));
}

}  // namespace ht
