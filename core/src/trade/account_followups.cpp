#include "trade/account_followups.h"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>

#include "app/app_handle.h"
#include "app/diagnostic_line.h"
#include "app/runtime.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/order_params.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "trade/account_frames.h"
#include "trade/account_reconcile.h"
#include "trade/risk_file.h"
#include "trade/trade_state.h"
#include "wire/emit.h"

namespace ht {
namespace {

// The stream waits on the trade clock; waiting only registers a watcher on it.
Clock& waiting_clock(const TradeState& trade) { return const_cast<Clock&>(*trade.clock); }

struct SlPlaced {
  std::string slStatus = "placed";
  std::string symbol;
};
void write_json(json::Writer& w, const SlPlaced& s) {
  w.begin_object();
  json::field(w, "slStatus", s.slStatus);
  json::field(w, "symbol", s.symbol);
  w.end_object();
}

std::optional<std::uint64_t> created_ms(const boost::json::value& order) {
  for (const char* key : {"createTime", "bookTime"}) {
    const auto* o = order.if_object();
    if (o == nullptr) return std::nullopt;
    auto it = o->find(key);
    if (it == o->end()) continue;
    if (it->value().is_uint64()) return it->value().get_uint64();
    if (it->value().is_int64() && it->value().get_int64() >= 0) {
      return static_cast<std::uint64_t>(it->value().get_int64());
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void spawn_trade_task(AppHandle& app, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(boost::asio::make_strand(app.runtime().context()), std::move(task),
                        boost::asio::detached);
}

boost::asio::awaitable<void> place_sl_after_fill(PendingSl bracket, AppHandle& app, VenueHttp http,
                                                 VenueCredentials credentials) {
  const std::string symbol = bracket.symbol;
  auto armed = co_await binance_arm_bracket(http, credentials, symbol, bracket.entry_side,
                                            bracket.sl_price, bracket.tp_legs, bracket.price_tick,
                                            bracket.qty_step, now_ms(*http.clock));
  if (armed.stop && !*armed.stop) {
    const std::string e = armed.stop->error();
    // A stop refused while another close-position stop of its side rests leaves the position
    // covered by that one, which closes all of it: closing the position now would be wrong.
    if (armed.stop_covered) {
      diagnostic_line("[user_stream] SL placement refused (" + e +
                      "), but a close-position stop already rests on " + symbol);
    } else {
      diagnostic_line("[user_stream] SL placement failed after fill, flattening " + symbol + ": " +
                      e);
      auto flat = co_await binance_market_flatten(http, credentials, symbol);
      const std::string alert =
          flat
              ? fmt::format("SL for {} was not placed ({}) — the position was closed automatically",
                            symbol, e)
              : fmt::format(
                    "CRITICAL: SL for {} was not placed ({}) AND auto-close failed ({}) "
                    "— close it manually",
                    symbol, e, flat.error());
      wire::emit_all(app, "criticalAlert", alert);
      co_return;
    }
  }
  if (armed.stop && *armed.stop) wire::emit_all(app, "orderUpdate", SlPlaced{"placed", symbol});
  if (auto note = tp_rejection_note(symbol, armed.tp_refusals)) {
    wire::emit_all(app, "criticalAlert", *note);
  }
}

boost::asio::awaitable<void> arm_marked(std::shared_ptr<ArmingMark> mark, PendingSl bracket,
                                        AppHandle& app, VenueHttp http,
                                        VenueCredentials credentials) {
  co_await place_sl_after_fill(std::move(bracket), app, std::move(http), std::move(credentials));
  mark.reset();
}

boost::asio::awaitable<void> tilt_check_after_close(TradeState& trade, std::string symbol) {
  co_await net::sleep_for(waiting_clock(trade), std::chrono::milliseconds(1500));
  const auto amount = trade.position_amounts.with([&](auto& amounts) -> std::optional<double> {
    auto it = amounts.find(symbol);
    return it == amounts.end() ? std::nullopt : std::optional<double>(it->second);
  });
  if (!amount || *amount != 0) co_return;
  trade.risk.with([&](RiskState& risk) {
    risk_record_trade_result(risk, symbol, now_ms(*trade.clock));
    (void)save_risk_state(risk, trade.risk_path);
  });
}

boost::asio::awaitable<void> sweep_leftover_exits(TradeState& trade, std::string symbol,
                                                  VenueHttp http, VenueCredentials credentials,
                                                  std::uint64_t flat_ms) {
  co_await net::sleep_for(waiting_clock(trade), std::chrono::seconds(1));
  const bool flat = trade.position_amounts.with([&](auto& amounts) {
    auto it = amounts.find(symbol);
    return it != amounts.end() && it->second == 0;
  });
  if (!flat) co_return;
  // The stream's amounts may lag a new entry: the venue's own position decides.
  auto position = co_await binance_position(http, credentials, symbol);
  if (!position || position->size != 0) co_return;
  auto orders = co_await binance_open_algo_orders(http, credentials, symbol);
  if (!orders) co_return;
  for (const auto& order : *orders) {
    const auto* o = order.if_object();
    const auto* id = o != nullptr ? o->if_contains("clientAlgoId") : nullptr;
    if (id == nullptr || !id->is_string()) continue;
    const std::string client_id(id->get_string());
    if (client_id.starts_with("hta-")) continue;
    const auto created = created_ms(order);
    if (!created || *created > flat_ms) continue;
    auto done = co_await binance_cancel_algo_order(http, credentials, client_id);
    diagnostic_line(
        done ? fmt::format("[user_stream] {} flat — swept leftover exit {}", symbol, client_id)
             : fmt::format("[user_stream] {} flat — could not sweep {}: {}", symbol, client_id,
                           done.error()));
  }
}

boost::asio::awaitable<void> user_stream_handle_frame(std::string text, AppHandle& app,
                                                      TradeState& trade, VenueHttp http,
                                                      VenueCredentials credentials) {
  const std::uint64_t now = now_ms(*trade.clock);
  const bool testnet = credentials.rest_base.find("testnet") != std::string::npos;
  auto work = read_account_frame(text, trade, now, testnet);
  if (!work) co_return;
  for (const auto& e : work->events) (void)app.events().emit(e.name, e.payload);
  for (auto& symbol : work->sweeps) {
    spawn_trade_task(app, sweep_leftover_exits(trade, symbol, http, credentials, now));
  }
  for (auto& symbol : work->tilt_checks)
    spawn_trade_task(app, tilt_check_after_close(trade, symbol));
  for (auto& bracket : work->arm) {
    auto mark = std::make_shared<ArmingMark>(trade, bracket.symbol);
    spawn_trade_task(app, arm_marked(std::move(mark), std::move(bracket), app, http, credentials));
  }
  for (const auto& e : work->after) (void)app.events().emit(e.name, e.payload);
  for (auto& symbol : work->reconcile) {
    co_await reconcile_positions(app, trade, http, credentials, symbol);
  }
}

}  // namespace ht
