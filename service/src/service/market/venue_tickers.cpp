/*
 * Turns a venue's bulk ticker answer into pairs of volume and symbol. venue_tickers_url gives the
 * address, and venue_ticker_volumes takes the body with the same venue name, finds the row array
 * and reads it row by row. A row that does not fit is skipped alone, while a body that does not
 * parse or lacks the array gives an empty list. Pairs keep the answer's order.
 */
#include "service/market/venue_tickers.h"

#include <boost/json.hpp>
#include <cmath>

#include "book/number_text.h"
#include "service/market/market_scan.h"

namespace ht::service {
namespace json = boost::json;

namespace {

// A number the venues send as a string; 0 for anything else.
double ticker_number(const json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  if (v == nullptr || !v->is_string()) return 0;
  const auto d = parse_number_text(v->as_string()).value_or(0);
  // A bad figure becomes 0 instead of dropping its row, so the symbol stays in the list with no
  // volume.
  return std::isfinite(d) && d > 0 ? d : 0;
}

std::string ticker_text(const json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The rows of the answer: OKX and Bitget under "data", Bybit under "result"."list".
const json::array* rows_of(std::string_view venue, const json::value& reply) {
  const auto* top = reply.if_object();
  if (top == nullptr) return nullptr;
  if (venue == "bybit") {
    const auto* result = top->if_contains("result");
    const auto* object = result ? result->if_object() : nullptr;
    const auto* list = object ? object->if_contains("list") : nullptr;
    return list ? list->if_array() : nullptr;
  }
  const auto* data = top->if_contains("data");
  return data ? data->if_array() : nullptr;
}

}  // namespace

std::string venue_tickers_url(std::string_view venue, std::string_view origin) {
  const std::string base(origin);
  if (venue == "okx") return base + "/api/v5/market/tickers?instType=SWAP";
  if (venue == "bybit") return base + "/v5/market/tickers?category=linear";
  if (venue == "bitget") return base + "/api/v2/mix/market/tickers?productType=USDT-FUTURES";
  return {};
}

std::vector<std::pair<double, std::string>> venue_ticker_volumes(std::string_view venue,
                                                                 std::string_view body) {
  std::vector<std::pair<double, std::string>> out;
  boost::system::error_code ec;
  const auto reply = json::parse(body, ec);
  // The pointer reaches into `reply`, which must outlive the loop.
  const auto* rows = ec ? nullptr : rows_of(venue, reply);
  if (rows == nullptr) return out;
  for (const auto& value : *rows) {
    const auto* row = value.if_object();
    if (row == nullptr) continue;
    std::string symbol;
    double volume = 0;
    if (venue == "okx") {
      constexpr std::string_view kSwap = "-USDT-SWAP";
      const auto inst = ticker_text(*row, "instId");
      // Checked before the cut below, whose length would wrap round for an id shorter than the
      // suffix.
      if (!inst.ends_with(kSwap)) continue;
      symbol = inst.substr(0, inst.size() - kSwap.size()) + "USDT";
      // "BTC-USDT-SWAP" becomes "BTCUSDT"; 1,000 coins at a last price of 60,000 count as
      // 60,000,000.
      volume = ticker_number(*row, "volCcy24h") * ticker_number(*row, "last");
    } else {
      symbol = ticker_text(*row, "symbol");
      if (!symbol.ends_with("USDT")) continue;
      // Any venue but OKX and Bybit is read in Bitget's layout here, as in rows_of.
      volume = ticker_number(*row, venue == "bybit" ? "turnover24h" : "quoteVolume");
    }
    if (!scanner_symbol(symbol)) continue;
    out.emplace_back(volume, std::move(symbol));
  }
  return out;
}

}  // namespace ht::service
