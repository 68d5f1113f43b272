/*
 * Turns the closed trades of many runs into the history of one account and returns it as JSON.
 * Their entries are first replayed on minute bars, which gives a fill time, a cancellation or no
 * answer; the trades not cancelled are sorted by entry time and walked once. The equity is shared
 * along that walk: results of trades already closed are booked before the next entry is sized, so
 * the order of the steps decides which trades fit the budget.
 */
#include "service/bots/bot_theoretical.h"

#include <algorithm>
#include <boost/json.hpp>
#include <limits>
#include <optional>

#include "service/bots/bot_trade_record.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// Where the theoretical limit filled, or when it was cancelled; neither when the kept bars cannot
// tell (missing or broken bars in the window): the run's own fill stands in.
struct EntryReplay {
  std::optional<std::int64_t> filled_ms;
  std::optional<std::int64_t> cancelled_ms;
};

// Walks the minutes from the one holding the run's entry and stops at the first bar that settles
// the limit. The trade must be closed, since close_ts is read unchecked. The result is also empty
// when the window ends with the price having neither touched the entry nor run away.
EntryReplay replay_entry(const RunTrade& rt, const MinuteBars& bars) {
  const auto& t = rt.trade;
  const auto from = t.open_ts - t.open_ts % kMinuteMs;
  // The end is exclusive, so the added millisecond keeps a bar that opens exactly at the close.
  const auto to = std::min(from + kEntrySearchMs, *t.close_ts + 1);
  auto expected = from;
  for (const auto& bar : bars(rt.symbol, from, to)) {
    // A hole in the bars: what happened in it is unknown.
    if (bar.open_ms != expected) return {};
    expected += kMinuteMs;
    const bool touched = t.long_side ? bar.low <= t.entry : bar.high >= t.entry;
    // The touch is tested before the run-away, so a bar that does both counts as a fill. The first
    // bar may open before the run entered: with an entry at 90,000 ms it opens at 60,000, and the
    // fill is put at 90,000.
    if (touched) return {std::max(bar.open_ms, t.open_ts), std::nullopt};
    // At an entry of 200 this is 1, so a high above 201 cancels a long and a low below 199 cancels
    // a short.
    const double away = t.entry * kEntryMissPct / 100;
    const bool ran = t.long_side ? bar.high > t.entry + away : bar.low < t.entry - away;
    if (ran) return {std::nullopt, bar.open_ms};
  }
  return {};
}

json::value seconds(std::int64_t ms) { return ms / 1000; }

// A trade the account accepted. rt points into the caller's vector, and risk_usd stays as sized at
// entry, whatever the equity does later.
struct Taken {
  const RunTrade* rt;
  std::int64_t entry_ms;
  bool fallback;
  double equity_at_entry;
  double risk_usd;
  bool realised = false;
};

}  // namespace

json::object theoretical_account(const std::vector<RunTrade>& trades, double start_budget,
                                 double risk_pct, const MinuteBars& bars) {
  struct Candidate {
    const RunTrade* rt;
    std::int64_t entry_ms;
    bool fallback;
  };
  std::vector<Candidate> candidates;
  json::array skipped_missed;
  std::int64_t considered = 0;
  for (const auto& rt : trades) {
    // Must come before the replay, which dereferences close_ts.
    if (!rt.trade.close_ts) continue;
    ++considered;
    const auto replay = replay_entry(rt, bars);
    if (replay.cancelled_ms) {
      skipped_missed.push_back(json::object{{"id", std::to_string(rt.trade.id)},
                                            {"instanceId", rt.instance_id},
                                            {"symbol", rt.symbol},
                                            {"side", rt.trade.long_side ? "LONG" : "SHORT"},
                                            {"entry", rt.trade.entry},
                                            {"realOpenTs", seconds(rt.trade.open_ts)},
                                            {"cancelledAt", seconds(*replay.cancelled_ms)}});
      continue;
    }
    candidates.push_back({&rt, replay.filled_ms.value_or(rt.trade.open_ts), !replay.filled_ms});
  }
  // Trades entering in the same millisecond keep their input order, which decides who gets the
  // budget first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.entry_ms < b.entry_ms; });

  double equity = start_budget;
  json::array curve{json::object{{"ts", nullptr}, {"equity", start_budget}}};
  std::vector<Taken> taken;
  // Books the results of the taken trades that closed up to `until_ms`, in the order they closed.
  const auto realise = [&](std::int64_t until_ms) {
    // These pointers into taken hold because nothing is appended to it while results are booked.
    std::vector<Taken*> due;
    for (auto& k : taken) {
      // The bound is inclusive: a trade closing at the very moment another enters frees its risk
      // for it.
      if (!k.realised && *k.rt->trade.close_ts <= until_ms) due.push_back(&k);
    }
    std::stable_sort(due.begin(), due.end(), [](const Taken* a, const Taken* b) {
      return *a->rt->trade.close_ts < *b->rt->trade.close_ts;
    });
    for (auto* k : due) {
      k->realised = true;
      // With 1,000 of equity and 1 % risk, a trade with a pnl_r of 2 adds 20, and the next one
      // then risks 10.2.
      equity += k->rt->trade.pnl_r * k->risk_usd;
      curve.push_back(json::object{{"ts", seconds(*k->rt->trade.close_ts)}, {"equity", equity}});
    }
  };

  json::array skipped_budget;
  for (const auto& c : candidates) {
    realise(c.entry_ms);
    double locked = 0;
    for (const auto& k : taken) {
      if (!k.realised) locked += k.risk_usd;
    }
    // Equity holds booked results only, so open trades count through their locked risk and not
    // through a running profit. At 1,000 and 40 % two open trades lock 800 and a third would make
    // it 1,200, so it is skipped; a sum equal to the equity still passes.
    const double risk = equity * risk_pct / 100;
    if (!(equity > 0) || locked + risk > equity) {
      const auto& t = c.rt->trade;
      skipped_budget.push_back(json::object{{"id", std::to_string(t.id)},
                                            {"instanceId", c.rt->instance_id},
                                            {"symbol", c.rt->symbol},
                                            {"side", t.long_side ? "LONG" : "SHORT"},
                                            {"openTs", seconds(c.entry_ms)},
                                            {"wouldRiskUsd", risk},
                                            {"lockedAtTheTime", locked},
                                            {"equityAtTheTime", equity}});
      continue;
    }
    taken.push_back({c.rt, c.entry_ms, c.fallback, equity, risk});
  }
  // Candidates have a close time, so this books whatever is left; finalEquity and the end of the
  // curve depend on it.
  realise(std::numeric_limits<std::int64_t>::max());

  json::array out;
  for (const auto& k : taken) {
    const auto& t = k.rt->trade;
    out.push_back(json::object{{"id", std::to_string(t.id)},
                               {"instanceId", k.rt->instance_id},
                               {"symbol", k.rt->symbol},
                               {"side", t.long_side ? "LONG" : "SHORT"},
                               {"entry", t.entry},
                               {"realEntryTs", seconds(t.open_ts)},
                               {"theoreticalEntryTs", seconds(k.entry_ms)},
                               {"entryFallback", k.fallback},
                               {"closeTs", seconds(*t.close_ts)},
                               {"closeReason", close_code(t)},
                               {"pnlR", t.pnl_r},
                               {"equityAtEntry", k.equity_at_entry},
                               {"riskUsd", k.risk_usd},
                               {"theoreticalPnlUsd", t.pnl_r * k.risk_usd}});
  }
  // The counts are read before the arrays are given away, since braced initialisers are evaluated
  // left to right.
  return {{"ok", true},
          {"startBudget", start_budget},
          {"riskPct", risk_pct},
          {"finalEquity", equity},
          {"totalReturnPct", (equity - start_budget) / start_budget * 100},
          {"tradesConsidered", considered},
          {"tradesAccepted", static_cast<std::int64_t>(taken.size())},
          {"tradesSkippedBudget", static_cast<std::int64_t>(skipped_budget.size())},
          {"tradesSkippedEntryMissed", static_cast<std::int64_t>(skipped_missed.size())},
          {"trades", std::move(out)},
          {"skippedBudget", std::move(skipped_budget)},
          {"skippedEntryMissed", std::move(skipped_missed)},
          {"equityCurve", std::move(curve)}};
}

}  // namespace ht::service
