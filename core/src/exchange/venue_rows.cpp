/*
 * Maps venue rows to orders, closed trades and positions through shared routines. The order and
 * closed-trade functions pass a constant table of their venue's member names and marker words to
 * order_row or closed_row, while the position functions give fold a small reader that turns a row
 * into a PositionRow. OKX sizes are multiplied by the contract value to give base units, whereas
 * prices and profits are taken as the venue sends them. No state is kept between calls.
 */
#include "exchange/venue_rows.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <cmath>

#include "exchange/json_fields.h"

namespace ht {
namespace {

// The names of one venue's members in its order rows.
struct OrderNames {
  // The venue tables fill these by position, so reordering the members would silently swap JSON
  // keys. buy_word and market_word are values to match and default_status is a value to output;
  // the rest are keys.
  std::string_view client_id, own_id, side, buy_word, type, market_word, price, qty, filled, status,
      default_status, created;
};

OpenOrder order_row(const boost::json::value& row, std::string_view symbol, double factor,
                    const OrderNames& n) {
  const auto field = [&row](std::string_view key) { return json_member(row, key); };
  OpenOrder out;
  // The client id counts only when it has a character; the venue's own id even when empty.
  const auto* client = field(n.client_id);
  const auto* own = field(n.own_id);
  if (client != nullptr && client->is_string() && !client->get_string().empty()) {
    out.order_id = json_text(client);
  } else {
    out.order_id = json_text(own);
  }
  out.symbol = std::string(symbol);
  // The match is exact and case-sensitive, which is why each table carries its venue's spelling
  // (Buy or buy). Any other text gives SELL, and likewise LIMIT for the type.
  out.side = json_text(field(n.side)) == n.buy_word ? "BUY" : "SELL";
  out.type = json_text(field(n.type)) == n.market_word ? "MARKET" : "LIMIT";
  out.price = json_text_f64(field(n.price));
  // With a contract value of 0.01, an OKX sz of 5 becomes 0.05 base units.
  out.qty = json_text_f64(field(n.qty)) * factor;
  out.filled_qty = json_text_f64(field(n.filled)) * factor;
  const auto* status = field(n.status);
  // The default stands in only for a missing or non-string status; an empty string stays empty.
  out.status =
      status != nullptr && status->is_string() ? json_text(status) : std::string(n.default_status);
  out.created_at = json_text_i64(field(n.created));
  return out;
}

// Filled by position, as OrderNames is. venue becomes the prefix of the record's id and short_word
// is the value that marks a short; the rest are keys.
struct ClosedNames {
  std::string_view venue, open_time, close_time, side, short_word, entry, exit, qty, pnl;
};

VenueClosedTrade closed_row(const boost::json::value& row, std::string symbol, double factor,
                            const ClosedNames& n) {
  const auto field = [&row](std::string_view key) { return json_member(row, key); };
  VenueClosedTrade out;
  out.symbol = std::move(symbol);
  out.open_time = json_text_i64(field(n.open_time));
  out.close_time = json_text_i64(field(n.close_time));
  // The id is built from the converted symbol and the opening time, so both must be set before it:
  // an OKX row for BTC-USDT-SWAP with cTime 1000 gives okx_BTCUSDT_1000.
  out.ext_id = fmt::format("{}_{}_{}", n.venue, out.symbol, out.open_time);
  out.side = json_text(field(n.side)) == n.short_word ? "SHORT" : "LONG";
  out.entry = json_text_f64(field(n.entry));
  out.exit = json_text_f64(field(n.exit));
  out.qty = json_text_f64(field(n.qty)) * factor;
  out.pnl_usd = json_text_f64(field(n.pnl));
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// matched again. The pattern must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What a venue's reader hands to fold, with the size already in base units and carrying the sign
// it is added with.
struct PositionRow {
  double size = 0;
  double upl = 0;
  double entry = 0;
  double liq = 0;
};

// A long of 2 at 100 and a short of 3 at 110 give a size of -1 with entry 110: the sizes net out,
// but the prices come from one row and are not averaged.
template <class Read>
PositionUpdateFrame fold(std::span<const boost::json::value> rows, std::string_view symbol,
                         Read read) {
  PositionUpdateFrame out;
  out.symbol = std::string(symbol);
  double largest = 0;
  for (const auto& row : rows) {
    const PositionRow r = read(row);
    out.size += r.size;
    out.unrealized_pnl += r.upl;
    // Strictly greater: an empty row never sets the prices, and the first of equals wins.
    if (std::abs(r.size) > largest) {
      largest = std::abs(r.size);
      out.entry = r.entry;
      out.liq_price = r.liq;
    }
  }
  return out;
}

}  // namespace

OpenOrder okx_order_row(const boost::json::value& row, std::string_view symbol,
                        double contract_value) {
  static constexpr OrderNames names{"clOrdId", "ordId", "side",      "buy",   "ordType", "market",
                                    "px",      "sz",    "accFillSz", "state", "live",    "cTime"};
  return order_row(row, symbol, contract_value, names);
}

OpenOrder bybit_order_row(const boost::json::value& row, std::string_view symbol) {
  static constexpr OrderNames names{"orderLinkId", "orderId",     "side",  "Buy",
                                    "orderType",   "Market",      "price", "qty",
                                    "cumExecQty",  "orderStatus", "NEW",   "createdTime"};
  return order_row(row, symbol, 1, names);
}

OpenOrder bitget_order_row(const boost::json::value& row, std::string_view symbol) {
  static constexpr OrderNames names{"clientOid",  "orderId", "side",  "buy",
                                    "orderType",  "market",  "price", "size",
                                    "baseVolume", "status",  "live",  "cTime"};
  return order_row(row, symbol, 1, names);
}

VenueClosedTrade okx_closed_row(const boost::json::value& row, double contract_value) {
  static constexpr ClosedNames names{"okx",        "cTime",         "uTime",
                                     "direction",  "short",         "openAvgPx",
                                     "closeAvgPx", "closeTotalPos", "realizedPnl"};
  // BTC-USDT-SWAP becomes BTCUSDT; an instrument without that suffix keeps its name.
  auto symbol = replace_all(json_text(json_member(row, "instId")), "-USDT-SWAP", "USDT");
  return closed_row(row, std::move(symbol), contract_value, names);
}

VenueClosedTrade bybit_closed_row(const boost::json::value& row) {
  // Bybit's closed-P&L row names the side of the closing order: "Buy" closed a short.
  static constexpr ClosedNames names{"bybit",        "createdTime", "updatedTime",
                                     "side",         "Buy",         "avgEntryPrice",
                                     "avgExitPrice", "qty",         "closedPnl"};
  return closed_row(row, json_text(json_member(row, "symbol")), 1, names);
}

VenueClosedTrade bitget_closed_row(const boost::json::value& row, bool demo) {
  // Bitget writes these two times in lower case, unlike its order rows.
  static constexpr ClosedNames names{"bitget",        "ctime",         "utime",
                                     "holdSide",      "short",         "openAvgPrice",
                                     "closeAvgPrice", "closeTotalPos", "netProfit"};
  auto symbol = json_text(json_member(row, "symbol"));
  // SBTCSUSDT first loses its leading S, giving BTCSUSDT, and then SUSDT becomes USDT, giving
  // BTCUSDT.
  if (demo && !symbol.empty() && symbol.front() == 'S') {
    symbol = replace_all(symbol.substr(1), "SUSDT", "USDT");
  }
  return closed_row(row, std::move(symbol), 1, names);
}

PositionUpdateFrame fold_okx_positions(std::span<const boost::json::value> rows,
                                       std::string_view symbol, double contract_value) {
  return fold(rows, symbol, [contract_value](const boost::json::value& row) {
    const auto field = [&row](std::string_view key) {
      return json_text_f64(json_member(row, key));
    };
    // Only pos is counted in contracts, so the profit and the prices stay unscaled.
    return PositionRow{field("pos") * contract_value, field("upl"), field("avgPx"), field("liqPx")};
  });
}

PositionUpdateFrame fold_bybit_positions(std::span<const boost::json::value> rows,
                                         std::string_view symbol) {
  return fold(rows, symbol, [](const boost::json::value& row) {
    const auto field = [&row](std::string_view key) {
      return json_text_f64(json_member(row, key));
    };
    // The size is negated for Sell so that opposite rows offset each other in the sum. Any other
    // side, an empty one included, counts as positive.
    const bool sell = json_text(json_member(row, "side")) == "Sell";
    return PositionRow{sell ? -field("size") : field("size"), field("unrealisedPnl"),
                       field("avgPrice"), field("liqPrice")};
  });
}

PositionUpdateFrame fold_bitget_positions(std::span<const boost::json::value> rows,
                                          std::string_view symbol) {
  return fold(rows, symbol, [](const boost::json::value& row) {
    const auto field = [&row](std::string_view key) {
      return json_text_f64(json_member(row, key));
    };
    // total gets its sign from holdSide, as Bybit's size does from side.
    const bool short_side = json_text(json_member(row, "holdSide")) == "short";
    return PositionRow{short_side ? -field("total") : field("total"), field("unrealizedPL"),
                       field("openPriceAvg"), field("liquidationPrice")};
  });
}

}  // namespace ht
