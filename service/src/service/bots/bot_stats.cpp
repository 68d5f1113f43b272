/*
 * Turns the kept trades of an account's runs into one JSON reply. A single pass adds each trade to
 * four tallies at once (its run, its script, its symbol and the whole), and it also collects the
 * closed trades and the search figures. The script and symbol groups become rows after that pass,
 * once their sums are complete. Nothing is kept between calls, and the clock comes in as `now_ms`.
 */
#include "service/bots/bot_stats.h"

#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <optional>

#include "service/bots/bot_trade_record.h"
#include "service/http/iso_time.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr std::int64_t kStatsHourMs = 3'600'000;

// Counts of one group of trades.
struct Agg {
  // Counts open and closed trades alike; the other members cover closed trades only.
  std::int64_t found = 0;
  std::int64_t trades = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double total_r = 0;
  double pnl_usd = 0;

  void add(const PaperTrade& t) {
    ++found;
    // An open trade has no final result yet, so it must leave before the sums. Otherwise it would
    // also enter the divisor of the win rate and the average.
    if (!t.close_ts) return;
    ++trades;
    if (t.pnl_r > 0) ++wins;
    if (t.pnl_r < 0) ++losses;
    total_r += t.pnl_r;
    pnl_usd += trade_pnl_usd(t);
  }

  // A break-even trade is neither a win nor a loss, but it is a closed trade: the win rate is
  // over every closed trade, as the terminal computes it for one run.
  json::object json() const {
    // With 3 wins, 1 loss and 1 break-even trade, n is 5 and the win rate 60. With no closed trade
    // both ratios are given as 0 instead of dividing by zero.
    const double n = static_cast<double>(trades);
    return {{"found", found},
            {"trades", trades},
            {"wins", wins},
            {"losses", losses},
            {"winRate", trades > 0 ? 100.0 * static_cast<double>(wins) / n : 0.0},
            {"avgR", trades > 0 ? total_r / n : 0.0},
            {"totalR", total_r},
            {"pnlUsd", pnl_usd}};
  }
};

json::value time_or_null(const std::optional<std::int64_t>& ms) {
  return ms ? json::value(iso_time(*ms)) : json::value(nullptr);
}

struct Group {
  Agg agg;
  std::int64_t instances = 0;
};

}  // namespace

json::object bot_stats(const std::vector<RunTrades>& runs, std::int64_t now_ms,
                       std::size_t recent) {
  Agg overall;
  std::map<std::string, Group> by_script;
  std::map<std::string, std::string> script_names;
  std::map<std::string, Group> by_symbol;
  json::array by_instance;
  // Points into `runs`, which stays unchanged for the whole call, so no trade is copied for
  // sorting.
  struct Closed {
    const RunTrades* run;
    const PaperTrade* trade;
  };
  std::vector<Closed> closed;
  std::optional<std::int64_t> active_since;
  std::int64_t found_24h = 0;
  std::int64_t found_1h = 0;

  for (const auto& r : runs) {
    Agg agg;
    for (const auto& t : r.trades) {
      agg.add(t);
      overall.add(t);
      by_script[r.run.script_id].agg.add(t);
      by_symbol[r.run.symbol].agg.add(t);
      if (t.close_ts) closed.push_back({&r, &t});
      // The bound itself is outside: at `now_ms` 100,000,000 a trade must have opened after
      // 13,600,000. A trade of the last hour counts in both figures, whether it is closed or still
      // open.
      if (t.open_ts > now_ms - 24 * kStatsHourMs) ++found_24h;
      if (t.open_ts > now_ms - kStatsHourMs) ++found_1h;
    }
    // Counted outside the trade loop, so a run without trades still gives its script and symbol a
    // row.
    ++by_script[r.run.script_id].instances;
    ++by_symbol[r.run.symbol].instances;
    script_names[r.run.script_id] = r.script_name;
    if (r.run.state == "RUNNING" && r.run.started_ms) {
      // The earliest start among the runs still running. The first such run is compared with
      // itself, as there is no earlier value.
      active_since = std::min(active_since.value_or(*r.run.started_ms), *r.run.started_ms);
    }
    auto row = agg.json();
    row["instanceId"] = r.run.id;
    row["scriptId"] = r.run.script_id;
    row["scriptName"] = r.script_name;
    row["symbol"] = r.run.symbol;
    row["mode"] = r.run.mode;
    row["state"] = r.run.state;
    row["startedAt"] = time_or_null(r.run.started_ms);
    row["stoppedAt"] = time_or_null(r.run.stopped_ms);
    by_instance.push_back(std::move(row));
  }

  json::array scripts;
  for (const auto& [id, g] : by_script) {
    auto row = g.agg.json();
    row["scriptId"] = id;
    // The name is there for each id, because the same pass fills both maps.
    row["scriptName"] = script_names[id];
    row["instances"] = g.instances;
    scripts.push_back(std::move(row));
  }
  json::array symbols;
  for (const auto& [symbol, g] : by_symbol) {
    auto row = g.agg.json();
    row["symbol"] = symbol;
    row["instances"] = g.instances;
    symbols.push_back(std::move(row));
  }

  // Newest close first; a tie keeps the later-opened trade first.
  std::sort(closed.begin(), closed.end(), [](const Closed& a, const Closed& b) {
    // Reading `close_ts` is allowed here because only trades that have one were collected.
    if (*a.trade->close_ts != *b.trade->close_ts) return *a.trade->close_ts > *b.trade->close_ts;
    return a.trade->open_ts > b.trade->open_ts;
  });
  json::array recent_trades;
  for (const auto& c : closed) {
    // The list is already sorted, so stopping here keeps the newest; a `recent` of 0 gives an
    // empty array.
    if (recent_trades.size() >= recent) break;
    const auto& t = *c.trade;
    recent_trades.push_back(json::object{{"id", std::to_string(t.id)},
                                         {"instanceId", c.run->run.id},
                                         {"scriptName", c.run->script_name},
                                         {"symbol", c.run->run.symbol},
                                         {"side", t.long_side ? "LONG" : "SHORT"},
                                         {"entry", t.entry},
                                         {"qty", t.qty},
                                         {"pnlUsd", trade_pnl_usd(t)},
                                         {"pnlR", t.pnl_r},
                                         {"openTs", iso_time(t.open_ts)},
                                         {"closeTs", iso_time(*t.close_ts)}});
  }

  return {{"overall", overall.json()},
          {"byScript", std::move(scripts)},
          {"bySymbol", std::move(symbols)},
          {"byInstance", std::move(by_instance)},
          {"recentTrades", std::move(recent_trades)},
          {"search", json::object{{"activeSince", time_or_null(active_since)},
                                  {"foundLast24h", found_24h},
                                  {"foundLast1h", found_1h}}}};
}

}  // namespace ht::service
