/*
 * Spreads each closed bar's taker buys and remaining volume over price rows of one common width.
 * Rows are first checked and copied into bars, then sorted by time, because the newest bar sets
 * both the row width and the end of the covered span. Volumes are summed under whole-number row
 * indexes, and prices are made from the indexes only at the end, so equal prices cannot split
 * through rounding.
 */
#include "service/market/volume_profile.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "book/number_text.h"
#include "service/market/market_recording.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr double kRowFraction = 0.0005;
// A bar wider than this many rows is a damaged row, not a market: it would cost a loop per row.
constexpr std::int64_t kMaxRowsPerBar = 100'000;

std::optional<double> row_number(const json::array& row, std::size_t at) {
  if (at >= row.size()) return std::nullopt;
  const auto& v = row[at];
  std::optional<double> n;
  if (v.is_string())
    n = parse_number_text(v.as_string());
  else if (v.is_number())
    n = v.to_number<double>();
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

struct ProfileBar {
  double low, high, close, volume, taker_buy;
  std::int64_t close_ms;
};

}  // namespace

json::object volume_profile(const json::array& klines, std::int64_t now_ms) {
  std::vector<ProfileBar> bars;
  for (const auto& value : klines) {
    const auto* row = value.if_array();
    // Index 9 holds the taker-buy volume; the seven-field rows binance_rows writes for other
    // venues lack it and are skipped.
    if (!row || row->size() < 10 || !(*row)[6].is_number()) continue;
    const auto close_ms = (*row)[6].to_number<std::int64_t>();
    const auto high = row_number(*row, 2), low = row_number(*row, 3), close = row_number(*row, 4);
    const auto volume = row_number(*row, 5), taker_buy = row_number(*row, 9);
    if (close_ms >= now_ms || !high || !low || !close || !volume || !taker_buy) continue;
    if (!(*low > 0) || *high < *low || *close < *low || *close > *high) continue;
    // Taker buys above the volume would make the sell share negative.
    if (*volume < 0 || *taker_buy < 0 || *taker_buy > *volume) continue;
    bars.push_back({*low, *high, *close, *volume, *taker_buy, close_ms});
  }
  std::sort(bars.begin(), bars.end(),
            [](const ProfileBar& a, const ProfileBar& b) { return a.close_ms < b.close_ms; });
  if (bars.empty()) {
    return {{"binSize", 0}, {"rows", json::array{}}, {"coversUntilMs", 0}};
  }
  const double bin = nice_step(bars.back().close * kRowFraction);
  struct Row {
    double buy = 0, sell = 0;
  };
  std::map<std::int64_t, Row> rows;
  for (const auto& b : bars) {
    auto lo = std::llround(b.low / bin), hi = std::llround(b.high / bin);
    if (hi - lo >= kMaxRowsPerBar) continue;
    if (b.high == b.low) lo = hi = std::llround(b.close / bin);
    // Both end rows count: with a bin of 50, a bar from 60,000 to 60,100 covers indexes 1200 to
    // 1202, so each row gets a third.
    const double share = 1.0 / static_cast<double>(hi - lo + 1);
    for (auto i = lo; i <= hi; ++i) {
      rows[i].buy += b.taker_buy * share;
      rows[i].sell += (b.volume - b.taker_buy) * share;
    }
  }
  json::array out;
  out.reserve(rows.size());
  // The map is ordered by index, which gives the price order; prices no bar touched have no row.
  for (const auto& [index, row] : rows) {
    out.push_back(json::array{static_cast<double>(index) * bin, row.buy, row.sell});
  }
  // Close times are a bar's last millisecond, so 3,599,999 gives 3,600,000, the next bar's start.
  return {{"binSize", bin}, {"rows", std::move(out)}, {"coversUntilMs", bars.back().close_ms + 1}};
}

}  // namespace ht::service
