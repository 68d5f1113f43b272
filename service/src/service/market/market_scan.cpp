/*
 * Turns order books, mid prices and prints into walls, impulses and runs of equal prints, using
 * only the values and millisecond times its callers pass in. A scan hands each book to find_walls,
 * which keeps no state, then gives the collected walls to WallLifetimes for their age, while the
 * same book's mid goes to ImpulseDetector. Prints take a separate path: BotDetector stores them as
 * they arrive and looks for runs only when asked. The classes that remember something between
 * calls take no lock themselves; the scanner calls them under its own mutex.
 */
#include "service/market/market_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ht::service {

namespace {

constexpr std::int64_t kBotWindowMs = 45'000;
constexpr std::size_t kBotMinRun = 5;
constexpr std::size_t kBotBandTail = 40;
// Bounds the memory of one symbol, both sides together, when prints come faster than the time
// window drops them.
constexpr std::size_t kMaxPrints = 400;
constexpr double kBotSizeCv = 0.06;
constexpr double kBotGapCv = 0.4;
constexpr double kBotMinGapMs = 250;
constexpr double kBotMaxGapMs = 9'000;
// The width of a size band on a log scale, so bands grow with size: 1000 and 1050 dollars both
// round to band 90, 1100 to band 91.
const double kLnBand = std::log(1.08);

// Takes a copy because nth_element reorders it. Everything before the middle is then no larger
// than it, so the lower middle is that part's maximum: {4, 1, 3, 2} gives 3 and 2, hence 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

// Coefficient of variation; infinite where it means nothing (under two values, zero mean).
double cv(const std::vector<double>& values) {
  const auto n = static_cast<double>(values.size());
  if (values.size() < 2) return INFINITY;
  double mean = 0;
  for (double v : values) mean += v;
  mean /= n;
  // Prints that all share one timestamp have gaps of 0; infinity makes them fail the cadence limit
  // instead of dividing by zero.
  if (mean == 0) return INFINITY;
  double variance = 0;
  for (double v : values) variance += (v - mean) * (v - mean);
  return std::sqrt(variance / n) / std::abs(mean);
}

}  // namespace

bool scanner_symbol(std::string_view symbol) {
  return symbol.size() >= 2 && symbol.size() <= 20 &&
         std::all_of(symbol.begin(), symbol.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::vector<Wall> find_walls(std::string_view symbol, const LocalBook& book, const WallRule& rule) {
  const auto bid = book.bids.best();
  const auto ask = book.asks.best();
  if (!bid || !ask) return {};
  const double mid = (bid->price + ask->price) / 2;
  // Written as a negation so that NaN is turned away too.
  if (!(mid > 0) || !std::isfinite(mid)) return {};
  struct Near {
    Level level;
    bool bid;
    double usd;
  };
  std::vector<Near> near;
  // With a mid of 100 and a window of 5 %, levels from 95 to 105 count.
  const double low = mid * (1 - rule.window_pct / 100), high = mid * (1 + rule.window_pct / 100);
  for (const auto& level : book.bids.ascending()) {
    if (level.price >= low && level.qty > 0) near.push_back({level, true, level.price * level.qty});
  }
  for (const auto& level : book.asks.ascending()) {
    if (level.price <= high && level.qty > 0) {
      near.push_back({level, false, level.price * level.qty});
    }
  }
  if (near.size() < 2) return {};
  double mean = 0;
  std::vector<double> values;
  values.reserve(near.size());
  for (const auto& n : near) {
    mean += n.usd;
    values.push_back(n.usd);
  }
  mean /= static_cast<double>(near.size());
  double variance = 0;
  for (const auto& n : near) variance += (n.usd - mean) * (n.usd - mean);
  const double spread = std::sqrt(variance / static_cast<double>(near.size()));
  const double typical = median(values);
  std::vector<Wall> walls;
  // Levels of equal value have no spread to divide by. A value that overflowed to infinity makes
  // the spread NaN and ends here as well.
  if (!(spread > 0)) return walls;
  for (const auto& n : near) {
    // Among n levels a single value can score at most sqrt(n - 1), so with the default minimum of
    // 2.5 a window of seven levels or fewer yields no walls.
    const double z = (n.usd - mean) / spread;
    if (n.usd < rule.min_usd || z < rule.min_zscore || !std::isfinite(n.usd)) continue;
    Wall w;
    w.symbol = std::string(symbol);
    w.bid = n.bid;
    w.price = n.level.price;
    w.quantity = n.level.qty;
    w.value_usd = n.usd;
    w.distance_pct = (n.level.price - mid) / mid * 100;
    w.intensity = typical > 0 ? n.usd / typical : 0;
    w.zscore = z;
    w.mid_price = mid;
    walls.push_back(std::move(w));
  }
  return walls;
}

// Needs all walls of a scan in one call: the map is rebuilt from this call's walls alone, which is
// how a missing wall loses its age.
void WallLifetimes::stamp(std::vector<Wall>& walls, std::int64_t now_ms) {
  std::map<std::string, std::int64_t> seen;
  for (auto& w : walls) {
    auto key = fmt::format("{}|{}|{}", w.symbol, w.bid ? 'b' : 'a', w.price);
    const auto it = first_seen_.find(key);
    const auto first = it == first_seen_.end() ? now_ms : it->second;
    // Clamped at 0 in case the clock was set back between scans.
    w.lifetime_sec = static_cast<double>(std::max<std::int64_t>(0, now_ms - first)) / 1000;
    seen.emplace(std::move(key), first);
  }
  first_seen_ = std::move(seen);
}

std::optional<Impulse> ImpulseDetector::sample(const std::string& symbol, double price,
                                               std::int64_t now_ms) {
  if (!(price > 0) || !std::isfinite(price)) return std::nullopt;
  auto& h = histories_[symbol];
  // Prices are not even recorded while quiet, so the next base is the first price after the pause.
  if (now_ms < h.quiet_until) return std::nullopt;
  while (!h.prices.empty() && h.prices.front().first < now_ms - window_ms_) h.prices.pop_front();
  h.prices.emplace_back(now_ms, price);
  // The base is the oldest price still in the window, not its extreme: 100, 99, 101 counts as a
  // move of 1 %. The price just added guarantees that there is one.
  const double base = h.prices.front().second;
  const double change = (price - base) / base * 100;
  if (std::abs(change) < min_pct_) return std::nullopt;
  h.prices.clear();
  h.quiet_until = now_ms + window_ms_;
  return Impulse{symbol, change, price, now_ms};
}

void BotDetector::print(const std::string& symbol, double usd, bool taker_buys,
                        std::int64_t time_ms) {
  if (!(usd > 0) || !std::isfinite(usd)) return;
  auto& list = prints_[symbol];
  list.push_back(
      {time_ms, usd, taker_buys, static_cast<int>(std::floor(std::log(usd) / kLnBand + 0.5))});
  while (!list.empty() && list.front().ts < time_ms - kBotWindowMs) list.pop_front();
  while (list.size() > kMaxPrints) list.pop_front();
}

std::vector<PrintRun> BotDetector::runs(std::int64_t now_ms) {
  std::vector<PrintRun> out;
  for (auto it = prints_.begin(); it != prints_.end();) {
    // Pruned here too, since a symbol that stopped trading gets no print to push its old ones out.
    auto& list = it->second;
    while (!list.empty() && list.front().ts < now_ms - kBotWindowMs) list.pop_front();
    if (list.empty()) {
      it = prints_.erase(it);
      continue;
    }
    std::vector<Print> best;
    for (const bool buys : {true, false}) {
      // Bands in order of first sight, as the ladder keeps them.
      std::vector<int> order;
      std::map<int, std::vector<Print>> bands;
      for (const auto& p : list) {
        if (p.buys != buys) continue;
        auto& band = bands[p.band];
        // An empty band has just been created by the lookup, so this is its first sight.
        if (band.empty()) order.push_back(p.band);
        band.push_back(p);
      }
      for (const int b : order) {
        const auto& all = bands[b];
        if (all.size() < kBotMinRun) continue;
        // The run is measured on this tail alone, so a reported count never exceeds 40 and
        // first_seen is the time of the tail's first print.
        const std::vector<Print> tail(
            all.end() - static_cast<std::ptrdiff_t>(std::min(all.size(), kBotBandTail)), all.end());
        std::vector<double> sizes, gaps;
        for (std::size_t i = 0; i < tail.size(); ++i) {
          sizes.push_back(tail[i].usd);
          if (i > 0) gaps.push_back(static_cast<double>(tail[i].ts - tail[i - 1].ts));
        }
        const double g = median(gaps);
        // A tie in length keeps the earlier find: buys before sells, then the band seen first.
        if (cv(sizes) <= kBotSizeCv && cv(gaps) <= kBotGapCv && g >= kBotMinGapMs &&
            g <= kBotMaxGapMs && tail.size() > best.size()) {
          best = tail;
        }
      }
    }
    if (!best.empty()) {
      std::vector<double> sizes, gaps;
      for (std::size_t i = 0; i < best.size(); ++i) {
        sizes.push_back(best[i].usd);
        if (i > 0) gaps.push_back(static_cast<double>(best[i].ts - best[i - 1].ts));
      }
      const double gap = median(gaps);
      // A median gap of 2 s allows 8 s of silence. Only the longest run is tested, so a symbol
      // whose longest run has gone quiet reports nothing.
      const double silence = std::max(4 * kBotMinGapMs, 4 * gap);
      if (static_cast<double>(now_ms - best.back().ts) <= silence) {
        out.push_back(PrintRun{it->first, best.front().buys, median(sizes), gap,
                               static_cast<int>(best.size()), best.front().ts, best.back().ts});
      }
    }
    ++it;
  }
  // Ranks by median size times count: ten prints of 500 come before five of 900.
  std::sort(out.begin(), out.end(),
            [](const PrintRun& a, const PrintRun& b) { return a.usd * a.count > b.usd * b.count; });
  return out;
}

}  // namespace ht::service
