// Binance USD-M futures market-data routes outside the order API: the funding rate history
// (/fapi/v1/fundingRate) and the "/futures/data" statistics (open interest history and the top
// traders' long/short position ratio), as the USD-M futures API documentation lists them.
//
// The venue keeps no such figures for a stand-in market, so they are drawn from the market's own
// candles: open interest swings slowly around a fixed dollar size and is valued at the close of
// the bar that ends at each point, funding follows the premium the 8-hour bar built, and the top
// traders lean the way the period's takers bought. Every figure is a pure function of the
// symbol, the time and the candles, so repeated requests agree with each other and with the
// klines route.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "testbed/binance/state.h"

namespace ht::testbed::binance {
namespace json = boost::json;

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// The statistics routes serve the latest 30 days only.
constexpr std::int64_t kStatsHistoryMs = 30 * kDayMs;
constexpr std::int64_t kFundingEveryMs = 8 * kHourMs;
// Open interest of a stand-in symbol is about this many dollars.
constexpr double kOpenInterestUsd = 250'000'000;

// The periods "/futures/data" routes accept.
std::optional<std::int64_t> stats_period_ms(const std::string& period) {
  static const std::pair<const char*, std::int64_t> known[] = {
      {"5m", 5 * kMinuteMs}, {"15m", 15 * kMinuteMs}, {"30m", 30 * kMinuteMs},
      {"1h", kHourMs},       {"2h", 2 * kHourMs},     {"4h", 4 * kHourMs},
      {"6h", 6 * kHourMs},   {"12h", 12 * kHourMs},   {"1d", kDayMs}};
  for (const auto& [name, ms] : known) {
    if (period == name) return ms;
  }
  return std::nullopt;
}

double number_of(const json::value& v) {
  if (v.is_number()) return v.to_number<double>();
  if (!v.is_string()) return 0;
  double out = 0;
  const auto& s = v.as_string();
  std::from_chars(s.data(), s.data() + s.size(), out);
  return out;
}

// A phase of its own for each symbol, so the stand-in's symbols do not move in step.
double phase_of(const std::string& symbol) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
  return (h % 6283) / 1000.0;
}

// The times on a grid of `step_ms` to answer: with a start, the oldest `limit` from it; otherwise
// the newest `limit` up to the end (now when unset); never past now nor before `oldest_ms`.
std::vector<std::int64_t> grid_times(std::int64_t step_ms, std::int64_t now_ms,
                                     std::int64_t oldest_ms, std::optional<std::int64_t> start_ms,
                                     std::optional<std::int64_t> end_ms, std::int64_t limit) {
  const auto floor_to = [step_ms](std::int64_t t) {
    return t >= 0 ? t / step_ms * step_ms : -((-t + step_ms - 1) / step_ms) * step_ms;
  };
  const auto last = floor_to(std::min(end_ms.value_or(now_ms), now_ms));
  const auto first = std::max(oldest_ms, start_ms.value_or(oldest_ms));
  std::vector<std::int64_t> times;
  if (start_ms) {
    for (auto t = floor_to(first + step_ms - 1); t <= last && std::ssize(times) < limit;
         t += step_ms) {
      times.push_back(t);
    }
    return times;
  }
  for (auto t = last; t >= first && std::ssize(times) < limit; t -= step_ms) times.push_back(t);
  std::reverse(times.begin(), times.end());
  return times;
}

}  // namespace

// The bars of `step_ms` that end at each of `ends_ms`, from the klines route's own source.
std::vector<StandIn::State::StatsBar> StandIn::State::bars_ending_at(
    const Instrument& inst, std::int64_t step_ms, const std::vector<std::int64_t>& ends_ms) {
  std::vector<StatsBar> bars;
  if (ends_ms.empty()) return bars;
  const auto first_open = ends_ms.front() - step_ms;
  const auto count = (ends_ms.back() - ends_ms.front()) / step_ms + 1;
  auto rows = futures_synthetic.klines(inst.symbol, step_ms, 0, first_open, std::nullopt, count);
  const double mark = static_cast<double>(futures.mark(inst.symbol).value_or(0)) / kOne;
  for (const auto end : ends_ms) {
    StatsBar bar{end, mark, mark, 0, 0};
    if (rows) {
      for (const auto& row : *rows) {
        const auto& r = row.as_array();
        if (r.size() < 10 || number_of(r[0]) != static_cast<double>(end - step_ms)) continue;
        bar.open = number_of(r[1]);
        bar.close = number_of(r[4]);
        bar.volume = number_of(r[5]);
        bar.taker_buy = number_of(r[9]);
      }
    }
    bars.push_back(bar);
  }
  return bars;
}

std::vector<Route> StandIn::State::futures_data_routes() {
  auto symbol_of = [this](Args& a, bool required) { return futures_symbol(a, required); };
  // The query every "/futures/data" route shares: symbol, period, limit (30, at most 500),
  // startTime and endTime; the grid times to answer, or the refusal.
  struct StatsQuery {
    Instrument inst;
    std::int64_t step_ms = 0;
    std::vector<std::int64_t> times;
  };
  auto stats_query = [this, symbol_of](Args& a) -> std::variant<Answer, StatsQuery> {
    const auto inst = symbol_of(a, true);
    const auto period = a.text("period", true);
    const auto limit = a.integer("limit").value_or(30);
    const auto start_ms = a.integer("startTime");
    const auto end_ms = a.integer("endTime");
    if (a.failed()) return a.failure();
    const auto step = stats_period_ms(*period);
    if (!step) return error(-1130, "Data sent for parameter 'period' is not valid.");
    if (limit < 1 || limit > 500) {
      return error(-1130, "Data sent for parameter 'limit' is not valid.");
    }
    const auto now_ms = now();
    return StatsQuery{*inst, *step,
                      grid_times(*step, now_ms, now_ms - kStatsHistoryMs, start_ms, end_ms, limit)};
  };

  std::vector<Route> routes;
  auto add = [&routes](const char* method, const char* path,
                       std::function<Answer(const Call&)> handle) {
    routes.push_back({method, path, Access::open, std::move(handle)});
  };

  add("GET", "/futures/data/openInterestHist", [this, stats_query](const Call& call) {
    Args a(call.params);
    auto query = stats_query(a);
    if (auto* refused = std::get_if<Answer>(&query)) return *refused;
    auto& q = std::get<StatsQuery>(query);
    const double phase = phase_of(q.inst.symbol);
    json::array rows;
    for (const auto& bar : bars_ending_at(q.inst, q.step_ms, q.times)) {
      // Contracts are counted against the bar's own close, so the dollar size stays near
      // kOpenInterestUsd and a past point never moves with the live mark.
      const double days = static_cast<double>(bar.end_ms) / kDayMs;
      const double contracts = kOpenInterestUsd / std::max(bar.close, 1e-9) *
                               (1 + 0.06 * std::sin(2 * std::numbers::pi * days / 3 + phase) +
                                0.02 * std::sin(2 * std::numbers::pi * days * 3.3 + phase));
      rows.push_back(
          json::object{{"symbol", q.inst.symbol},
                       {"sumOpenInterest", fmt::format("{:.8f}", contracts)},
                       {"sumOpenInterestValue", fmt::format("{:.8f}", contracts * bar.close)},
                       {"timestamp", bar.end_ms}});
    }
    return json_answer(rows);
  });

  add("GET", "/futures/data/topLongShortPositionRatio", [this, stats_query](const Call& call) {
    Args a(call.params);
    auto query = stats_query(a);
    if (auto* refused = std::get_if<Answer>(&query)) return *refused;
    auto& q = std::get<StatsQuery>(query);
    const double phase = phase_of(q.inst.symbol);
    json::array rows;
    for (const auto& bar : bars_ending_at(q.inst, q.step_ms, q.times)) {
      // The top accounts lean with the period's takers, a little, around a slow drift.
      const double bought = bar.volume > 0 ? bar.taker_buy / bar.volume : 0.5;
      const double days = static_cast<double>(bar.end_ms) / kDayMs;
      const double long_share = std::clamp(
          0.5 + 0.3 * (bought - 0.5) + 0.08 * std::sin(2 * std::numbers::pi * days / 2 + phase),
          0.2, 0.8);
      const auto long_text = fmt::format("{:.4f}", long_share);
      const auto short_text = fmt::format("{:.4f}", 1 - long_share);
      rows.push_back(
          json::object{{"symbol", q.inst.symbol},
                       {"longShortRatio", fmt::format("{:.4f}", long_share / (1 - long_share))},
                       {"longAccount", long_text},
                       {"shortAccount", short_text},
                       {"timestamp", bar.end_ms}});
    }
    return json_answer(rows);
  });

  // Settled funding, one row per 8-hour settlement, oldest first: the most recent `limit` (100,
  // at most 1000) without a start, else the oldest `limit` from it.
  add("GET", "/fapi/v1/fundingRate", [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    const auto limit = a.integer("limit").value_or(100);
    const auto start_ms = a.integer("startTime");
    const auto end_ms = a.integer("endTime");
    if (a.failed()) return a.failure();
    if (limit < 1 || limit > 1000) {
      return error(-1130, "Data sent for parameter 'limit' is not valid.");
    }
    std::vector<Instrument> insts;
    if (one) {
      insts.push_back(*one);
    } else {
      insts = futures.instruments();
    }
    const auto now_ms = now();
    const auto times =
        grid_times(kFundingEveryMs, now_ms, now_ms - 365 * kDayMs, start_ms, end_ms, limit);
    std::vector<std::pair<std::int64_t, json::object>> settled;
    for (const auto& inst : insts) {
      const auto f = futures_format(inst);
      for (const auto& bar : bars_ending_at(inst, kFundingEveryMs, times)) {
        // The interest part (0.01 % a period) plus a share of the premium the period built,
        // within the venue's usual cap.
        const double premium = bar.open > 0 ? (bar.close - bar.open) / bar.open : 0;
        const double rate = std::clamp(0.0001 + premium * 0.05, -0.0075, 0.0075);
        settled.emplace_back(
            bar.end_ms, json::object{{"symbol", inst.symbol},
                                     {"fundingTime", bar.end_ms},
                                     {"fundingRate", fmt::format("{:.8f}", rate)},
                                     {"markPrice", fmt::format("{:.{}f}", bar.close, f.price)}});
      }
    }
    std::stable_sort(settled.begin(), settled.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    if (std::ssize(settled) > limit) {
      if (start_ms) {
        settled.resize(limit);
      } else {
        settled.erase(settled.begin(), settled.end() - limit);
      }
    }
    json::array rows;
    for (auto& [t, row] : settled) rows.push_back(std::move(row));
    return json_answer(rows);
  });

  return routes;
}

}  // namespace ht::testbed::binance
