#pragma once

// The rows of OKX, Bybit and Bitget mapped into the terminal's records. Pure functions of one row
// (plus the requested symbol, OKX's contract value or Bitget's demo flag): they never fail, every
// missing or malformed member takes its default, and every row yields exactly one record.

#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "exchange/records.h"

namespace boost::json {
class value;
}

namespace ht {

// `contract_value` turns OKX contracts into base units: the instrument's ctVal, or 1 without one.
OpenOrder okx_order_row(const boost::json::value& row, std::string_view symbol,
                        double contract_value);
OpenOrder bybit_order_row(const boost::json::value& row, std::string_view symbol);
OpenOrder bitget_order_row(const boost::json::value& row, std::string_view symbol);

VenueClosedTrade okx_closed_row(const boost::json::value& row, double contract_value);
VenueClosedTrade bybit_closed_row(const boost::json::value& row);
// On a demo account Bitget names symbols "S" + base + "SUSDT"; the record gets the plain form.
VenueClosedTrade bitget_closed_row(const boost::json::value& row, bool demo);

// The position rows of one symbol folded into one position: the sizes (signed per venue) and the
// unrealised profits added up, entry and liquidation price from the row of the largest absolute
// size (the first of equal ones). No rows, or only empty ones, give four zeros.
PositionUpdateFrame fold_okx_positions(std::span<const boost::json::value> rows,
                                       std::string_view symbol, double contract_value);
PositionUpdateFrame fold_bybit_positions(std::span<const boost::json::value> rows,
                                         std::string_view symbol);
PositionUpdateFrame fold_bitget_positions(std::span<const boost::json::value> rows,
                                          std::string_view symbol);

// A list of rows mapped element by element in the venue's order: nothing skipped, sorted,
// merged or deduplicated.
template <class Map>
auto map_rows(std::span<const boost::json::value> rows, Map&& map_one)
    -> std::vector<std::decay_t<std::invoke_result_t<Map&, const boost::json::value&>>> {
  std::vector<std::decay_t<std::invoke_result_t<Map&, const boost::json::value&>>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(map_one(row));
  return out;
}

}  // namespace ht
