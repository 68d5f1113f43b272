/*
 * Builds the JSON replies for paths under "/onchain/" from exchange data: one coin's flow,
 * open-interest and score view, one coin's money flow and volume per exchange, and the market's
 * movers. answer() picks the route and checks the symbol. Each route then starts its requests side
 * by side and gathers the results in a shared Parts block under that block's mutex; a Join builds
 * and sends the reply once the last one is in. bars() turns the venues' differing candle rows into
 * one oldest-first list of closed bars. A failed request leaves its part empty, so the reply still
 * goes out, with nulls.
 */
#include "service/market/onchain_routes.h"

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <cmath>
#include <memory>
#include <vector>

#include "candles/venue_klines.h"
#include "net/url_parts.h"
#include "service/http/json_reply.h"
#include "service/http/query_fields.h"
#include "service/market/derivative_history.h"
#include "service/market/venue_numbers.h"

namespace ht::service {
namespace json = boost::json;
using namespace std::chrono_literals;
using net::ServerResponse;

// One closed candle, in the form that all venues are brought to. Lists of these run oldest first,
// so the newest bar is at the back.
struct OnchainRoutes::Bar {
  std::int64_t open_ms = 0;
  double close = 0;
  double quote = 0;                // quote volume, dollars
  std::optional<double> net_flow;  // taker buys less taker sells, dollars; Binance only
};

namespace {

// The trailing slash is part of the prefix, so "/onchain" alone is not owned by these routes.
constexpr std::string_view kPrefix = "/onchain/";
constexpr std::int64_t kHourMs = 3'600'000;
// The coin view's periods and the open-interest period each reads (the venue has no weekly one).
constexpr std::pair<std::string_view, std::string_view> kCoinPeriods[] = {
    {"5m", "5m"}, {"1h", "1h"}, {"4h", "4h"}, {"1d", "1d"}, {"1w", "1d"}};
// The error text in coin() spells this bound out as 500; change the two together.
constexpr std::int64_t kMaxCoinPoints = 500;
// The venues whose candles give the volume per exchange, with the names the panel shows.
constexpr std::pair<std::string_view, std::string_view> kVolumeVenues[] = {
    {"binance", "Binance"}, {"bybit", "Bybit"}, {"okx", "OKX"}, {"bitget", "Bitget"}};
// The overview reads every listed symbol's candles and open interest: it is kept a minute (the
// screen asks about every two).
constexpr auto kOverviewFor = 60s;
// Each symbol costs two requests, so a full overview sends 60 after the ticker list.
constexpr std::size_t kOverviewSymbols = 30;
constexpr std::size_t kMoversPerList = 10;

// Runs `finish` once, after `count` parts have called done().
class Join {
 public:
  // `count` must equal the number of done() calls to come: with too many expected the reply is not
  // sent, and with a count of 0 nothing triggers `finish` at all.
  Join(int count, std::function<void()> finish) : left_(count), finish_(std::move(finish)) {}
  void done() {
    // The decrement is atomic, so exactly one caller sees zero even when answers arrive on several
    // threads. `finish` runs inside that caller's done(), which therefore must not hold a lock
    // that `finish` takes.
    if (--left_ == 0) finish_();
  }

 private:
  std::atomic<int> left_;
  std::function<void()> finish_;
};

// The rows of a venue's candle answer, and where each keeps the quote volume.
struct RowLayout {
  // Points into the parsed answer, which must outlive this layout. Null when the answer lacks the
  // expected shape.
  const json::array* rows = nullptr;
  std::size_t quote = 7;
  bool newest_first = false;
};

// Finds the candle rows in each venue's envelope: a bare array for Binance, result.list for Bybit,
// data for OKX and Bitget. An unknown venue or an unexpected shape gives null rows, which bars()
// turns into an empty list.
RowLayout layout_of(std::string_view venue, const json::value& answer) {
  const auto member = [](const json::value& v, std::string_view key) -> const json::array* {
    const auto* o = v.if_object();
    const auto* m = o ? o->if_contains(key) : nullptr;
    return m ? m->if_array() : nullptr;
  };
  if (venue == "binance" || venue == "binance-spot") return {answer.if_array(), 7, false};
  if (venue == "bybit") {
    const auto* o = answer.if_object();
    const auto* result = o ? o->if_contains("result") : nullptr;
    return {result ? member(*result, "list") : nullptr, 6, true};
  }
  if (venue == "okx") return {member(answer, "data"), 7, true};
  if (venue == "bitget") return {member(answer, "data"), 6, false};
  return {};
}

// Percent change measured against the size of the old value, so its sign tells the direction even
// when the old flow was negative: from -100 to 50 gives 150 / 100 * 100 = +150. Nothing for a zero
// base.
std::optional<double> flow_change(double now, double before) {
  if (before == 0) return std::nullopt;
  return (now - before) / std::abs(before) * 100;
}

// JSON has no NaN or infinity, so those become null like a missing value.
json::value number_or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? json::value(*v) : json::value(nullptr);
}

// {value, changePct} of the newest `n` bars against the `n` before them; null without `n` bars.
json::value flow_cell(const std::vector<double>& values, std::size_t n) {
  // Too few bars give null instead of a sum over a shorter window that would pass for the full
  // one.
  if (n == 0 || values.size() < n) return nullptr;
  double now = 0, before = 0;
  for (std::size_t i = values.size() - n; i < values.size(); ++i) now += values[i];
  std::optional<double> change;
  // The change needs a second full window. With n = 24, 48 values compare the last 24 with the 24
  // before, while 30 values give the sum and a null changePct.
  if (values.size() >= 2 * n) {
    for (std::size_t i = values.size() - 2 * n; i < values.size() - n; ++i) before += values[i];
    change = flow_change(now, before);
  }
  return json::object{{"value", now}, {"changePct", number_or_null(change)}};
}

std::vector<double> quotes_of(const std::vector<OnchainRoutes::Bar>& bars) {
  std::vector<double> out;
  for (const auto& b : bars) out.push_back(b.quote);
  return out;
}

// Bars without a net flow are dropped, not counted as zero, so the result may be shorter than
// `bars` and its indexes need not match.
std::vector<double> flows_of(const std::vector<OnchainRoutes::Bar>& bars) {
  std::vector<double> out;
  for (const auto& b : bars) {
    if (b.net_flow) out.push_back(*b.net_flow);
  }
  return out;
}

double clamp25(double v) { return std::clamp(v, -25.0, 25.0); }
double one_decimal(double v) { return std::round(v * 10) / 10; }

// The latest open-interest point at or before `close_ms` and after `open_ms`: the bar's own.
const HistoryPoint* oi_of_bar(const std::vector<HistoryPoint>& oi, std::int64_t open_ms,
                              std::int64_t close_ms) {
  // Keeps the last match, which is the latest one as long as the points run oldest first. A point
  // stamped exactly at a boundary belongs to the bar that closes there, not to the one that opens.
  // The result points into `oi`.
  const HistoryPoint* found = nullptr;
  for (const auto& p : oi) {
    if (p.t_ms > open_ms && p.t_ms <= close_ms) found = &p;
  }
  return found;
}

// A score from the components the service has inputs for, each worth ±25: the takers' flow
// imbalance, open interest building with the price (or against it) and the top traders' crowding
// read against the crowd. Whale positioning and unlocks have no source and are left out.
json::value score_of(std::optional<double> flow_share, std::optional<double> oi_chg_pct,
                     std::optional<double> price_chg_pct, std::optional<double> ls_top) {
  json::array components;
  double sum = 0, max = 0;
  // Each component present raises the maximum by 25, and a missing input leaves it alone, so
  // absent data does not pull the score toward neutral.
  const auto add = [&](std::string_view key, std::string_view label, double value) {
    value = one_decimal(clamp25(value)) + 0.0;  // no "-0" on the page
    components.push_back(
        json::object{{"key", key}, {"label", label}, {"value", value}, {"max", 25}});
    sum += value;
    max += 25;
  };
  // A net flow of 10% of the volume already reaches the limit: 0.04 gives 10 points, 0.1 or more
  // gives 25.
  if (flow_share) add("flow", "Taker flow", *flow_share * 250);
  if (oi_chg_pct && price_chg_pct) {
    // Growing open interest counts for the side the price moved to: +4% gives 10 points with a
    // rising price and -10 with a falling one. An unchanged price gives 0, yet the component still
    // counts in the maximum.
    const double direction = *price_chg_pct > 0 ? 1 : *price_chg_pct < 0 ? -1 : 0;
    add("oi", "OI trend", *oi_chg_pct * 2.5 * direction);
  }
  // A ratio of 1 is balanced and scores 0. Crowded longs count against the coin: 1.2 gives -10 and
  // 1.5 or more gives -25, while 0.5 gives +25.
  if (ls_top) add("crowding", "Top L/S", -(*ls_top - 1) * 50);
  if (max == 0) return nullptr;
  // Scales to -100..100 over the components present. Flow 10, open interest 10 and crowding -10
  // make 10 of 75, which rounds to 13 and reads as bullish.
  const double score = std::round(100 * sum / max);
  const char* bias = score >= 10 ? "bullish" : score <= -10 ? "bearish" : "neutral";
  return json::object{{"score", score}, {"bias", bias}, {"components", std::move(components)}};
}

}  // namespace

// The request callbacks hold a plain `this`, so this object has to outlive the requests it has
// started.
OnchainRoutes::OnchainRoutes(net::HttpClient http, Clock& clock, const EndpointTable& endpoints,
                             DerivativeHistory& history)
    : http_(std::move(http)), clock_(clock), endpoints_(endpoints), history_(history) {}

bool OnchainRoutes::owns(std::string_view path) { return path.starts_with(kPrefix); }

// Only ASCII capitals and digits pass, so a symbol can be put into a request URL without escaping.
// Lower case is refused, not converted.
bool OnchainRoutes::valid_symbol(std::string_view s) {
  return s.size() >= 2 && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

void OnchainRoutes::answer(const net::ServerRequest& req, std::string_view path,
                           std::function<void(ServerResponse)> send) {
  // Needs a path that owns() accepted: substr throws when the path is shorter than the prefix.
  const auto rest = path.substr(kPrefix.size());
  if (rest == "overview") return overview(std::move(send));
  for (std::string_view route : {"coin/", "coinpanel/"}) {
    if (!rest.starts_with(route)) continue;
    // Decoding comes before the check, so an escaped slash or ampersand is judged as the character
    // it stands for and refused.
    const auto symbol = net::form_decode(rest.substr(route.size()));
    if (!valid_symbol(symbol)) {
      return send(error_reply(400, "symbol must be 2 to 20 capital letters and digits"));
    }
    if (route == "coin/") return coin(symbol, req.query, std::move(send));
    return coin_panel(symbol, std::move(send));
  }
  send(error_reply(404, "not found"));
}

// Fetches up to `limit` candles and hands `done` the closed ones, oldest first. Every failure ends
// in an empty list instead of an error, because the callers count on `done` to complete their
// Join. The list can be shorter than `limit`.
void OnchainRoutes::bars(std::string_view venue, const std::string& symbol,
                         std::string_view interval, int limit,
                         std::function<void(std::vector<Bar>)> done) {
  auto url = venue_klines_url(endpoints_, venue, symbol, interval,
                              static_cast<std::uint32_t>(limit), std::nullopt);
  // Here `done` runs before bars() returns, on the caller's own thread, so callers must not hold a
  // lock that their callback takes.
  if (!url) return done({});
  const auto step_ms = static_cast<std::int64_t>(interval_seconds(interval)) * 1000;
  net::HttpRequest request;
  request.url = std::move(*url);
  request.timeout = 10s;
  http_.request(
      std::move(request), [this, venue = std::string(venue), step_ms,
                           done = std::move(done)](net::NetResult<net::HttpResponse> answer) {
        std::vector<Bar> out;
        if (!answer || answer->status != 200) return done(out);
        boost::system::error_code ec;
        const auto body = json::parse(answer->body, ec);
        if (ec) return done(out);
        const auto layout = layout_of(venue, body);
        if (!layout.rows) return done(out);
        const auto now = clock_.wall_ms();
        for (const auto& value : *layout.rows) {
          const auto* row = value.if_array();
          // Checking the quote column is enough for the open time and the close too, as their
          // indexes 0 and 4 lie below every layout's quote index.
          if (!row || row->size() <= layout.quote) continue;
          Bar bar;
          bar.open_ms = static_cast<std::int64_t>(kline_row_number(*row, 0));
          bar.close = kline_row_number(*row, 4);
          bar.quote = kline_row_number(*row, layout.quote);
          // Only closed bars: a forming one would read as a sudden drop in every window.
          if (bar.open_ms <= 0 || bar.open_ms + step_ms > now || !(bar.close > 0)) continue;
          // OKX marks a finished candle with "1" in its ninth column. A row without that mark is
          // dropped, even when its time says it has closed.
          if (venue == "okx" &&
              (row->size() < 9 || !(*row)[8].is_string() || (*row)[8].get_string() != "1")) {
            continue;
          }
          if (venue == "binance" && row->size() > 10) {
            // Column 10 is the takers' buy volume in the quote currency. Sells are the rest, so
            // buys less sells is 2 * buys - total: 60 bought of 100 gives 120 - 100 = 20.
            bar.net_flow = 2 * kline_row_number(*row, 10) - bar.quote;
          }
          out.push_back(bar);
        }
        // The window sums and first-to-last changes count from the back as the newest, so
        // newest-first answers are turned round here.
        if (layout.newest_first) std::reverse(out.begin(), out.end());
        done(std::move(out));
      });
}

// Joins three requests: candles, open interest and the top traders' ratio. Once the period and
// limit are accepted the reply is a 200, whichever of the three fail.
void OnchainRoutes::coin(const std::string& symbol, std::string_view query_text,
                         std::function<void(ServerResponse)> send) {
  const auto query = query_fields(query_text);
  const auto it = query.find("period");
  // An empty "period=" is treated like a missing one and means 1h.
  const std::string period = it == query.end() || it->second.empty() ? "1h" : it->second;
  const auto found = std::find_if(std::begin(kCoinPeriods), std::end(kCoinPeriods),
                                  [&](const auto& p) { return p.first == period; });
  if (found == std::end(kCoinPeriods))
    return send(error_reply(400, "period must be 5m, 1h, 4h, 1d or 1w"));
  const auto limit = query_count(query, "limit", 48, 1, kMaxCoinPoints);
  if (!limit) return send(error_reply(400, "limit must be 1 to 500"));
  const std::string oi_period(found->second);

  struct Parts {
    std::mutex mutex;
    std::vector<Bar> bars;
    std::vector<HistoryPoint> oi;
    std::optional<double> ls_top;
  };
  auto parts = std::make_shared<Parts>();
  const auto step_ms = static_cast<std::int64_t>(interval_seconds(period)) * 1000;
  // The 3 matches the three requests started below; a fourth source needs its own done() and a
  // higher count.
  auto join = std::make_shared<Join>(3, [parts, step_ms, send = std::move(send)] {
    std::lock_guard lock(parts->mutex);
    json::array ts, flows, oi_usd;
    double quote_sum = 0, flow_sum = 0;
    const Bar* first = nullptr;
    const Bar* last = nullptr;
    const HistoryPoint* first_oi = nullptr;
    const HistoryPoint* last_oi = nullptr;
    for (const auto& bar : parts->bars) {
      const auto* oi = oi_of_bar(parts->oi, bar.open_ms, bar.open_ms + step_ms);
      // A bar needs both its flow and its open interest to be kept. This keeps the three arrays
      // equally long, with one index meaning the same bar in each.
      if (!oi || !bar.net_flow) continue;
      ts.push_back(bar.open_ms);
      flows.push_back(*bar.net_flow);
      oi_usd.push_back(oi->b);
      quote_sum += bar.quote;
      flow_sum += *bar.net_flow;
      // The changes run between the first and last bars kept, not those fetched. The pointers stay
      // valid because the lists are no longer written once the Join has finished.
      if (!first) {
        first = &bar;
        first_oi = oi;
      }
      last = &bar;
      last_oi = oi;
    }
    json::value series = nullptr;
    std::optional<double> flow_share, oi_chg, price_chg;
    // Without one usable bar the series is null, and the score can then rest on the top traders'
    // ratio alone.
    if (last) {
      if (quote_sum > 0) flow_share = flow_sum / quote_sum;
      if (first_oi->b > 0) oi_chg = (last_oi->b - first_oi->b) / first_oi->b * 100;
      if (first->close > 0) price_chg = (last->close - first->close) / first->close * 100;
      series = json::object{{"ts", std::move(ts)},
                            {"netflowUsd", std::move(flows)},
                            {"oiUsd", std::move(oi_usd)},
                            {"last", json::object{{"oiUsd", last_oi->b},
                                                  {"oiChgPct", number_or_null(oi_chg)},
                                                  {"netflowUsd", *last->net_flow},
                                                  {"lsTop", number_or_null(parts->ls_top)},
                                                  {"price", last->close},
                                                  {"priceChgPct", number_or_null(price_chg)}}}};
    }
    send(json_reply(
        200, json::object{{"series", std::move(series)},
                          {"whales", json::array{}},
                          {"whaleAgg", nullptr},
                          {"supply", nullptr},
                          {"score", score_of(flow_share, oi_chg, price_chg, parts->ls_top)}}));
  });
  // One bar extra makes up for the forming one that bars() drops: a limit of 48 asks for 49.
  bars("binance", symbol, period, static_cast<int>(*limit) + 1,
       [parts, join](std::vector<Bar> got) {
         {
           std::lock_guard lock(parts->mutex);
           parts->bars = std::move(got);
         }
         // Called after the block above has released the mutex: the last done() runs the reply
         // code, which locks the same non-recursive mutex and would deadlock.
         join->done();
       });
  // Weekly bars read daily open interest: seven points a bar, as far back as the venue keeps.
  const auto oi_limit = period == "1w" ? std::min<std::int64_t>(*limit * 7, 500) : *limit + 1;
  // The cap matters for weekly bars from a limit of 72 (72 * 7 = 504), and for the other periods
  // only at 500, where one extra would make 501.
  history_.open_interest(symbol, oi_period, std::min<std::int64_t>(oi_limit, 500),
                         [parts, join](HistoryAnswer got) {
                           {
                             std::lock_guard lock(parts->mutex);
                             parts->oi = std::move(got.points);
                           }
                           join->done();
                         });
  net::HttpRequest request;
  request.url = endpoints_.origin(endpoint::binance_futures_rest) +
                "/futures/data/topLongShortPositionRatio?symbol=" + symbol +
                "&period=" + oi_period + "&limit=1";
  request.timeout = 10s;
  http_.request(std::move(request), [parts, join](net::NetResult<net::HttpResponse> answer) {
    // A failed or odd answer just leaves the ratio unset. done() below still has to run, or the
    // reply would wait forever.
    if (answer && answer->status == 200) {
      boost::system::error_code ec;
      const auto body = json::parse(answer->body, ec);
      const auto* rows = ec ? nullptr : body.if_array();
      if (rows && !rows->empty() && rows->back().is_object()) {
        const auto ratio = venue_number(rows->back().as_object(), "longShortRatio");
        std::lock_guard lock(parts->mutex);
        // Zero or less is not a usable ratio; it would otherwise score as the strongest possible
        // lean to shorts.
        if (ratio && *ratio > 0) parts->ls_top = ratio;
      }
    }
    join->done();
  });
}

void OnchainRoutes::coin_panel(const std::string& symbol,
                               std::function<void(ServerResponse)> send) {
  constexpr std::size_t kVenues = std::size(kVolumeVenues);
  struct Parts {
    std::mutex mutex;
    // Both arrays are indexed like kVolumeVenues. Slot 0 has to stay Binance, since the money flow
    // is read from that slot.
    std::vector<Bar> hourly[kVenues];
    std::vector<Bar> daily[kVenues];
  };
  auto parts = std::make_shared<Parts>();
  // Two requests for each venue, hourly and daily, so four venues make eight parts.
  auto join = std::make_shared<Join>(2 * kVenues, [parts, send = std::move(send)] {
    std::lock_guard lock(parts->mutex);
    // Binance's candles carry the takers' side: the money flow is theirs.
    const auto hourly_flow = flows_of(parts->hourly[0]);
    const auto daily_flow = flows_of(parts->daily[0]);
    json::value money_flow = nullptr;
    if (!hourly_flow.empty() || !daily_flow.empty()) {
      money_flow = json::object{{"h1", flow_cell(hourly_flow, 1)},
                                {"h24", flow_cell(hourly_flow, 24)},
                                {"d7", flow_cell(daily_flow, 7)},
                                {"d30", flow_cell(daily_flow, 30)}};
    }
    json::array exchanges;
    // Twice the longest window of each kind, 24 hours and 30 days, so the totals can also be
    // compared with the period before.
    std::vector<double> hourly_total(48, 0), daily_total(60, 0);
    bool any = false;
    for (std::size_t v = 0; v < kVenues; ++v) {
      const auto hourly = quotes_of(parts->hourly[v]);
      const auto daily = quotes_of(parts->daily[v]);
      // A venue that gave no bars, be it a failed request or an unlisted symbol, is left out
      // instead of being shown with zero volume.
      if (hourly.empty() && daily.empty()) continue;
      any = true;
      exchanges.push_back(json::object{{"exchange", kVolumeVenues[v].second},
                                       {"vol1h", flow_cell(hourly, 1)},
                                       {"vol24h", flow_cell(hourly, 24)},
                                       {"vol7d", flow_cell(daily, 7)},
                                       {"vol30d", flow_cell(daily, 30)}});
      // Totals add the venues bar by bar from the newest back.
      for (std::size_t i = 0; i < hourly.size() && i < hourly_total.size(); ++i) {
        // Matching from the back lines up the newest bars when a venue has a shorter history: 10
        // hourly bars fill slots 38 to 47 and leave the older slots to the other venues.
        hourly_total[hourly_total.size() - 1 - i] += hourly[hourly.size() - 1 - i];
      }
      for (std::size_t i = 0; i < daily.size() && i < daily_total.size(); ++i) {
        daily_total[daily_total.size() - 1 - i] += daily[daily.size() - 1 - i];
      }
    }
    json::value volumes = nullptr;
    if (any) {
      volumes = json::object{{"exchanges", std::move(exchanges)},
                             {"totals", json::object{{"vol1h", flow_cell(hourly_total, 1)},
                                                     {"vol24h", flow_cell(hourly_total, 24)},
                                                     {"vol7d", flow_cell(daily_total, 7)},
                                                     {"vol30d", flow_cell(daily_total, 30)}}},
                             {"available", true}};
    }
    send(json_reply(200, json::object{{"moneyFlow", std::move(money_flow)},
                                      {"whales", json::array{}},
                                      {"whaleAgg", nullptr},
                                      {"supply", nullptr},
                                      {"exchangeVolumes", std::move(volumes)}}));
  });
  for (std::size_t v = 0; v < kVenues; ++v) {
    const auto venue = kVolumeVenues[v].first;
    // One bar more than the windows need: the newest is still forming and is left out.
    bars(venue, symbol, "1h", 49, [parts, join, v](std::vector<Bar> got) {
      {
        std::lock_guard lock(parts->mutex);
        parts->hourly[v] = std::move(got);
      }
      join->done();
    });
    // 61 is 30 days, the 30 before them for the change, and the forming day that gets dropped.
    bars(venue, symbol, "1d", 61, [parts, join, v](std::vector<Bar> got) {
      {
        std::lock_guard lock(parts->mutex);
        parts->daily[v] = std::move(got);
      }
      join->done();
    });
  }
}

// Works in two stages: the ticker list picks the symbols, then each symbol's candles and open
// interest fill in its Mover. A body younger than kOverviewFor is sent again without any request.
void OnchainRoutes::overview(std::function<void(ServerResponse)> send) {
  {
    std::lock_guard lock(mutex_);
    // Age is taken from the steady clock, so a change of the system time neither prolongs nor cuts
    // short the minute.
    if (overview_ && clock_.steady() - overview_->first < kOverviewFor) {
      return send(ServerResponse{200, "application/json", {}, overview_->second});
    }
  }
  // The service's symbol list: the dollar-quoted USD-M symbols with the most 24 h turnover, as
  // the market scanner picks them.
  net::HttpRequest request;
  request.url = endpoints_.origin(endpoint::binance_futures_rest) + "/fapi/v1/ticker/24hr";
  request.timeout = 10s;
  http_.request(std::move(request), [this, send = std::move(send)](
                                        net::NetResult<net::HttpResponse> answer) mutable {
    std::vector<std::pair<double, std::string>> listed;
    if (answer && answer->status == 200) {
      boost::system::error_code ec;
      const auto body = json::parse(answer->body, ec);
      if (const auto* rows = ec ? nullptr : body.if_array()) {
        for (const auto& row : *rows) {
          const auto* o = row.if_object();
          const auto* s = o ? o->if_contains("symbol") : nullptr;
          if (!s || !s->is_string()) continue;
          const std::string symbol(s->as_string());
          // These names go into further requests, so they pass the same check as a symbol from a
          // caller.
          if (!symbol.ends_with("USDT") || !valid_symbol(symbol)) continue;
          // A missing volume counts as 0, which puts the symbol at the end of the ranking instead
          // of dropping it.
          listed.emplace_back(venue_number(*o, "quoteVolume").value_or(0), symbol);
        }
      }
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (listed.size() > kOverviewSymbols) listed.resize(kOverviewSymbols);

    struct Mover {
      std::string symbol;
      std::optional<double> flow, oi_chg, price_chg;
    };
    struct Parts {
      std::mutex mutex;
      std::vector<Mover> movers;
    };
    auto parts = std::make_shared<Parts>();
    // The list gets its final size before any request starts, so the index each callback carries
    // keeps pointing at its own symbol.
    for (const auto& [volume, symbol] : listed) parts->movers.push_back({symbol, {}, {}, {}});
    auto finish = [this, parts, send = std::move(send)] {
      std::lock_guard lock(parts->mutex);
      const auto list = [&](auto value, bool up) {
        std::vector<const Mover*> chosen;
        for (const auto& m : parts->movers) {
          const auto v = value(m);
          // The sign test is strict, so a zero or unknown value enters neither list. Flows of 5,
          // 0, -2 and -9 give 5 as inflow, and -9 then -2 as outflow.
          if (v && (up ? *v > 0 : *v < 0)) chosen.push_back(&m);
        }
        std::stable_sort(chosen.begin(), chosen.end(), [&](const Mover* a, const Mover* b) {
          return up ? *value(*a) > *value(*b) : *value(*a) < *value(*b);
        });
        if (chosen.size() > kMoversPerList) chosen.resize(kMoversPerList);
        json::array out;
        for (const auto* m : chosen) {
          out.push_back(json::object{{"symbol", m->symbol},
                                     {"netflowUsd", number_or_null(m->flow)},
                                     {"oiChgPct", number_or_null(m->oi_chg)},
                                     {"priceChgPct", number_or_null(m->price_chg)}});
        }
        return out;
      };
      const auto flow = [](const Mover& m) { return m.flow; };
      const auto oi = [](const Mover& m) { return m.oi_chg; };
      // A price change alone does not count, because none of the four lists is ranked by price.
      const bool any = std::any_of(parts->movers.begin(), parts->movers.end(),
                                   [](const Mover& m) { return m.flow || m.oi_chg; });
      json::value movers = nullptr;
      if (any) {
        movers = json::object{{"flowIn", list(flow, true)},
                              {"flowOut", list(flow, false)},
                              {"oiGainers", list(oi, true)},
                              {"oiLosers", list(oi, false)}};
      }
      // updatedAt is part of the stored body, so a repeated reply shows when the figures were
      // gathered, not when they were sent.
      const auto body = json::serialize(json::object{{"movers", std::move(movers)},
                                                     {"whaleTop", json::array{}},
                                                     {"whalePerCoin", json::array{}},
                                                     {"unlocksSoon", json::array{}},
                                                     {"unlocksAvailable", false},
                                                     {"updatedAt", clock_.wall_ms()}});
      // A round without data is not kept, so the next request tries again instead of repeating the
      // empty answer for a minute. mutex_ is taken here while the Parts mutex is held; code that
      // needs both must keep this order.
      if (any) {
        std::lock_guard kept(mutex_);
        overview_ = {clock_.steady(), body};
      }
      send(ServerResponse{200, "application/json", {}, body});
    };
    // With no symbols there would be no done() call to trigger the Join, so the reply is sent
    // directly.
    if (parts->movers.empty()) return finish();
    auto join =
        std::make_shared<Join>(static_cast<int>(2 * parts->movers.size()), std::move(finish));
    for (std::size_t i = 0; i < parts->movers.size(); ++i) {
      const auto symbol = parts->movers[i].symbol;
      // The last 24 closed hours: one bar more for the one still forming.
      bars("binance", symbol, "1h", 25, [parts, join, i](std::vector<Bar> got) {
        {
          std::lock_guard lock(parts->mutex);
          const auto flows = flows_of(got);
          // No flows leaves the value unset, which keeps a failed request apart from a true net
          // flow of zero.
          if (!flows.empty()) {
            double sum = 0;
            for (const auto f : flows) sum += f;
            parts->movers[i].flow = sum;
          }
          // The change runs from the oldest close to the newest, so it needs two bars and a base
          // above zero.
          if (got.size() >= 2 && got.front().close > 0) {
            parts->movers[i].price_chg =
                (got.back().close - got.front().close) / got.front().close * 100;
          }
        }
        join->done();
      });
      history_.open_interest(symbol, "1h", 25, [parts, join, i](HistoryAnswer got) {
        {
          std::lock_guard lock(parts->mutex);
          const auto& p = got.points;
          // 25 hourly points span exactly 24 hours and pass. If gaps stretch the ends further
          // apart, the change is left out, as it would cover more than a day.
          if (p.size() >= 2 && p.front().b > 0 && p.back().t_ms - p.front().t_ms <= 24 * kHourMs) {
            parts->movers[i].oi_chg = (p.back().b - p.front().b) / p.front().b * 100;
          }
        }
        join->done();
      });
    }
  });
}

}  // namespace ht::service
