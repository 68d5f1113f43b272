#pragma once

// The terminal's own records of what the venues report: one resting order, one closed position
// and the position of one symbol. Every venue's rows are mapped into these.

#include <cstdint>
#include <string>

namespace ht {

namespace json {
class Writer;
}

struct OpenOrder {
  std::string order_id;  // the client id when the venue has a non-empty one, else its own id
  std::string symbol;    // the exchange-neutral symbol that was asked for
  std::string side;      // "BUY" or "SELL"
  std::string type;      // "MARKET" or "LIMIT"
  double price = 0;
  double qty = 0;  // base-asset units
  double filled_qty = 0;
  std::string status;  // the venue's own word
  std::int64_t created_at = 0;
};

struct VenueClosedTrade {
  std::string ext_id;  // "<venue>_<symbol>_<openTime>": the journal books a position once
  std::string symbol;
  std::string side;  // "LONG" or "SHORT": the side of the position that was closed
  double entry = 0;
  double exit = 0;
  double qty = 0;
  double pnl_usd = 0;
  std::int64_t open_time = 0;
  std::int64_t close_time = 0;
};

struct PositionUpdateFrame {
  std::string symbol;
  double size = 0;  // signed: positive long, negative short
  double entry = 0;
  double unrealized_pnl = 0;
  double liq_price = 0;
};

// One object with exactly the record's keys in declaration order: orderId, symbol, side, type,
// price, qty, filledQty, status, createdAt; extId, symbol, side, entry, exit, qty, pnlUsd,
// openTime, closeTime; symbol, size, entry, unrealizedPnl, liqPrice. A float that is not finite
// is written as null.
void write_json(json::Writer& w, const OpenOrder& order);
void write_json(json::Writer& w, const VenueClosedTrade& trade);
void write_json(json::Writer& w, const PositionUpdateFrame& frame);

}  // namespace ht
