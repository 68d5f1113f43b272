// The matching model on its own: position arithmetic, the reduce-only and close-position rules,
// conditional triggers, time in force, spot locks and lists.

#include "testbed/matching.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "testbed/fixed.h"

namespace ht::testbed {
namespace {

Fixed dec(const char* text) { return *parse_fixed(text); }

class MatchingTest : public testing::Test {
 protected:
  MatchingTest()
      : futures_({MarketKind::derivatives, "USDT", 0, 0, 1}, clock_),
        spot_({MarketKind::spot, "", 0, 0, 1}, clock_) {
    futures_.add_instrument({"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    futures_.set_wallet("a", dec("100000"));
    spot_.add_instrument({"BTCUSDT", "BTC", "USDT", dec("0.01"), dec("0.001"), dec("0.001"), 0});
    spot_.set_balance("a", "BTC", dec("1"));
    spot_.set_balance("a", "USDT", dec("10000"));
    futures_.on_events(
        [this](const std::vector<Event>& e) { events_.insert(events_.end(), e.begin(), e.end()); });
  }

  Outcome<Order> market(Side side, const char* qty, bool reduce_only = false) {
    NewOrder n;
    n.account = "a";
    n.symbol = "BTCUSDT";
    n.side = side;
    n.type = OrderType::market;
    n.qty = dec(qty);
    n.reduce_only = reduce_only;
    return futures_.place(n);
  }

  Position position() { return futures_.account("a")->positions["BTCUSDT"]; }

  ManualClock clock_{1'700'000'000'000};
  Market futures_;
  Market spot_;
  std::vector<Event> events_;
};

TEST_F(MatchingTest, PositionsAverageTheirEntryAndRealiseProfitWhenTheyShrink) {
  struct Step {
    Side side;
    const char* qty;
    const char* price;
    const char* amount;  // after the step
    const char* entry;
    const char* realized;  // of the step
  };
  const Step steps[] = {
      {Side::buy, "1", "100", "1", "100", "0"},
      {Side::buy, "1", "110", "2", "105", "0"},         // average entry
      {Side::sell, "0.5", "120", "1.5", "105", "7.5"},  // (120 - 105) × 0.5
      {Side::sell, "2", "90", "-0.5", "90", "-22.5"},   // closes 1.5 at a loss, opens short 0.5
      {Side::buy, "0.5", "80", "0", "0", "5"},          // the short closes in profit
  };
  for (const auto& s : steps) {
    futures_.set_mark("BTCUSDT", dec(s.price));
    const auto placed = market(s.side, s.qty);
    ASSERT_TRUE(placed.ok());
    ASSERT_TRUE(placed->last_fill);
    EXPECT_EQ(placed->last_fill->realized, dec(s.realized)) << s.qty << "@" << s.price;
    EXPECT_EQ(position().amount, dec(s.amount)) << s.qty << "@" << s.price;
    EXPECT_EQ(position().entry, dec(s.entry)) << s.qty << "@" << s.price;
  }
  EXPECT_EQ(futures_.account("a")->wallet, dec("99990"));  // 7.5 - 22.5 + 5, no fees here
}

TEST_F(MatchingTest, ReduceOnlyNeverGrowsAPositionAndTakesOnlyWhatIsOpen) {
  futures_.set_mark("BTCUSDT", dec("100"));
  EXPECT_EQ(market(Side::sell, "1", true).refusal(), Refusal::reduce_only_rejected);  // flat
  ASSERT_TRUE(market(Side::buy, "0.5").ok());
  EXPECT_EQ(market(Side::buy, "0.1", true).refusal(), Refusal::reduce_only_rejected);  // same side
  const auto closed = market(Side::sell, "2", true);
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(closed->executed, dec("0.5"));
  EXPECT_EQ(closed->status, OrderStatus::expired);  // the rest had nothing to close
  EXPECT_EQ(position().amount, 0);
}

TEST_F(MatchingTest, AClosePositionStopClosesWhatIsOpenWhenItTriggersOrExpiresWhenFlat) {
  futures_.set_mark("BTCUSDT", dec("100"));
  ASSERT_TRUE(market(Side::buy, "0.3").ok());
  NewConditional stop;
  stop.account = "a";
  stop.symbol = "BTCUSDT";
  stop.side = Side::sell;
  stop.type = OrderType::stop_market;
  stop.trigger = dec("95");
  stop.close_position = true;
  stop.client_id = "sl";
  EXPECT_EQ(futures_
                .place_conditional({.account = "a",
                                    .symbol = "BTCUSDT",
                                    .side = Side::sell,
                                    .type = OrderType::stop_market,
                                    .trigger = dec("101"),
                                    .close_position = true})
                .refusal(),
            Refusal::would_trigger_immediately);
  ASSERT_TRUE(futures_.place_conditional(stop).ok());
  EXPECT_EQ(futures_.place_conditional(stop).refusal(), Refusal::duplicate_client_id);
  ASSERT_TRUE(market(Side::buy, "0.2").ok());  // the stop closes whatever is open when it fires
  futures_.set_mark("BTCUSDT", dec("94.9"));
  const auto fired = futures_.conditional("a", {0, "sl"});
  ASSERT_TRUE(fired);
  EXPECT_EQ(fired->status, ConditionalStatus::finished);
  EXPECT_EQ(fired->child_executed, dec("0.5"));
  EXPECT_EQ(fired->child_avg, dec("94.9"));
  EXPECT_EQ(position().amount, 0);

  futures_.set_mark("BTCUSDT", dec("96"));
  stop.client_id = "sl-2";
  ASSERT_TRUE(futures_.place_conditional(stop).ok());
  futures_.set_mark("BTCUSDT", dec("94"));
  EXPECT_EQ(futures_.conditional("a", {0, "sl-2"})->status, ConditionalStatus::expired);
}

TEST_F(MatchingTest, ATakeProfitTriggersWhenThePriceReachesItInThePositionsFavour) {
  futures_.set_mark("BTCUSDT", dec("100"));
  ASSERT_TRUE(market(Side::sell, "1").ok());  // short
  NewConditional tp{"a",        "BTCUSDT", Side::buy,    OrderType::take_profit_market,
                    dec("0.4"), dec("90"), std::nullopt, true,
                    false,      "tp",      "GTC"};
  ASSERT_TRUE(futures_.place_conditional(tp).ok());
  futures_.set_mark("BTCUSDT", dec("91"));
  EXPECT_EQ(futures_.conditional("a", {0, "tp"})->status, ConditionalStatus::open);
  futures_.set_mark("BTCUSDT", dec("90"));
  EXPECT_EQ(futures_.conditional("a", {0, "tp"})->status, ConditionalStatus::finished);
  EXPECT_EQ(position().amount, dec("-0.6"));
}

TEST_F(MatchingTest, AMarketFillReportsTheOrderThenTheAccountInOrder) {
  futures_.set_mark("BTCUSDT", dec("100"));
  events_.clear();
  ASSERT_TRUE(market(Side::buy, "1").ok());
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(std::get<OrderEvent>(events_[0]).exec, Exec::fresh);
  EXPECT_EQ(std::get<OrderEvent>(events_[1]).exec, Exec::trade);
  const auto& account = std::get<AccountEvent>(events_[2]);
  EXPECT_EQ(account.positions.at("BTCUSDT").amount, kOne);
  EXPECT_EQ(account.marks.at("BTCUSDT"), dec("100"));
}

TEST_F(MatchingTest, ImmediateOrCancelLeavesNothingResting) {
  futures_.set_mark("BTCUSDT", dec("100"));
  NewOrder n{"a",      "BTCUSDT", Side::buy,    OrderType::limit,
             dec("1"), dec("99"), std::nullopt, false,
             false,    "ioc",     "IOC"};
  const auto placed = futures_.place(n);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed->status, OrderStatus::expired);
  n.time_in_force = "GTX";  // post-only
  n.price = dec("101");
  n.client_id = "gtx";
  EXPECT_EQ(futures_.place(n).refusal(), Refusal::would_take);
}

TEST_F(MatchingTest, SpotOrdersLockWhatTheyMaySpendAndAListSharesOneLock) {
  spot_.set_mark("BTCUSDT", dec("20000"));
  NewOrder buy{"a",        "BTCUSDT",    Side::buy,    OrderType::limit,
               dec("0.2"), dec("19000"), std::nullopt, false,
               false,      "b",          "GTC"};
  ASSERT_TRUE(spot_.place(buy).ok());
  EXPECT_EQ(spot_.account("a")->balances["USDT"].locked, dec("3800"));
  buy.client_id = "b2";
  buy.qty = dec("0.4");
  EXPECT_EQ(spot_.place(buy).refusal(), Refusal::insufficient_balance);  // 7600 > 6200 free

  NewOco oco{"a",
             "BTCUSDT",
             Side::sell,
             dec("1"),
             {OrderType::limit_maker, dec("21000"), std::nullopt, "tp", ""},
             {OrderType::stop_limit, dec("18900"), dec("19000"), "sl", "GTC"},
             "list"};
  const auto list = spot_.place_oco(oco);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(spot_.account("a")->balances["BTC"].locked, dec("1"));  // once, not per leg
  // Cancelling one leg ends the list and gives the whole lock back.
  ASSERT_TRUE(spot_.cancel("a", "BTCUSDT", {0, "tp"}).ok());
  EXPECT_EQ(spot_.order("a", "BTCUSDT", {0, "sl"})->status, OrderStatus::canceled);
  EXPECT_EQ(spot_.account("a")->balances["BTC"].locked, 0);
  EXPECT_EQ(spot_.account("a")->balances["BTC"].free, dec("1"));
}

TEST(FixedTest, WideSumsWriteEveryDigitPastTheRangeOfOneAmount) {
  constexpr Fixed kMax = std::numeric_limits<Fixed>::max();
  const std::pair<WideFixed, const char*> cases[] = {
      {0, "0"},
      {dec("-1.5"), "-1.5"},
      {dec("0.00000001"), "0.00000001"},
      {static_cast<WideFixed>(kMax) + kMax, "184467440737.09551614"},
      {-(static_cast<WideFixed>(kMax) * 1000), "-92233720368547.75807"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_trimmed_wide(value), text);
  // Within one amount's range both forms agree.
  EXPECT_EQ(format_trimmed_wide(dec("123.4500")), format_trimmed(dec("123.4500")));
}

}  // namespace
}  // namespace ht::testbed
