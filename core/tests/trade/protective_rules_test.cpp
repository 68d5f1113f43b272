// The rules of a Binance USD-M position's protection as one table, against the stand-in on
// loopback: whatever a step does (an entry, a partial fill, an add, a stop move, a refused move,
// legs below the lot step), the position ends with one closing stop and one set of targets for the
// whole of it, no take-profit of quantity 0 and no second closing order of a kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "entry_support.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "trade/protective_edit.h"
#include "venue_trade_fixture.h"

namespace ht::entry_test::protective_rules_test {
namespace {

using namespace binance_test;
using testbed::OrderType;

double as_double(testbed::Fixed v) { return static_cast<double>(v) / testbed::kOne; }

// A resting take-profit as the trader sees it: a quantity, or none when it closes the position.
struct Target {
  double trigger = 0;
  std::optional<double> qty;
  bool operator==(const Target&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Target& t) {
  out << t.trigger << " x ";
  if (t.qty) return out << *t.qty;
  return out << "all";
}

class ProtectiveRules : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    mark("BTCUSDT", "95");
  }

  ArmedBracket arm(std::optional<double> stop, std::optional<std::vector<TpLegInput>> legs) {
    auto armed = run(binance_arm_bracket(venue(), credentials(), "BTCUSDT", "BUY", stop,
                                         std::move(legs), 0.1, 0.001, now()));
    EXPECT_TRUE(armed.has_value()) << "arming did not end";
    clock_.advance(2s);
    return armed ? std::move(*armed) : ArmedBracket{};
  }

  Status move(double stop, std::optional<std::vector<TpLegInput>> legs) {
    auto moved = run(ht::modify_sl(app_, *trade_, "BTCUSDT", "BUY", stop, std::move(legs), 0.1,
                                   0.001, std::nullopt));
    clock_.advance(2s);
    return moved ? std::move(*moved) : Status(fail("the move did not end"));
  }

  std::uint64_t now() const { return static_cast<std::uint64_t>(clock_.wall_ms()); }

  std::vector<testbed::Conditional> resting(OrderType type) {
    std::vector<testbed::Conditional> out;
    for (auto& c : open_conditionals("BTCUSDT")) {
      if (c.type == type) out.push_back(c);
    }
    return out;
  }

  std::vector<double> stops() {
    std::vector<double> out;
    for (const auto& c : resting(OrderType::stop_market)) out.push_back(as_double(c.trigger));
    return out;
  }

  std::vector<Target> targets() {
    std::vector<Target> out;
    for (const auto& c : resting(OrderType::take_profit_market)) {
      out.push_back({as_double(c.trigger),
                     c.close_position ? std::nullopt : std::optional<double>(as_double(c.qty))});
    }
    std::sort(out.begin(), out.end(),
              [](const Target& a, const Target& b) { return a.trigger < b.trigger; });
    return out;
  }

  std::vector<std::string> target_ids() {
    std::vector<std::string> out;
    for (const auto& c : resting(OrderType::take_profit_market)) out.push_back(c.client_id);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The resting targets as the pages send them back with a stop move: nearest first, a closing
  // one with the quantity 0 its row shows.
  std::vector<TpLegInput> legs_as_shown() {
    std::vector<TpLegInput> out;
    for (const auto& t : targets()) out.push_back({t.trigger, t.qty.value_or(0)});
    return out;
  }
};

const std::vector<TpLegInput> kHalves{{101, 0.5}, {103, 0.5}};

TEST_F(ProtectiveRules, EveryStepLeavesOneStopAndOneSetOfTargetsForTheWholePosition) {
  struct Case {
    const char* name;
    const char* position;   // what the entry filled
    bool protected_before;  // a stop at 90 and targets {101 x 0.5, 103 x all} rest already
    const char* added;      // an add filled on top, or none
    std::function<void()> step;
    std::vector<double> stops;
    std::vector<Target> targets;
    bool targets_untouched = false;  // the very orders resting before the step
  };
  Status outcome = ok_status();
  const std::vector<Case> cases{
      {"an entry: its stop and its legs",
       "1",
       false,
       nullptr,
       [&] { arm(90, kHalves); },
       {90},
       {{101, 0.5}, {103, std::nullopt}}},
      {"a partial fill: the legs sized to what filled",
       "0.4",
       false,
       nullptr,
       [&] { arm(90, kHalves); },
       {90},
       {{101, 0.2}, {103, std::nullopt}}},
      {"an add at the same stop: the stop stays, the targets cover both",
       "1",
       true,
       "1",
       [&] { arm(90, kHalves); },
       {90},
       {{101, 1.0}, {103, std::nullopt}}},
      {"an add with a newer stop: the one stop moves there",
       "1",
       true,
       "1",
       [&] {
         arm(91, std::vector<TpLegInput>{{102, 0.5}, {104, 0.5}});
       },
       {91},
       {{102, 1.0}, {104, std::nullopt}}},
      {"an add without targets: the resting ones stay",
       "1",
       true,
       "1",
       [&] { arm(92, std::nullopt); },
       {92},
       {{101, 0.5}, {103, std::nullopt}},
       true},
      {"an add whose stop the venue refuses: the old stop stays",
       "1",
       true,
       "1",
       [&] {
         auto armed = arm(96, kHalves);  // above the price of a long: it would trigger at once
         ASSERT_TRUE(armed.stop && !*armed.stop);
         EXPECT_TRUE(armed.stop_covered);
       },
       {90},
       {{101, 1.0}, {103, std::nullopt}}},
      {"a stop move: the stop moves, the targets stay as they were",
       "1",
       true,
       nullptr,
       [&] { outcome = move(92, legs_as_shown()); },
       {92},
       {{101, 0.5}, {103, std::nullopt}},
       true},
      {"a stop move the venue refuses: the old stop stays, the refusal is the reply",
       "1",
       true,
       nullptr,
       [&] {
         auto refused = move(96, legs_as_shown());
         ASSERT_FALSE(refused.ok());
         EXPECT_NE(refused.error().find("code=Some(-2021)"), std::string::npos) << refused.error();
       },
       {90},
       {{101, 0.5}, {103, std::nullopt}},
       true},
      {"legs below the lot step merge into the last, which closes the position",
       "1",
       false,
       nullptr,
       [&] {
         arm(90, std::vector<TpLegInput>{{101, 0.0004}, {102, 0.0004}, {103, 0.9992}});
       },
       {90},
       {{103, std::nullopt}}},
      {"what a leg loses to the step goes to the next leg",
       "1",
       false,
       nullptr,
       [&] {
         arm(90, std::vector<TpLegInput>{{101, 0.0006}, {102, 0.0006}, {103, 0.9988}});
       },
       {90},
       {{102, 0.001}, {103, std::nullopt}}},
      {"a stop move keeping legs below the step sends none of quantity 0",
       "1",
       true,
       nullptr,
       [&] {
         outcome = move(92, std::vector<TpLegInput>{{101, 0.0004}, {103, 0}});
       },
       {92},
       {{103, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& o : open_conditionals("BTCUSDT"))
      run(binance_cancel_algo_order(venue(), credentials(), o.client_id));
    if (const auto held = position("BTCUSDT"); held > 0) {
      testbed::NewOrder flat;
      flat.account = kKey;
      flat.symbol = "BTCUSDT";
      flat.side = testbed::Side::sell;
      flat.qty = held;
      flat.reduce_only = true;
      ASSERT_TRUE(testbed_.binance().market(Product::futures).place(flat).ok());
    }
    open_position("BTCUSDT", testbed::Side::buy, c.position);
    if (c.protected_before) {
      arm(90, kHalves);
      ASSERT_EQ(stops(), std::vector<double>{90});
    }
    const auto before = target_ids();
    if (c.added) open_position("BTCUSDT", testbed::Side::buy, c.added);
    outcome = ok_status();
    c.step();
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(stops(), c.stops);
    EXPECT_EQ(targets(), c.targets);
    if (c.targets_untouched) {
      EXPECT_EQ(target_ids(), before);
    }
    for (const auto& t : resting(OrderType::take_profit_market)) {
      EXPECT_TRUE(t.close_position || t.qty > 0) << "a take-profit of quantity 0 rests";
    }
    EXPECT_TRUE(app_.alerts().empty());
  }
}

}  // namespace
}  // namespace ht::entry_test::protective_rules_test
