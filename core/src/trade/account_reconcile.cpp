/*
 * Brings the program's picture of the Binance account in line with the venue's own answers:
 * balance, positions, open orders, the day's realized loss, the brackets still waiting for their
 * entry and positions that have no stop. Each pass asks over signed REST requests, reads the JSON
 * rows with small tolerant readers, then either shows a frame to the windows or changes the shared
 * TradeState that the stream's frames change too. Brackets whose entry proves filled end in
 * place_sl_after_fill. Since other tasks run during every co_await, ask numbers, bracket revisions
 * and arming marks tie an answer to the state it was asked for.
 */
#include "trade/account_reconcile.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <set>

#include "app/app_handle.h"
#include "app/diagnostic_line.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/order_params.h"
#include "net/coroutine_warnings.h"
#include "trade/account_followups.h"
#include "trade/account_frames.h"
#include "trade/attempt_clock.h"
#include "trade/bare_positions.h"
#include "trade/risk_file.h"
#include "trade/trade_state.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

// Null both when `v` is no object and when the key is missing, so the readers below need one check
// for either case. The pointer leads into `v` and holds only while `v` lives unchanged.
const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o != nullptr ? o->if_contains(key) : nullptr;
}

// A number or a JSON null under the key counts as missing, just like no key at all.
std::optional<std::string> string_member(const bj::value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string(m->get_string());
}

// "orderType" when present (it must then be a string), else "type".
std::optional<std::string> order_type(const bj::value& v) {
  if (const auto* m = member(v, "orderType")) {
    return m->is_string() ? std::optional<std::string>(m->get_string()) : std::nullopt;
  }
  return string_member(v, "type");
}

double quantity(const bj::value& v) {
  // The first name that reads as a number wins, even with the value 0: a totalQty of "0" ends the
  // search and origQty is not asked.
  for (const char* key : {"totalQty", "origQty", "quantity"}) {
    if (auto q = number_rule(member(v, key))) return *q;
  }
  return 0;
}

// A JSON integer without sign or fraction, else 0.
std::uint64_t time_member(const bj::value* m) {
  if (m == nullptr) return 0;
  if (m->is_uint64()) return m->get_uint64();
  // Boost.JSON parses an ordinary positive integer as int64 and uses uint64 only beyond that
  // range, so both kinds must be read. A negative value gives 0 here, where a bare cast would turn
  // it into a huge time.
  if (m->is_int64() && m->get_int64() >= 0) return static_cast<std::uint64_t>(m->get_int64());
  return 0;
}

// One missing member of the four gives no row at all, while an unreadable quantity only leaves a 0
// in it.
std::optional<AlgoOrderRow> algo_row(const bj::value& order) {
  auto id = string_member(order, "clientAlgoId");
  auto type = order_type(order);
  auto side = string_member(order, "side");
  auto trigger = number_rule(member(order, "triggerPrice"));
  if (!id || !type || !side || !trigger) return std::nullopt;
  return AlgoOrderRow{*id, *type, *side, *trigger, quantity(order)};
}

// Serialized as a JSON string, so that quotes and line breaks in the error stay escaped and the
// diagnostic stays on one line.
std::string outcome(const Result<bj::value>& r) {
  return r ? "None" : "Some(" + bj::serialize(bj::value(r.error())) + ")";
}

// The kind of account follows from the REST base alone: the word anywhere in that address makes it
// a test account, which keeps the risk record untouched.
bool testnet(const VenueCredentials& credentials) {
  return credentials.rest_base.find("testnet") != std::string::npos;
}

// What a look-up of a waiting bracket's entry says: wait for the fill, arm it, or drop it.
enum class Verdict { wait, arm, drop };

// A stop entry is only kept or dropped here, never armed: one that has gone off stays pending
// until its position shows. For a plain order the filled quantity is asked before the status, so
// one cancelled with an executedQty of 0.3 is armed for that part and not dropped.
Verdict entry_verdict(const bj::value& order, bool stop_entry) {
  if (stop_entry) {
    const auto status = string_member(order, "algoStatus").value_or("");
    return binance_algo_live_or_filled(status) ? Verdict::wait : Verdict::drop;
  }
  if (binance_amount(order, "executedQty").value_or(0) > 0) return Verdict::arm;
  const auto status = string_member(order, "status").value_or("");
  return status == "CANCELED" || status == "EXPIRED" || status == "REJECTED" ? Verdict::drop
                                                                             : Verdict::wait;
}

// The venue's flag may come as a JSON true or as the text "true"; a missing member or another
// value means false.
bool flag_member(const bj::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m != nullptr &&
         ((m->is_bool() && m->get_bool()) || (m->is_string() && m->get_string() == "true"));
}

// A bracket waits for a position of this symbol and side, or its protection is being placed.
bool covered_by_bracket(TradeState& trade, const std::string& symbol, const std::string& side) {
  // While its protection is being placed, a bracket has already left the pending map, and only
  // this mark tells that the symbol is cared for. Marks are kept per symbol, so they cover both
  // sides.
  const bool arming = trade.arming.with(
      [&](const std::map<std::string, int>& marks) { return marks.contains(symbol); });
  if (arming) return true;
  return trade.pending.with([&](const PendingMap& pending) {
    for (const auto& [id, bracket] : pending) {
      // A bracket with take-profit legs alone does not count, since it will never bring a stop
      // loss.
      if (bracket.symbol == symbol && bracket.entry_side == side && bracket.sl_price) return true;
    }
    return false;
  });
}

}  // namespace

// Protects an entry whose fill was found by asking and not by a stream frame, so the protection
// may rest already or the position may be closed again. Only a clear answer of that kind ends it
// early; when a look-up fails it goes on to place, so an unanswered question does not leave the
// fill bare.
boost::asio::awaitable<void> arm_missed_fill(PendingSl bracket, AppHandle& app, VenueHttp http,
                                             VenueCredentials credentials) {
  auto open = co_await binance_open_algo_orders(http, credentials, bracket.symbol);
  if (open) {
    const std::string side = closing_side(bracket.entry_side);
    // With a stop price, a resting stop on the closing side settles the matter: for a BUY entry, a
    // SELL stop that can only close. Without one, a resting order of a TAKE_PROFIT type on that
    // side does.
    const bool rests = bracket.sl_price
                           ? protective_stop_rests(*open, side)
                           : std::any_of(open->begin(), open->end(), [&](auto& o) {
                               return order_type(o).value_or("").starts_with("TAKE_PROFIT") &&
                                      string_member(o, "side").value_or("") == side;
                             });
    if (rests) co_return;
  }
  auto position = co_await binance_position(http, credentials, bracket.symbol);
  // Nothing is left to protect, so the bracket is let go. It has already left the pending map by
  // now.
  if (position && position->size == 0) co_return;
  co_await place_sl_after_fill(std::move(bracket), app, http, credentials);
}

bool protective_stop_rests(std::span<const bj::value> rows, std::string_view closing_side) {
  for (const auto& row : rows) {
    const auto type = order_type(row).value_or("");
    if (type != "STOP_MARKET" && type != "STOP") continue;
    if (string_member(row, "side").value_or("") != closing_side) continue;
    // Type and side alone do not make an exit: a SELL stop without either flag may be an entry
    // that opens a short.
    if (flag_member(row, "closePosition") || flag_member(row, "reduceOnly")) return true;
  }
  return false;
}

// Takes a JSON number of any kind, or a string that is a number to its very end: "12.5" gives
// 12.5, while "12.5x" and an empty string give none. from_chars reads the point as decimal
// whatever the locale.
std::optional<double> number_rule(const bj::value* m) {
  if (m == nullptr) return std::nullopt;
  if (m->is_double()) return m->get_double();
  if (m->is_int64()) return static_cast<double>(m->get_int64());
  if (m->is_uint64()) return static_cast<double>(m->get_uint64());
  if (!m->is_string()) return std::nullopt;
  const auto& s = m->get_string();
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<AlgoOrderRow> algo_orders_payload(std::span<const bj::value> orders) {
  std::vector<AlgoOrderRow> rows;
  for (const auto& order : orders) {
    if (auto row = algo_row(order)) rows.push_back(std::move(*row));
  }
  return rows;
}

// Puts plain and conditional orders into one list, told apart by "limit" and "algo". The two
// inputs are read independently: one of an unexpected shape adds no rows and does not hold back
// the other, and a row without its symbol, id, type or side is passed over.
std::vector<SnapshotRow> open_orders_rows(const bj::value& orders, const bj::value& algo_orders) {
  std::vector<SnapshotRow> rows;
  if (orders.is_array()) {
    for (const auto& o : orders.get_array()) {
      auto symbol = string_member(o, "symbol");
      auto id = string_member(o, "clientOrderId");
      auto type = string_member(o, "type");
      auto side = string_member(o, "side");
      if (!symbol || !id || !type || !side) continue;
      rows.push_back(
          {"limit", *symbol, *id, *type, *side, number_rule(member(o, "price")).value_or(0),
           number_rule(member(o, "origQty")).value_or(0),
           number_rule(member(o, "executedQty")).value_or(0), time_member(member(o, "time"))});
    }
  }
  const bj::value* list = &algo_orders;
  // The conditional orders may be a bare array or an object that holds the array under "orders".
  if (!list->is_array()) list = member(algo_orders, "orders");
  if (list != nullptr && list->is_array()) {
    for (const auto& o : list->get_array()) {
      auto symbol = string_member(o, "symbol");
      auto row = algo_row(o);
      if (!symbol || !row) continue;
      // bookTime steps in only when the createTime key is absent; a createTime that is present but
      // unreadable gives 0.
      const bj::value* created = member(o, "createTime");
      rows.push_back({"algo", *symbol, row->client_algo_id, row->order_type, row->side,
                      row->trigger_price, row->qty, 0,
                      time_member(created != nullptr ? created : member(o, "bookTime"))});
    }
  }
  return rows;
}

boost::asio::awaitable<void> reconcile_balance(AppHandle& app, VenueHttp http,
                                               VenueCredentials credentials) {
  auto balance = co_await binance_balance(std::move(http), std::move(credentials));
  // On a failed request nothing is emitted, so that an error is not shown as a balance of zero.
  if (balance) wire::emit_all(app, "balanceUpdate", BalanceUpdate{*balance});
}

namespace {

// The venue's answers to asks for one picture of a symbol (its position, its conditional orders)
// come back in any order when several tasks ask at once: the stream's passes and every
// `watch_position`. Each ask takes the picture's next number; an answer is shown only while its
// ask is still the latest, so an older picture never replaces a newer one.
std::uint64_t take_ask(TradeState& trade, const std::string& picture) {
  return trade.snapshot_asks.with([&](auto& asks) { return ++asks[picture]; });
}

// Shows an answer when its ask is the picture's latest. Shown under the lock, so that a later
// ask's answer cannot be shown between the look and the showing.
template <class Show>
void show_if_latest(TradeState& trade, const std::string& picture, std::uint64_t ask, Show&& show) {
  // With asks 7 and 8 both under way, the answer to 7 is discarded whether it arrives first or
  // last. Should 8 then fail, nothing is shown until a later ask succeeds.
  trade.snapshot_asks.with([&](auto& asks) {
    if (asks[picture] == ask) show();
  });
}

}  // namespace

boost::asio::awaitable<void> reconcile_positions(AppHandle& app, TradeState& trade, VenueHttp http,
                                                 VenueCredentials credentials, std::string symbol) {
  const std::string picture = "position:" + symbol;
  // Taken before the request goes out; a number taken after the reply would follow the order of
  // the answers and not that of the asks.
  const std::uint64_t ask = take_ask(trade, picture);
  BinanceParams params{{"symbol", symbol}};
  auto rows = co_await binance_signed_request(http, credentials, "GET", "/fapi/v2/positionRisk",
                                              std::move(params));
  if (!rows || !rows->is_array()) co_return;
  const auto& array = rows->get_array();
  const PositionUpdateFrame frame =
      fold_binance_position(std::span<const bj::value>(array.data(), array.size()), symbol);
  // A remainder this small is rounding noise and counts as flat. The sign of the size gives the
  // side whose entry opened the position. A flat symbol skips the stop entries but still has its
  // frame shown.
  if (std::abs(frame.size) > 1e-12) {
    const std::string side = frame.size > 0 ? "BUY" : "SELL";
    // Only the ids leave the lock, which cannot be held across the requests below. An entry still
    // in flight is left out, because its order path settles it from the reply.
    const auto waiting = trade.pending.with([&](const PendingMap& p) {
      std::vector<std::string> ids;
      for (const auto& [id, b] : p) {
        if (id.starts_with("hta-") && !b.in_flight && b.symbol == symbol && b.entry_side == side) {
          ids.push_back(id);
        }
      }
      return ids;
    });
    // A stop entry counts as gone off when the venue said so, or when it is no longer resting and
    // the venue reports it triggered. One cancelled while nobody watched never went off: its
    // bracket goes without being armed for some other position of its side.
    std::set<std::string> went_off;
    std::vector<std::string> ended;
    if (!waiting.empty()) {
      // One list request spares a look-up for each id that still rests. If it fails, no id is
      // judged here, and only entries the stream has marked as triggered can be taken below.
      auto open = co_await binance_open_algo_orders(http, credentials, symbol);
      std::set<std::string> resting;
      if (open) {
        for (const auto& o : *open) {
          if (auto id = string_member(o, "clientAlgoId")) resting.insert(*id);
        }
      }
      for (const auto& id : waiting) {
        if (!open || resting.contains(id)) continue;
        auto order = co_await binance_query_algo_order(http, credentials, id);
        // The outer test is a failed request, the inner one an id the venue does not know. Neither
        // proves that the entry ended, so the bracket stays pending.
        if (!order || !*order) continue;
        const auto status = string_member(**order, "algoStatus").value_or("");
        if (stop_entry_triggered(status)) {
          went_off.insert(id);
        } else if (status == "CANCELED" || status == "EXPIRED" || status == "REJECTED") {
          ended.push_back(id);
        }
      }
    }
    if (!ended.empty()) {
      trade.pending.with([&](PendingMap& p) {
        for (const auto& id : ended) p.erase(id);
      });
      trade.triggered_stop_entries.with([&](auto& ids) {
        for (const auto& id : ended) ids.erase(id);
      });
    }
    // Set before the bracket leaves the pending map and held until its protection is placed, so
    // that the check for bare positions does not take this symbol for an unprotected one in
    // between.
    ArmingMark arming(trade, symbol);
    auto bracket = take_triggered_stop_entry(
        trade, symbol, side, [&](const std::string& id) { return went_off.contains(id); });
    // One save covers both the ended entries removed above and the bracket just taken.
    save_pending_brackets(trade);
    if (bracket) co_await place_sl_after_fill(std::move(*bracket), app, http, credentials);
  }
  // Shown after any placement has finished, with the size read at the beginning. If a newer ask
  // was made during those waits, this older size is not shown.
  show_if_latest(trade, picture, ask, [&] { wire::emit_all(app, "positionUpdate", frame); });
}

boost::asio::awaitable<void> reconcile_algo_orders(AppHandle& app, TradeState& trade,
                                                   VenueHttp http, VenueCredentials credentials,
                                                   std::string symbol) {
  const std::string picture = "algo:" + symbol;
  const std::uint64_t ask = take_ask(trade, picture);
  auto orders = co_await binance_open_algo_orders(std::move(http), std::move(credentials), symbol);
  // An error must not pass for an empty list, which would wipe the symbol's conditional orders
  // from the windows.
  if (!orders) {
    diagnostic_line("[user_stream] algo-order reconcile failed: " + orders.error());
    co_return;
  }
  show_if_latest(trade, picture, ask, [&] {
    wire::emit_all(app, "algoOrdersUpdate",
                   AlgoOrdersUpdateFrame{symbol, algo_orders_payload(*orders)});
  });
}

boost::asio::awaitable<void> reconcile_open_orders(AppHandle& app, VenueHttp http,
                                                   VenueCredentials credentials) {
  auto orders =
      co_await binance_signed_request(http, credentials, "GET", "/fapi/v1/openOrders", {});
  auto algo =
      co_await binance_signed_request(http, credentials, "GET", "/fapi/v1/openAlgoOrders", {});
  // Both answers are needed, because the snapshot goes out as one list: sent with half of it
  // missing, the orders of the other kind would look gone.
  if (!orders || !algo) {
    diagnostic_line("[user_stream] open-orders reconcile failed: " + outcome(orders) + " / " +
                    outcome(algo));
    co_return;
  }
  wire::emit_all(app, "openOrdersSnapshot", open_orders_rows(*orders, *algo));
}

boost::asio::awaitable<void> reconcile_realized_loss(TradeState& trade, VenueHttp http,
                                                     VenueCredentials credentials) {
  if (testnet(credentials)) co_return;
  const std::uint64_t now = now_ms(*trade.clock);
  // Midnight UTC, since epoch milliseconds count from one: 1,700,000,000,000 leaves a remainder of
  // 80,000,000, so the day starts at 1,699,920,000,000.
  const std::uint64_t day_start = now - now % 86'400'000;
  BinanceParams params{
      {"incomeType", "REALIZED_PNL"}, {"startTime", std::to_string(day_start)}, {"limit", "1000"}};
  auto rows = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                              "/fapi/v1/income", std::move(params));
  if (!rows || !rows->is_array()) {
    diagnostic_line("[user_stream] realized-loss reconcile failed: " +
                    (rows ? std::string("unexpected income response shape") : rows.error()));
    co_return;
  }
  double loss = 0;
  for (const auto& row : rows->get_array()) {
    // Only losing rows add up and profits do not offset them: incomes of -5, 3 and -2 give a loss
    // of 7.
    if (auto income = binance_amount(row, "income"); income && *income < 0) loss -= *income;
  }
  // Changed and saved under one hold of the lock, as the order frames do it, so that the file is
  // not written with an older record after a newer one.
  trade.risk.with([&](RiskState& risk) {
    risk_set_realized_loss(risk, loss, now);
    (void)save_risk_state(risk, trade.risk_path);
  });
}

boost::asio::awaitable<void> reconcile_plain_brackets(AppHandle& app, TradeState& trade,
                                                      VenueHttp http,
                                                      VenueCredentials credentials) {
  // A copy, since each bracket may cost several requests. Nothing is written back from it: each
  // change finds the bracket again by id and compares its revision.
  const PendingMap waiting = trade.pending.copy();
  // The least the venue's clock can be ahead of ours, read once when needed.
  std::optional<std::int64_t> offset;
  for (const auto& [id, bracket] : waiting) {
    if (bracket.in_flight) continue;  // its order path settles it from the reply
    const bool stop_entry = id.starts_with("hta-");
    if (stop_entry && !bracket.unconfirmed) continue;  // the position reconcile's
    // "hta-" does not begin with "ht-", so the two kinds cannot be mistaken for each other; ids
    // with neither prefix are left alone.
    if (!stop_entry && !id.starts_with("ht-")) continue;
    // A success that holds no order, there only to be assigned in one of the two branches below.
    Result<std::optional<bj::value>> order{std::optional<bj::value>{}};
    // Two statements: GCC 12 mishandles co_await in both arms of a conditional expression.
    if (stop_entry) {
      order = co_await binance_query_algo_order(http, credentials, id);
    } else {
      order = co_await binance_query_order(http, credentials, bracket.symbol, id);
    }
    if (!order) continue;  // unreachable now: asked again at the next pass
    // This verdict stands when the venue answered and has no order of that id: no fill can come
    // for the bracket any more.
    Verdict verdict = Verdict::drop;
    std::string seen = "the venue does not know it";
    if (*order) {
      const auto& found = **order;
      bool ours = true;
      const auto created = time_member(member(found, stop_entry ? "createTime" : "time"));
      seen = fmt::format("{} created {}",
                         string_member(found, stop_entry ? "algoStatus" : "status").value_or("?"),
                         created);
      // It is not known whether the send arrived, and an earlier order may have carried the same
      // id. The order found is this bracket's only if it was created no earlier than the attempt.
      if (bracket.unconfirmed) {
        if (!offset) {
          offset =
              co_await least_binance_clock_offset(http, credentials.rest_base, "/fapi/v1/order");
        }
        // Moves our send time onto the venue's clock, signed because the offset may be negative:
        // sent at 10,000 with an offset of -300 gives 9,700, so an order created at 9,750 is ours
        // and one from 9,600 is not.
        const std::int64_t attempt = static_cast<std::int64_t>(bracket.sent_ms) + *offset;
        ours = created > 0 && static_cast<std::int64_t>(created) >= attempt;
        seen += fmt::format(", attempt {} (sent {} {:+} ms)", attempt, bracket.sent_ms, *offset);
      }
      verdict = ours ? entry_verdict(found, stop_entry) : Verdict::drop;
    }
    // Each decision that changes the file is told, so that a bracket gone missing can be followed
    // from its entry's send to the start that settled it.
    if (bracket.unconfirmed || verdict != Verdict::wait) {
      // Indexed by the value of Verdict, so the words must keep the order of its enumerators.
      constexpr const char* kVerdicts[] = {"kept", "armed", "dropped"};
      diagnostic_line(fmt::format("[user_stream] bracket {} {}: {}", id,
                                  kVerdicts[static_cast<int>(verdict)], seen));
    }
    if (verdict == Verdict::wait) {
      // The order waits: its venue id goes with the bracket, so that only its own stream events
      // take it (see PendingSl::order_id).
      const std::uint64_t order_id =
          time_member(member(**order, stop_entry ? "algoId" : "orderId"));
      // A confirmed bracket has only its venue id left to learn; when that is known already, or
      // the answer lacks it, there is nothing to write.
      if (!bracket.unconfirmed && (bracket.order_id != 0 || order_id == 0)) continue;
      trade.pending.with([&](PendingMap& p) {
        auto it = p.find(id);
        // Gone, being sent again or changed during the request: the answer then speaks of an
        // earlier state and must not be written over the present one.
        if (it == p.end() || it->second.in_flight || it->second.revision != bracket.revision) {
          return;
        }
        // Confirmed from here on: later passes skip the send-time check, and a stop entry passes
        // to the position reconcile.
        it->second.unconfirmed = false;
        it->second.sent_ms = 0;
        it->second.order_id = order_id;
      });
      // A kept stop entry that no longer rests as NEW has moved on. The mark is what
      // take_triggered_stop_entry looks for when the position or the fill appears.
      if (stop_entry && string_member(**order, "algoStatus").value_or("") != "NEW") {
        trade.triggered_stop_entries.with([&](auto& ids) { ids.insert(id); });
      }
      save_pending_brackets(trade);
      continue;
    }
    ArmingMark arming(trade, bracket.symbol);
    // Taken under the pending lock: a fill frame or the order path may have taken it meanwhile, or
    // a later entry of the same id, which the look-up did not see, may hold the id now.
    auto taken = trade.pending.with([&](PendingMap& p) -> std::optional<PendingSl> {
      auto it = p.find(id);
      if (it == p.end() || it->second.in_flight || it->second.revision != bracket.revision) {
        return std::nullopt;
      }
      PendingSl b = std::move(it->second);
      p.erase(it);
      return b;
    });
    if (!taken) continue;
    if (verdict == Verdict::drop) {
      save_pending_brackets(trade);
      continue;
    }
    co_await arm_missed_fill(std::move(*taken), app, http, credentials);
    // Written only after the placement: unless another save comes in between, the file still lists
    // the bracket meanwhile, and a restart would look its entry up again.
    save_pending_brackets(trade);
  }
}

// Raises an alert for each open position that has neither a resting stop nor a bracket on its way,
// and remembers it by key so that the next passes do not repeat it.
boost::asio::awaitable<void> reconcile_bare_positions(AppHandle& app, TradeState& trade,
                                                      VenueHttp http,
                                                      VenueCredentials credentials) {
  auto rows = co_await binance_signed_request(http, credentials, "GET", "/fapi/v2/positionRisk",
                                              BinanceParams{});
  if (!rows || !rows->is_array()) co_return;
  std::map<std::string, std::vector<bj::value>> by_symbol;
  for (const auto& row : rows->get_array()) {
    // A symbol may come in several rows, one per side in hedge mode, and they are folded into one
    // frame.
    if (auto symbol = string_member(row, "symbol")) by_symbol[*symbol].push_back(row);
  }
  std::set<std::string> open_keys;
  for (const auto& [symbol, symbol_rows] : by_symbol) {
    const auto frame = fold_binance_position(symbol_rows, symbol);
    if (std::abs(frame.size) <= 1e-12) continue;
    const std::string side = frame.size > 0 ? "BUY" : "SELL";
    // The side is part of the key, so a position that turns from long to short counts as a new one
    // and can be told anew.
    const std::string key = "binance:" + symbol + ":" + side;
    open_keys.insert(key);
    // Asked twice before anything is said: a fill being protected right now has its stop
    // placed within that round trip.
    bool bare = true;
    for (int look = 0; look < 2 && bare; ++look) {
      bare = !covered_by_bracket(trade, symbol, side);
      if (!bare) break;
      // The local check came first as it costs no request. It is repeated after the answer,
      // because a bracket may have been added or begun arming during the wait.
      auto open = co_await binance_open_algo_orders(http, credentials, symbol);
      // Leaving altogether also skips the clean-up at the end, which would otherwise work with a
      // half-filled `open_keys` and forget positions not yet reached.
      if (!open) co_return;  // cannot tell now: the next pass asks again
      bare = !protective_stop_rests(*open, closing_side(side)) &&
             !covered_by_bracket(trade, symbol, side);
    }
    if (!bare) {
      // Forgotten once protected, so that losing the stop later raises the alert again.
      forget_bare(trade, key);
      continue;
    }
    if (!first_seen_bare(trade, key)) continue;
    diagnostic_line(
        fmt::format("[user_stream] {} position {} has no stop-loss and no waiting bracket", symbol,
                    frame.size));
    wire::emit_all(app, "criticalAlert", bare_position_alert(symbol, frame.size));
  }
  // Closed positions are forgotten; those of the other venues are their poll's to forget.
  trade.bare_alerted.with([&](std::set<std::string>& alerted) {
    std::erase_if(alerted, [&](const std::string& key) {
      return key.starts_with("binance:") && !open_keys.contains(key);
    });
  });
}

boost::asio::awaitable<void> reconcile_task(AppHandle& app, TradeState& trade, VenueHttp http,
                                            VenueCredentials credentials, std::string symbol) {
  // Positions go first: a stop loss placed on the way then already rests when the conditional
  // orders are listed.
  co_await reconcile_positions(app, trade, http, credentials, symbol);
  co_await reconcile_algo_orders(app, trade, std::move(http), std::move(credentials),
                                 std::move(symbol));
}

}  // namespace ht
