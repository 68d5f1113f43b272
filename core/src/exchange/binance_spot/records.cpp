/*
 * Turns spot order and fill replies into the terminal's records. Fills are first filtered and
 * sorted by time, then walked once with a running holding and average cost, from which each sell
 * takes its entry price and profit. The walk relies on that order and on every quantity being
 * above 0.
 */
#include "exchange/binance_spot/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <string>

#include "exchange/json_fields.h"

namespace ht {
namespace {

// Anything but a JSON true reads as false, so a fill without isBuyer counts as a sell.
bool json_bool(const boost::json::value* v) {
  return v != nullptr && v->is_bool() && v->get_bool();
}

}  // namespace

OpenOrder binance_spot_open_order_row(const boost::json::value& order) {
  OpenOrder out;
  // The client order id is what the spot query and cancel calls take.
  out.order_id = json_text(json_member(order, "clientOrderId"));
  out.symbol = json_text(json_member(order, "symbol"));
  out.side = json_text(json_member(order, "side"));
  const std::string type = json_text(json_member(order, "type"));
  out.type = type == "MARKET" ? "MARKET" : "LIMIT";
  // A stop order rests at its trigger, which is the price a trader watches for it.
  out.price = json_f64(json_member(order, type.starts_with("STOP") ? "stopPrice" : "price"));
  out.qty = json_f64(json_member(order, "origQty"));
  out.filled_qty = json_f64(json_member(order, "executedQty"));
  out.status = json_text(json_member(order, "status"));
  out.created_at = json_i64(json_member(order, "time"));
  return out;
}

std::optional<SpotTradeRow> binance_spot_trade_row(std::span<const boost::json::value> rows,
                                                   std::size_t& at) {
  while (at < rows.size()) {
    // Moves on before the row is judged, so skipped rows are consumed too and the next call
    // resumes after the returned one.
    const auto& row = rows[at++];
    SpotTradeRow out;
    out.time = json_i64(json_member(row, "time"));
    out.order_id = json_i64(json_member(row, "orderId"));
    out.price = json_f64(json_member(row, "price"));
    out.qty = json_f64(json_member(row, "qty"));
    out.is_buyer = json_bool(json_member(row, "isBuyer"));
    if (out.qty > 0 && out.price > 0) return out;
  }
  return std::nullopt;
}

std::vector<SpotTradeRow> binance_spot_trade_rows(std::span<const boost::json::value> rows) {
  std::vector<SpotTradeRow> out;
  out.reserve(rows.size());
  std::size_t at = 0;
  while (auto row = binance_spot_trade_row(rows, at)) out.push_back(*row);
  // The cost walk needs the oldest fill first.
  std::stable_sort(out.begin(), out.end(),
                   [](const SpotTradeRow& a, const SpotTradeRow& b) { return a.time < b.time; });
  return out;
}

std::vector<VenueClosedTrade> binance_spot_closed_trades(std::string_view symbol,
                                                         std::span<const SpotTradeRow> rows,
                                                         std::int64_t start_ms) {
  std::vector<VenueClosedTrade> out;
  double held = 0;
  double avg = 0;
  std::int64_t opened = 0;
  for (const auto& row : rows) {
    if (row.is_buyer) {
      // Only a buy from flat sets the opening time; later buys keep it.
      if (held <= 0) opened = row.time;
      // Holding 1 at 100 and buying 1 at 200 gives an average of 150.
      avg = (row.qty * row.price + avg * held) / (held + row.qty);
      held += row.qty;
      continue;
    }
    // Sells before the start are not today's trades, but they still lower the holding.
    const double closed = std::min(row.qty, std::max(held, 0.0));
    if (row.time >= start_ms && closed > 0) {
      std::string id = fmt::format("spot-{}", row.order_id);
      // Only the latest record is compared, so another order's record in between starts a new one.
      if (!out.empty() && out.back().ext_id == id) {
        auto& last = out.back();
        // Fills of 1 at 160 and 1 at 180 give an exit of 170; against an average of 150 the profit
        // is 10 + 30 = 40.
        last.exit = (last.exit * last.qty + closed * row.price) / (last.qty + closed);
        last.qty += closed;
        last.pnl_usd += (row.price - avg) * closed;
        last.close_time = row.time;
      } else {
        VenueClosedTrade trade;
        trade.ext_id = std::move(id);
        trade.symbol = std::string(symbol);
        trade.side = "LONG";
        trade.entry = avg;
        trade.exit = row.price;
        trade.qty = closed;
        trade.pnl_usd = (row.price - avg) * closed;
        trade.open_time = opened;
        trade.close_time = row.time;
        out.push_back(std::move(trade));
      }
    }
    held = std::max(held - row.qty, 0.0);
    // Rounding can leave a crumb: 0.1 + 0.2 - 0.3 is about 5.6e-17. Left standing, it would keep
    // the old opening time for the next buy.
    if (held <= 1e-12) {
      held = 0;
      avg = 0;
    }
  }
  return out;
}

}  // namespace ht
