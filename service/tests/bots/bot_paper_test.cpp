// The PAPER broker bar by bar: the managed ladder with the stop moved to the entry after the first
// target, the stop counted first when a bar reaches both, resting limit and stop entries, own
// targets, and the entries it refuses.

#include "service/bots/bot_paper.h"

#include <gtest/gtest.h>

namespace ht::service {
namespace {

// Takes the high first, then the low. The bar opens at its low and closes at the midpoint.
Bar bar(double high, double low) { return {low, high, low, (high + low) / 2, 1}; }

// One unit long from 100 with the stop at 98, so 1R is 2. An empty target list gets the default
// ladder: 1.5R, 3R and 5R, here 103, 106 and 110, with shares 0.4, 0.3 and 0.3.
ManagedEntry long_market(std::vector<TargetLeg> targets = {}) {
  return {true, 100, 98, 1, EntryKind::Market, std::move(targets)};
}

TEST(PaperBroker, TakesTheFirstTargetThenStopsOutAtTheEntry) {
  PaperBroker broker;
  ASSERT_TRUE(broker.place(long_market(), 1).ok());
  EXPECT_EQ(broker.position_size(), 1);
  // The low of 99 is under the entry, yet only the target fills: the stop moved to 100 takes
  // effect from the next bar.
  const auto first = broker.on_bar(bar(103.5, 99), 2);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].buy);
  EXPECT_DOUBLE_EQ(first[0].price, 103);
  EXPECT_DOUBLE_EQ(first[0].qty, 0.4);
  const auto second = broker.on_bar(bar(101, 99.5), 3);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_DOUBLE_EQ(second[0].price, 100);
  EXPECT_DOUBLE_EQ(second[0].qty, 0.6);

  const auto& t = broker.trades().back();
  EXPECT_EQ(t.close_reason, "stop");
  EXPECT_EQ(t.close_ts, 3);
  // 0.4 of the position made 1.5R and the rest left at the entry for 0R. The exit is the average
  // weighted by quantity: 0.4 × 103 + 0.6 × 100 = 101.2.
  EXPECT_NEAR(t.pnl_r, 0.6, 1e-12);
  EXPECT_NEAR(*t.exit, 101.2, 1e-12);
  ASSERT_EQ(t.sl_path.size(), 2u);
  EXPECT_EQ(t.sl_path[1].ts, 2);
  EXPECT_EQ(t.sl_path[1].price, 100);
  EXPECT_EQ(t.targets[0].hit_ts, 2);
  EXPECT_FALSE(t.targets[1].hit_ts);
  EXPECT_EQ(broker.position_size(), 0);
}

TEST(PaperBroker, CountsTheStopFirstWhenABarReachesBoth) {
  PaperBroker broker;
  ASSERT_TRUE(broker.place(long_market(), 1).ok());
  // The bar spans both the stop at 98 and the first target at 103.
  broker.on_bar(bar(104, 97), 2);
  const auto& t = broker.trades().back();
  EXPECT_EQ(t.close_reason, "stop");
  EXPECT_NEAR(t.pnl_r, -1, 1e-12);
  EXPECT_FALSE(t.targets[0].hit_ts);
}

TEST(PaperBroker, ClosesOnTheWholeLadderInOneBar) {
  PaperBroker broker;
  ASSERT_TRUE(broker.place(long_market(), 1).ok());
  EXPECT_EQ(broker.on_bar(bar(111, 99), 2).size(), 3u);
  const auto& t = broker.trades().back();
  EXPECT_EQ(t.close_reason, "targets");
  EXPECT_NEAR(t.pnl_r, 0.4 * 1.5 + 0.3 * 3 + 0.3 * 5, 1e-12);
}

TEST(PaperBroker, RestsLimitAndStopEntriesUntilABarReachesThem) {
  PaperBroker broker;
  // A short risking 2 from 105, so its first default target is 105 - 1.5 × 2 = 102.
  ASSERT_TRUE(broker.place({false, 105, 107, 2, EntryKind::Limit, {}}, 1).ok());
  EXPECT_EQ(broker.pending_count(), 1);
  EXPECT_TRUE(broker.on_bar(bar(104, 103), 2).empty());
  const auto filled = broker.on_bar(bar(105.5, 104), 3);
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_FALSE(filled[0].buy);
  EXPECT_EQ(broker.position_size(), -2);
  EXPECT_DOUBLE_EQ(broker.open_trade()->targets[0].price, 102);

  PaperBroker breakout;
  ASSERT_TRUE(breakout.place({true, 110, 108, 1, EntryKind::Stop, {}}, 1).ok());
  EXPECT_TRUE(breakout.on_bar(bar(109, 105), 2).empty());
  breakout.cancel_all();
  // This bar passes 110 and would have filled the entry had it not been cancelled.
  EXPECT_TRUE(breakout.on_bar(bar(115, 109), 3).empty());
  EXPECT_TRUE(breakout.trades().empty());
}

TEST(PaperBroker, SpreadsOwnTargetsByTheirNormalisedShares) {
  PaperBroker broker;
  // Shares 1, 1 and 2 are divided by their sum of 4, giving 0.25, 0.25 and 0.5.
  ASSERT_TRUE(broker.place(long_market({{1, 1}, {2, 1}, {4, 2}}), 1).ok());
  const auto& t = *broker.open_trade();
  EXPECT_DOUBLE_EQ(t.targets[0].price, 102);
  EXPECT_DOUBLE_EQ(t.targets[2].price, 108);
  EXPECT_DOUBLE_EQ(t.targets[2].weight, 0.5);
}

TEST(PaperBroker, RefusesAStopOnTheWrongSideAndASecondEntry) {
  PaperBroker broker;
  EXPECT_EQ(broker.place({true, 100, 101, 1, EntryKind::Market, {}}, 1).error(),
            "the stop must be on the losing side of the entry");
  // The refused entry left nothing behind, so this one is accepted and then blocks the next.
  ASSERT_TRUE(broker.place(long_market(), 1).ok());
  EXPECT_EQ(broker.place(long_market(), 2).error(), "a position or an entry is already open");
}

}  // namespace
}  // namespace ht::service
