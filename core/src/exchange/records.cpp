/*
 * Turns orders, closed trades and position updates into JSON objects, one write_json overload per
 * record, each opening and closing its own object on the caller's writer. The keys are spelled out
 * apart from the member names, so renaming a member leaves the output unchanged, and a new member
 * stays out of it until a line is added here.
 */
#include "exchange/records.h"

#include "wire/json_write.h"

namespace ht {

void write_json(json::Writer& w, const OpenOrder& order) {
  w.begin_object();
  json::field(w, "orderId", order.order_id);
  json::field(w, "symbol", order.symbol);
  json::field(w, "side", order.side);
  json::field(w, "type", order.type);
  json::field(w, "price", order.price);
  json::field(w, "qty", order.qty);
  json::field(w, "filledQty", order.filled_qty);
  json::field(w, "status", order.status);
  json::field(w, "createdAt", order.created_at);
  w.end_object();
}

void write_json(json::Writer& w, const VenueClosedTrade& trade) {
  w.begin_object();
  json::field(w, "extId", trade.ext_id);
  json::field(w, "symbol", trade.symbol);
  json::field(w, "side", trade.side);
  json::field(w, "entry", trade.entry);
  json::field(w, "exit", trade.exit);
  json::field(w, "qty", trade.qty);
  json::field(w, "pnlUsd", trade.pnl_usd);
  json::field(w, "openTime", trade.open_time);
  json::field(w, "closeTime", trade.close_time);
  w.end_object();
}

void write_json(json::Writer& w, const PositionUpdateFrame& frame) {
  w.begin_object();
  json::field(w, "symbol", frame.symbol);
  // The object has no side key, so the sign of size is what tells a long from a short.
  json::field(w, "size", frame.size);
  json::field(w, "entry", frame.entry);
  json::field(w, "unrealizedPnl", frame.unrealized_pnl);
  json::field(w, "liqPrice", frame.liq_price);
  w.end_object();
}

}  // namespace ht
