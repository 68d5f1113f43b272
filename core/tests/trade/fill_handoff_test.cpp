#include "trade/fill_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "app/runtime.h"
#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::fill_handoff_test {
namespace {

PendingSl bracket() { return {"BTCUSDT", "BUY", 99, std::nullopt, 0.1, 0.001}; }

// What the order path does around an entry: its bracket is written ahead before the send; once
// the reply is in, an early fill means the entry filled (the path takes the bracket to arm it),
// otherwise the bracket is confirmed, and taken back when the stream noted the fill meanwhile.
void order_path_sends(TradeState& state, const std::string& id) {
  (void)write_ahead_bracket(state, id, bracket(), 500);
}
bool order_path_arms(TradeState& state, const std::string& id) {
  if (take_early_fill(state, id, 0)) return take_filled_entry(state, id).has_value();
  return confirm_resting_entry(state, id, 0).has_value();
}

TEST(FillHandoff, EitherOrderOfReplyAndFillArmsTheBracketOnce) {
  test_support::TempDir dir;
  // The folder does not exist, so the saves of the brackets fail at once instead of touching
  // the disk thousands of times.
  test_support::TradeStateAt trade(dir.path() / "missing" / "risk_state.json");
  // The fill first, while the entry is in flight: the stream leaves the bracket to the order
  // path, which finds the early fill.
  order_path_sends(*trade.state, "ht-1");
  EXPECT_FALSE(take_bracket_for_fill(*trade.state, "ht-1", 0, 1000));
  EXPECT_TRUE(order_path_arms(*trade.state, "ht-1"));
  EXPECT_TRUE(trade.state->pending.copy().empty());
  EXPECT_TRUE(trade.state->early_fills.copy().empty());
  // The reply first: the bracket waits, confirmed, and the fill takes it.
  order_path_sends(*trade.state, "ht-2");
  EXPECT_FALSE(order_path_arms(*trade.state, "ht-2"));
  EXPECT_EQ(take_bracket_for_fill(*trade.state, "ht-2", 0, 2000), bracket());
  EXPECT_TRUE(trade.state->pending.copy().empty());
  // A fill note 60 s old or older is dropped when the next one is made.
  EXPECT_FALSE(take_bracket_for_fill(*trade.state, "ht-3", 0, 3000));
  EXPECT_FALSE(take_bracket_for_fill(*trade.state, "ht-4", 0, 63'000));
  EXPECT_EQ(trade.state->early_fills.copy(),
            (std::map<std::string, EarlyFill>{{"ht-4", {63'000, 0}}}));
}

// A second entry of the same id bucket while the first rests: the venue refuses it as a duplicate,
// and the first entry's bracket stays on disk as it was, confirmed, whatever the second send's
// outcome — so a crash before the second reply cannot lose it.
TEST(FillHandoff, ASecondSendOfTheSameIdKeepsTheRestingEntrysBracket) {
  test_support::TempDir dir;
  test_support::TradeStateAt trade(dir.path() / "risk_state.json");
  const auto on_disk = [&] { return load_pending_brackets(dir.path() / "pending_brackets.json"); };
  order_path_sends(*trade.state, "ht-1");
  EXPECT_FALSE(order_path_arms(*trade.state, "ht-1"));
  const auto first = on_disk();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_FALSE(first.at("ht-1").unconfirmed);

  PendingSl other = bracket();
  other.sl_price = 98;
  auto ahead = write_ahead_bracket(*trade.state, "ht-1", other, 900);
  EXPECT_FALSE(ahead.replaced);
  ASSERT_TRUE(ahead.held_back);
  EXPECT_EQ(on_disk(), first);
  drop_written_ahead(*trade.state, "ht-1", std::nullopt);
  leave_unresolved(*trade.state, "ht-1");
  EXPECT_EQ(on_disk(), first);
  EXPECT_EQ(trade.state->pending.copy(), first);

  // The venue took the second send all the same (the first entry had filled or ended): its
  // bracket takes the id, and the first entry's is handed back to be armed.
  EXPECT_EQ(take_over_id(*trade.state, "ht-1", *ahead.held_back), first.at("ht-1"));
  EXPECT_EQ(on_disk().at("ht-1").sl_price, 98);
  EXPECT_TRUE(trade.state->pending.copy().at("ht-1").in_flight);
  EXPECT_TRUE(confirm_resting_entry(*trade.state, "ht-1", 0) == std::nullopt);
  EXPECT_FALSE(on_disk().at("ht-1").unconfirmed);

  // Two sends of one id in flight at once: either may be the order the venue holds, so the
  // bracket on disk accepts an order from the earlier attempt on.
  (void)write_ahead_bracket(*trade.state, "ht-2", bracket(), 1000);
  (void)write_ahead_bracket(*trade.state, "ht-2", bracket(), 1400);
  EXPECT_EQ(on_disk().at("ht-2").sent_ms, 1000u);
}

// Both sides at once on many entries: each entry is armed by exactly one of them.
TEST(FillHandoff, RacingSidesArmEveryBracketExactlyOnce) {
  test_support::TempDir dir;
  // The folder does not exist, so the saves of the brackets fail at once instead of touching
  // the disk thousands of times.
  test_support::TradeStateAt trade(dir.path() / "missing" / "risk_state.json");
  constexpr int kEntries = 3000;
  std::vector<int> arms(kEntries, 0);
  std::barrier meet(2);
  std::thread order([&] {
    for (int i = 0; i < kEntries; ++i) {
      meet.arrive_and_wait();
      if (order_path_arms(*trade.state, "ht-" + std::to_string(i))) ++arms[i];
      meet.arrive_and_wait();
    }
  });
  for (int i = 0; i < kEntries; ++i) {
    order_path_sends(*trade.state, "ht-" + std::to_string(i));
    meet.arrive_and_wait();
    const bool taken =
        take_bracket_for_fill(*trade.state, "ht-" + std::to_string(i), 0, 5000).has_value();
    meet.arrive_and_wait();
    arms[i] += taken;
  }
  order.join();
  for (int i = 0; i < kEntries; ++i) ASSERT_EQ(arms[i], 1) << "entry " << i;
  EXPECT_TRUE(trade.state->pending.copy().empty());
}

}  // namespace
}  // namespace ht::fill_handoff_test
