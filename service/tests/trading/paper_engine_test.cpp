// The service's paper engine against the table of cases the pages' engine is tested with, so the
// two cannot drift apart: a fill the page shows is the fill the service keeps.

#include "service/trading/paper_engine.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <fstream>
#include <sstream>

namespace ht::service::paper {
namespace {

namespace json = boost::json;

json::value load_cases() {
  std::ifstream in(HT_PAPER_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Numbers match to a relative 1e-9; objects on the fields the case names; lists in full length.
std::string mismatch(const json::value& actual, const json::value& expected,
                     const std::string& path) {
  // The expected value's kind picks the rule, so an actual value of another kind comes back as a
  // miss with its path, such as "positions[0].sl", and an empty string means a match.
  if (expected.is_number()) {
    const double e = expected.to_number<double>();
    if (!actual.is_number()) return path + ": " + json::serialize(actual) + " is not a number";
    const double a = actual.to_number<double>();
    // The tolerance never goes below 1e-9: an expected 0.5 allows 1e-9, an expected 20000 allows
    // 2e-5. An expected 0 can therefore still match a tiny rounding remainder.
    if (std::abs(a - e) > 1e-9 * std::max(1.0, std::abs(e))) {
      return path + ": " + json::serialize(actual) + " is not " + json::serialize(expected);
    }
    return {};
  }
  if (expected.is_array()) {
    const auto& want = expected.as_array();
    // The sizes are compared before any item is read, so the loop below cannot index past the end
    // of the actual list.
    if (!actual.is_array() || actual.as_array().size() != want.size()) {
      return path + ": " + json::serialize(actual) + " does not have " +
             std::to_string(want.size()) + " items";
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      auto miss = mismatch(actual.as_array()[i], want[i], path + "[" + std::to_string(i) + "]");
      if (!miss.empty()) return miss;
    }
    return {};
  }
  if (expected.is_object()) {
    if (!actual.is_object()) return path + ": missing";
    for (const auto& [key, value] : expected.as_object()) {
      // A field the actual object lacks is compared as null, so a case can ask for "not set" by
      // naming the field with null. Fields the case does not name are ignored.
      const auto* got = actual.as_object().if_contains(key);
      auto miss = mismatch(got ? *got : json::value(nullptr), value, path + "." + std::string(key));
      if (!miss.empty()) return miss;
    }
    return {};
  }
  return actual == expected
             ? std::string()
             : path + ": " + json::serialize(actual) + " is not " + json::serialize(expected);
}

// Plays one case's steps on one account. It owns all that the engine works on through the Context:
// the state, the last prices, the clock and the id counter.
struct Runner {
  Runner(std::string symbol, std::int64_t now) : symbol(std::move(symbol)), now(now) {}
  std::string symbol;
  std::int64_t now;
  State state = fresh_state();
  std::map<std::string, double, std::less<>> last;
  int ids = 0;

  // The callbacks hold this Runner's address, so it must stay in place while a context is in use.
  // The clock is read at each call, so a later change of `now` reaches a context already built.
  // Ids are repeatable and differ even when the clock stands still: the first at time 5 is "v1-5".
  Context context() {
    return Context{state, last, [this] { return now; },
                   [this] { return "v" + std::to_string(++ids) + "-" + std::to_string(now); }};
  }

  // A step's parts run in this fixed order, whatever their order in the table: clock, price,
  // repeat, command, adopt, expect. A price in the same step is thus known to its command, and the
  // expectations see the result of everything before them.
  void run(const json::array& steps) {
    for (const auto& item : steps) {
      const auto& step = item.as_object();
      auto ctx = context();
      if (const auto* t = step.if_contains("now")) now = t->to_number<std::int64_t>();
      if (const auto* p = step.if_contains("price")) feed(ctx, symbol, p->to_number<double>());
      if (const auto* n = step.if_contains("repeat")) {
        // Nested steps run on this same Runner, so state, clock and ids carry on from one round to
        // the next.
        for (auto i = n->to_number<int>(); i > 0; --i) run(step.at("steps").as_array());
      }
      if (const auto* cmd = step.if_contains("cmd")) {
        json::object args{{"symbol", symbol}};
        // The step's own arguments go over the default, so a case may name another symbol.
        for (const auto& [k, v] : step.at("args").as_object()) args[k] = v;
        const auto out = apply(ctx, std::string(cmd->as_string()), args);
        // Without an "error" in the step the command has to succeed, even when the case checks no
        // reply.
        if (const auto* error = step.if_contains("error")) {
          EXPECT_FALSE(out.ok) << *cmd;
          EXPECT_EQ(out.error, error->as_string());
        } else {
          EXPECT_TRUE(out.ok) << *cmd << ": " << out.error;
          if (const auto* reply = step.if_contains("reply")) {
            EXPECT_EQ(mismatch(out.reply, *reply, std::string(cmd->as_string())), "");
          }
        }
      }
      if (const auto* raw = step.if_contains("adopt")) {
        auto adopted = read_state(*raw);
        EXPECT_EQ(adopted.has_value(), step.at("adopted").as_bool()) << json::serialize(*raw);
        // A refused state leaves the current one as it was, which a following "expect" can check.
        if (adopted) state = std::move(*adopted);
      }
      if (const auto* expect = step.if_contains("expect")) check(expect->as_object());
    }
  }

  void check(const json::object& e) {
    const auto s = to_json(state);
    for (const char* key : {"balance", "positions", "orders"}) {
      if (const auto* want = e.if_contains(key)) {
        EXPECT_EQ(mismatch(s.at(key), *want, key), "");
      }
    }
    // Closes stand newest first and a case lists only the newest it cares about: one wanted out of
    // three compares the first alone. The min keeps the range inside the list when there are too
    // few, and mismatch then reports the length.
    if (const auto* want = e.if_contains("closed")) {
      json::array head(s.at("closed").as_array().begin(),
                       s.at("closed").as_array().begin() +
                           static_cast<std::ptrdiff_t>(std::min(want->as_array().size(),
                                                                s.at("closed").as_array().size())));
      EXPECT_EQ(mismatch(head, *want, "closed"), "");
    }
    if (const auto* count = e.if_contains("closedCount")) {
      EXPECT_EQ(state.closed.size(), count->to_number<std::size_t>());
    }
  }
};

TEST(PaperEngine, RunsTheSharedCases) {
  const auto table = load_cases();
  ASSERT_TRUE(table.is_object()) << "cannot read " << HT_PAPER_CASES;
  const auto& cases = table.at("cases").as_array();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at("name").as_string()));
    // A new Runner for each case, so no case depends on what an earlier one left behind.
    Runner runner(std::string(table.at("symbol").as_string()),
                  table.at("now").to_number<std::int64_t>());
    runner.run(c.at("steps").as_array());
  }
}

TEST(PaperEngine, StateRoundTripsThroughItsJson) {
  Runner runner("ETHUSDT", 5);
  auto ctx = runner.context();
  feed(ctx, "ETHUSDT", 100);
  json::object args{{"symbol", "ETHUSDT"},
                    {"side", "SELL"},
                    {"orderType", "MARKET"},
                    {"qty", 2},
                    {"sl", 120},
                    {"tps", json::array{json::object{{"price", 90}, {"qty", 1}}}}};
  ASSERT_TRUE(apply(ctx, "place_order", args).ok);
  args["orderType"] = "LIMIT";
  args["price"] = 130;
  ASSERT_TRUE(apply(ctx, "place_order", args).ok);
  ASSERT_TRUE(apply(ctx, "close_partial", json::object{{"symbol", "ETHUSDT"}}).ok);
  // By now the state has been through a market fill, a limit order away from the price and a
  // partial close. Comparing the serialized text, not using mismatch, makes every written field
  // count, along with its order.
  const auto once = to_json(runner.state);
  const auto back = read_state(once);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(json::serialize(to_json(*back)), json::serialize(once));
}

// What the service does for a closed terminal with an entry's `auto` record: break-even at
// `beAtR`, then the stop one R step behind the last whole step reached, only ever tightening.
TEST(PaperEngine, AutoStopMovesTheStopToBreakEvenAndThenByWholeRSteps) {
  // The short mirrors the long around the entry of 100: at(-2), the first stop, is 98 for the long
  // and 102 for the short, so one R is 2 both ways.
  for (const double direction : {1.0, -1.0}) {
    SCOPED_TRACE(direction > 0 ? "long" : "short");
    Runner runner("BTCUSDT", 5);
    auto ctx = runner.context();
    const auto at = [direction](double offset) { return 100 + direction * offset; };
    feed(ctx, "BTCUSDT", 100);
    ASSERT_TRUE(
        apply(
            ctx, "place_order",
            json::object{{"symbol", "BTCUSDT"},
                         {"side", direction > 0 ? "BUY" : "SELL"},
                         {"orderType", "MARKET"},
                         {"qty", 1},
                         {"sl", at(-2)},
                         {"auto", json::object{{"beAtR", 1}, {"trailStepR", 1}, {"beDone", true}}}})
            .ok);
    // The order claims `beDone` already, yet the print at 2 (1R) must still move the stop to the
    // entry. At 6 (3R) it goes to 2R, which is at(4), and 6.5 is still 3R. At 8 (4R) it goes to
    // at(6), and the fall back to 7 must not loosen it.
    const struct {
      double offset;
      bool changed;
      double sl;
    } prints[] = {{1.9, false, at(-2)}, {2, true, 100},   {2.5, false, 100}, {6, true, at(4)},
                  {6.5, false, at(4)},  {8, true, at(6)}, {7, false, at(6)}};
    for (const auto& p : prints) {
      EXPECT_EQ(feed(ctx, "BTCUSDT", at(p.offset)), p.changed) << p.offset;
      ASSERT_EQ(runner.state.positions.size(), 1u);
      EXPECT_DOUBLE_EQ(*runner.state.positions[0].sl, p.sl) << p.offset;
    }
    // The stop it moved to closes the position at it.
    EXPECT_TRUE(feed(ctx, "BTCUSDT", at(5.5)));
    EXPECT_TRUE(runner.state.positions.empty());
    // The print was at 5.5 but the close counts at the stop, 6 from the entry with a quantity of
    // 1, so the profit is 6 for the long and the short alike.
    EXPECT_DOUBLE_EQ(runner.state.closed.front().pnl, 6);
    EXPECT_EQ(runner.state.closed.front().reason, "sl");
  }
}

TEST(PaperEngine, AutoStopProgressSurvivesTheStoredState) {
  Runner runner("BTCUSDT", 5);
  auto ctx = runner.context();
  feed(ctx, "BTCUSDT", 100);
  ASSERT_TRUE(apply(ctx, "place_order",
                    json::object{{"symbol", "BTCUSDT"},
                                 {"side", "BUY"},
                                 {"orderType", "MARKET"},
                                 {"qty", 1},
                                 {"sl", 98},
                                 {"auto", json::object{{"beAtR", 1}, {"trailStepR", 1}}}})
                  .ok);
  feed(ctx, "BTCUSDT", 106);  // break-even
  feed(ctx, "BTCUSDT", 106);  // two steps: the stop one step behind, at 104
  auto back = read_state(to_json(runner.state));
  ASSERT_TRUE(back.has_value());
  // Assigned in place because `ctx` goes on working on this same member.
  runner.state = std::move(*back);
  EXPECT_EQ(*runner.state.positions[0].sl, 104);
  EXPECT_FALSE(feed(ctx, "BTCUSDT", 106.5));
  // 108 is 4R by the first stop (98, one R = 2), so the stop goes to 3R, 106. Measured from the
  // moved stop at 104, one R would read as 4 and nothing would move, so the first risk has to
  // survive storage too.
  EXPECT_TRUE(feed(ctx, "BTCUSDT", 108));
  EXPECT_EQ(*runner.state.positions[0].sl, 106);
}

}  // namespace
}  // namespace ht::service::paper
