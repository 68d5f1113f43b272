/*
 * Drives the risk gate's functions with explicit times and checks when an entry is refused, with
 * which text, and when a lock ends. Most rules are rows of one table: each scenario plays its
 * steps in time order on a single RiskState, so every step sees what the earlier ones left behind.
 * The gate takes the time as an argument, which lets the table jump from noon to midnight without
 * waiting. The remaining tests look at the state itself: the change of day, the endless lock, and
 * a flat evaluation with no fills before it.
 */
#include "trade/risk_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "net/clock.h"

namespace ht::risk_gate_test {
namespace {

using namespace std::chrono_literals;

// 2023-11-14T00:00:00.000Z, the start of a UTC day.
constexpr std::uint64_t kDay = 1'699'920'000'000;
constexpr std::uint64_t kMin = 60'000;

// One step of a scenario: an entry check (expecting a pass or the refusal's text), a fill's
// realized PnL, a flat symbol's trade evaluation or a reconciled loss, at a time of the day.
struct Step {
  // The kind selects the gate function that the loop in the scenario test calls, and with it the
  // fields that are read.
  enum Kind { check, fill, flat, reconcile } kind;
  std::uint64_t at;
  double value = 0;         // notional for a check, PnL for a fill, loss for a reconcile
  std::string expect = "";  // a check's refusal text; empty for a pass
  std::string symbol = "BTCUSDT";
  // Signed value in the same unit as the notional; the cap adds the absolute amounts, so -4000 and
  // 6000 make exactly 10000.
  double position = 0;
  // Matters only where the scenario's config sets require_sl.
  bool has_sl = true;
};

// The symbol is a filler here: the gate's check is not given one, so the rate and position rules
// are tested without regard to it.
Step check(std::uint64_t at, double notional, std::string expect = "", double position = 0,
           bool has_sl = true) {
  return {Step::check, at, notional, std::move(expect), "BTCUSDT", position, has_sl};
}
// A loss is a negative PnL here, whereas reconcile takes the loss as a positive amount.
Step fill(std::uint64_t at, double pnl, std::string symbol = "BTCUSDT") {
  return {Step::fill, at, pnl, "", std::move(symbol)};
}
// Has to follow the fills of the same symbol, since it judges the sum they have built up.
Step flat(std::uint64_t at, std::string symbol = "BTCUSDT") {
  return {Step::flat, at, 0, "", std::move(symbol)};
}
Step reconcile(std::uint64_t at, double loss) { return {Step::reconcile, at, loss}; }

struct Scenario {
  const char* name;
  RiskConfig config;
  std::vector<Step> steps;
};

// Starts from the default config, so a scenario states only what differs: by default 10 orders per
// second, a 10000 position cap, a 500 daily limit, and a 30 minute lock after 3 losses in 10
// minutes.
RiskConfig with(auto change) {
  RiskConfig config;
  change(config);
  return config;
}

std::string daily_text(std::uint64_t until) {
  return "daily loss limit reached, locked until " + std::to_string(until) + " (epoch ms)";
}
std::string tilt_text(std::uint64_t until) {
  return "losing streak \u2014 tilt lock until " + std::to_string(until) + " (epoch ms)";
}

TEST(RiskGate, ScenariosFollowTheRulesInTheirFixedOrder) {
  // A daily lock ends at the next UTC midnight, and the end is exclusive: a check at midnight - 1
  // is refused and one at midnight passes.
  const std::uint64_t noon = kDay + 12 * 3'600'000;
  const std::uint64_t midnight = kDay + kDayMs;
  const std::string rate = "order rate limit exceeded (10/s)";
  // Some rows worked out. Losses of 300 and 250 make 550 and lock at 500; had the win of 120
  // counted, 430 would not. A reconciled 500 locks too, so reaching the limit is enough. A third
  // loss at minute 9 locks until 9 + 30 = 39. With one order per second, the refusals at 500 and
  // 999 ms must not be recorded, or the entry at 1000 ms would be refused as well. Three losses of
  // 200 trip both locks, which shows which text comes first.
  const Scenario scenarios[] = {
      {"two losses lock at the second until midnight; a win between them lowers nothing",
       {},
       {fill(noon, -300), check(noon + 1, 100), fill(noon + 2, 120), fill(noon + 3, -250),
        check(noon + 4, 100, daily_text(midnight)), check(midnight - 1, 100, daily_text(midnight)),
        check(midnight, 100)}},
      {"a loss just under the limit does not lock",
       {},
       {fill(noon, -499.99), check(noon + 1, 100)}},
      {"the position cap counts the absolute position; a total equal to the cap passes",
       {},
       {check(noon, 6000, "", -4000),
        check(noon + 1000, 6000, "position $10000.01 exceeds the $10000.00 limit", -4000.01),
        check(noon + 2000, -10000.01, "position $10000.01 exceeds the $10000.00 limit")}},
      {"ten entries within a second pass, the eleventh is refused, the first's slot frees at 1000 "
       "ms",
       {},
       {check(noon, 1), check(noon + 100, 1), check(noon + 100, 1), check(noon + 200, 1),
        check(noon + 300, 1), check(noon + 400, 1), check(noon + 500, 1), check(noon + 600, 1),
        check(noon + 700, 1), check(noon + 800, 1), check(noon + 999, 1, rate),
        check(noon + 1000, 1)}},
      {"with five per second the sixth is refused with the same 10/s text",
       with([](RiskConfig& c) { c.max_orders_per_sec = 5; }),
       {check(noon, 1), check(noon, 1), check(noon, 1), check(noon, 1), check(noon, 1),
        check(noon, 1, rate)}},
      {"with zero per second every entry is refused",
       with([](RiskConfig& c) { c.max_orders_per_sec = 0; }),
       {check(noon, 1, rate), check(noon + 5000, 1, rate)}},
      {"a refused entry leaves no trace in the rate window",
       with([](RiskConfig& c) { c.max_orders_per_sec = 1; }),
       {check(noon, 1), check(noon + 500, 20000, "position $20000.00 exceeds the $10000.00 limit"),
        check(noon + 999, 1, rate), check(noon + 1000, 1)}},
      {"require-SL refuses an entry without a stop, but a lock's text comes first",
       with([](RiskConfig& c) { c.require_sl = true; }),
       {check(noon, 1, "entry without SL rejected by the risk gate (require_sl)", 0, false),
        check(noon, 1, "", 0, true), fill(noon + 1, -600),
        check(noon + 2, 1, daily_text(midnight), 0, false)}},
      {"three losing trades within the window lock for 30 minutes from the third",
       {},
       {fill(noon, -10, "A"), flat(noon, "A"), fill(noon + kMin, -10, "B"), flat(noon + kMin, "B"),
        check(noon + kMin, 1), fill(noon + 9 * kMin, -10, "A"), flat(noon + 9 * kMin, "A"),
        check(noon + 9 * kMin, 1, tilt_text(noon + 39 * kMin)),
        // A fourth loss during the lock does not extend it.
        fill(noon + 20 * kMin, -10), flat(noon + 20 * kMin),
        check(noon + 39 * kMin - 1, 1, tilt_text(noon + 39 * kMin)), check(noon + 39 * kMin, 1)}},
      {"a winning trade restarts the count; a trade netting exactly 0 neither counts nor resets",
       {},
       {fill(noon, -10), flat(noon), fill(noon + 1, -10), flat(noon + 1), fill(noon + 2, 25),
        flat(noon + 2), fill(noon + 3, -10), flat(noon + 3), fill(noon + 4, -10), flat(noon + 4),
        fill(noon + 5, 10), fill(noon + 5, -10), flat(noon + 5), check(noon + 6, 1),
        fill(noon + 7, -10), flat(noon + 7), check(noon + 8, 1, tilt_text(noon + 7 + 30 * kMin))}},
      {"losses older than the window drop out when the next loss arrives",
       {},
       {fill(noon, -10), flat(noon), fill(noon + kMin, -10), flat(noon + kMin),
        fill(noon + 11 * kMin, -10), flat(noon + 11 * kMin), check(noon + 11 * kMin, 1)}},
      {"a streak of 0 records no losing trade at all",
       with([](RiskConfig& c) { c.tilt_loss_streak = 0; }),
       {fill(noon, -1), flat(noon), fill(noon, -1), flat(noon), fill(noon, -1), flat(noon),
        check(noon, 1)}},
      {"daily and tilt locks together: the daily text wins",
       {},
       {fill(noon, -200), flat(noon), fill(noon, -200), flat(noon), fill(noon, -200), flat(noon),
        check(noon + 1, 1, daily_text(midnight))}},
      {"a limit of 0 never locks",
       with([](RiskConfig& c) { c.daily_loss_limit_usd = 0; }),
       {fill(noon, -100000), check(noon + 1, 1)}},
      {"a reconciled loss raises today's loss and locks; a NaN changes nothing",
       {},
       {reconcile(noon, std::nan("")), check(noon, 1), reconcile(noon + 1, 500),
        check(noon + 2, 1, daily_text(midnight))}},
      {"a notional or position that is not a finite number is refused",
       {},
       {check(noon, std::nan(""),
              "entry notional or position value is not a finite number: rejected by the risk gate"),
        check(noon, 1,
              "entry notional or position value is not a finite number: rejected by the risk gate",
              std::numeric_limits<double>::infinity()),
        check(noon, 1)}},
  };
  for (const auto& scenario : scenarios) {
    // A fresh state for each scenario, so no lock, loss or rate entry carries over into the next.
    RiskState state;
    state.config = scenario.config;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& s = scenario.steps[i];
      switch (s.kind) {
        case Step::check: {
          // A check that passes also changes the state: it takes a slot in the one-second rate
          // window, so adding a check to a scenario can alter later results.
          const auto refusal = risk_gate_check(state, s.has_sl, s.value, s.position, s.at);
          // A pass is turned into an empty text, so one comparison covers both an unexpected
          // refusal and a missing one.
          EXPECT_EQ(refusal ? risk_rejection_text(*refusal) : "", s.expect)
              << scenario.name << ", step " << i;
          break;
        }
        case Step::fill:
          // Feeds two sums: the day's loss, which a win does not lower, and the symbol's own PnL,
          // which waits for the flat step.
          risk_record_realized_pnl(state, s.symbol, s.value, s.at);
          break;
        case Step::flat:
          // Judges the symbol's net PnL as one trade: +10 and -10 net to 0 and leave the losing
          // streak as it was. The next trade starts from a new sum.
          risk_record_trade_result(state, s.symbol, s.at);
          break;
        case Step::reconcile:
          risk_set_realized_loss(state, s.value, s.at);
          break;
      }
    }
  }
}

TEST(RiskGate, TheDayRollsOverAtExactlyUtcMidnightOnTheClock) {
  ManualClock clock(static_cast<std::int64_t>(kDay + kDayMs - 1));  // 23:59:59.999
  // Reads the clock again at each call, so the same expression gives the new time after the
  // advance.
  const auto now = [&] { return static_cast<std::uint64_t>(clock.wall_ms()); };
  RiskState state;
  risk_record_realized_pnl(state, "BTCUSDT", -120, now());
  // The index counts whole days since the epoch: 1699920000000 / 86400000 = 19675.
  EXPECT_EQ(state.loss_day_index, kDay / kDayMs);
  // The loss is kept as a positive amount, although the fill came in as -120.
  EXPECT_EQ(state.realized_loss_today_usd, 120);

  clock.advance(1ms);  // 00:00:00.000 of the next day
  // Moving the clock does not touch the state; the day changes when a gate function is called with
  // the new time.
  risk_refresh(state, now());
  EXPECT_EQ(state.loss_day_index, kDay / kDayMs + 1);
  EXPECT_EQ(state.realized_loss_today_usd, 0);
  // Yesterday's PnL of a symbol is still evaluated when the symbol goes flat.
  EXPECT_EQ(state.pnl_by_symbol.at("BTCUSDT"), -120);
}

TEST(RiskGate, TheEndlessLockOutlivesTimeAndASwitchedOffLimitUntilUnlocked) {
  RiskState state;
  state.locked_until_ms = kEndlessLock;
  // A limit of 0 switches the daily rule off, which would drop an ordinary lock; the endless value
  // has to be exempt from that as well as from expiry.
  state.config.daily_loss_limit_usd = 0;
  const auto refusal = risk_gate_check(state, true, 1, 0, kDay + 365 * kDayMs);
  // Stops the test here on a pass, because the next line dereferences the refusal.
  ASSERT_TRUE(refusal);
  EXPECT_EQ(risk_rejection_text(*refusal),
            "daily loss limit reached, locked until 18446744073709551615 (epoch ms)");

  // An ordinary lock is dropped by the refresh once the limit is switched off.
  RiskState ordinary;
  ordinary.locked_until_ms = kDay + kDayMs;
  // A negative limit counts as switched off, just like 0.
  ordinary.config.daily_loss_limit_usd = -1;
  // The lock would run until the end of the day, so its removal one millisecond into the day can
  // only come from the limit.
  risk_refresh(ordinary, kDay + 1);
  EXPECT_FALSE(ordinary.locked_until_ms);
}

TEST(RiskGate, AFlatEvaluationWithoutFillsChangesNothingButTheRefresh) {
  RiskState state;
  // An earlier loss that must survive: a flat symbol without fills may neither add a losing trade
  // nor reset the streak.
  state.recent_loss_ts_ms = {kDay + 1};
  RiskState expected = state;
  risk_record_trade_result(state, "ETHUSDT", kDay + 2);
  // Recording a result refreshes the state first, which sets the loss day, so the expected copy
  // needs the same refresh before the two can be equal.
  risk_refresh(expected, kDay + 2);
  EXPECT_EQ(state, expected);
}

}  // namespace
}  // namespace ht::risk_gate_test
