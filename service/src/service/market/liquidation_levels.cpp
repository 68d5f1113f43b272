/*
 * Keeps recent forced closes in memory per symbol and sums them on demand into price bands around
 * a reference price. Recording appends to a symbol's queue; answering first drops expired events,
 * then groups the rest, keeps the largest bands and lists them by rising price. One mutex guards
 * the queues, and grouping works on local data, so sorting and building the JSON happen after it
 * is released.
 */
#include "service/market/liquidation_levels.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "book/number_text.h"
#include "net/clock.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr std::string_view kPath = "/market/liquidation-levels";
constexpr std::int64_t kKeepMs = 24LL * 60 * 60 * 1000;
// A busy symbol closes thousands of positions a day in a crash; beyond this the oldest go.
constexpr std::size_t kMaxEventsPerSymbol = 20'000;
// At a reference price of 60,000 a band is 60 wide and events from 54,000 to 66,000 count, about
// 200 bands before the cut to 40.
constexpr double kBandFraction = 0.001;
constexpr double kSpanFraction = 0.10;
constexpr std::size_t kMaxBands = 40;
// The first match wins, so "USD" has to stay last: tried earlier, it would turn "BTCFDUSD" into
// "BTCFD".
constexpr std::string_view kQuotes[] = {"FDUSD", "USDT", "USDC", "BUSD", "USD"};

// The coin a symbol trades: the symbol without its quote asset ("BTCUSDT" → "BTC").
std::string coin_of(std::string_view symbol) {
  for (const auto quote : kQuotes) {
    // The strict size test leaves a symbol that is only a quote, such as "USDT", whole instead of
    // empty.
    if (symbol.size() > quote.size() && symbol.ends_with(quote)) {
      return std::string(symbol.substr(0, symbol.size() - quote.size()));
    }
  }
  return std::string(symbol);
}

}  // namespace

void LiquidationLevels::record(const std::string& symbol, const MarketLiquidation& l) {
  if (!market_symbol(symbol)) return;
  std::lock_guard lock(mutex_);
  auto& list = events_[symbol];
  list.push_back(Event{l.price, l.price * l.qty, l.longs, l.time_ms});
  // One event is added per call, so removing one is enough to hold the limit.
  if (list.size() > kMaxEventsPerSymbol) list.pop_front();
}

// The caller holds mutex_. Only the front of each queue is looked at, so an old event behind a
// newer one waits until that one expires. Symbols left without events are erased, which keeps the
// map from growing with quiet ones.
void LiquidationLevels::forget_old(std::int64_t now) {
  for (auto it = events_.begin(); it != events_.end();) {
    auto& list = it->second;
    while (!list.empty() && list.front().time_ms < now - kKeepMs) list.pop_front();
    it = list.empty() ? events_.erase(it) : std::next(it);
  }
}

bool LiquidationLevels::owns(std::string_view path) { return path == kPath; }

net::ServerResponse LiquidationLevels::answer(const std::string& symbol,
                                              std::string_view price_text) {
  if (!market_symbol(symbol)) return json_reply(400, json::object{{"error", kMarketSymbolRule}});
  const auto price = parse_number_text(price_text);
  // A zero price would make the band width zero, and the index below divides by it.
  if (!price || !std::isfinite(*price) || !(*price > 0)) {
    return json_reply(400, json::object{{"error", "price must be a number above 0"}});
  }
  struct Band {
    double weighted = 0;  // price × dollars, for the band's dollar-weighted price
    double long_usd = 0;
    double short_usd = 0;
    std::int64_t count = 0;
  };
  std::map<std::int64_t, Band> bands;
  std::int64_t events = 0;
  const double width = *price * kBandFraction;
  {
    std::lock_guard lock(mutex_);
    forget_old(clock_.wall_ms());
    if (const auto it = events_.find(symbol); it != events_.end()) {
      for (const auto& e : it->second) {
        if (std::abs(e.price - *price) > *price * kSpanFraction) continue;
        // With a width of 60, a close at 60,100 gives 1001.67 and lands in band 1001, which covers
        // 60,060 up to 60,120.
        auto& band = bands[static_cast<std::int64_t>(std::floor(e.price / width))];
        band.weighted += e.price * e.usd;
        (e.longs ? band.long_usd : band.short_usd) += e.usd;
        ++band.count;
        // Counts every event in range, including those whose band is cut below, so it can exceed
        // the sum of the listed counts.
        ++events;
      }
    }
  }
  std::vector<const Band*> largest;
  // The pointers stay valid because bands is not changed after this point.
  for (const auto& [index, band] : bands) largest.push_back(&band);
  std::sort(largest.begin(), largest.end(), [](const Band* a, const Band* b) {
    return a->long_usd + a->short_usd > b->long_usd + b->short_usd;
  });
  if (largest.size() > kMaxBands) largest.resize(kMaxBands);
  std::sort(largest.begin(), largest.end(), [](const Band* a, const Band* b) {
    return a->weighted / (a->long_usd + a->short_usd) < b->weighted / (b->long_usd + b->short_usd);
  });
  json::array realised;
  for (const auto* band : largest) {
    const double usd = band->long_usd + band->short_usd;
    realised.push_back(json::object{{"price", band->weighted / usd},
                                    {"longUsd", band->long_usd},
                                    {"shortUsd", band->short_usd},
                                    {"usd", usd},
                                    {"count", band->count}});
  }
  return json_reply(200, json::object{{"available", true},
                                      {"coin", coin_of(symbol)},
                                      {"levels", json::array{}},
                                      {"realised", json::object{{"available", true},
                                                                {"levels", std::move(realised)},
                                                                {"events", events}}}});
}

}  // namespace ht::service
