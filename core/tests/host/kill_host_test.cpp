// Kills of halvern-core at seeded moments during bursts of entries with stops (kill_run.h): after
// every restart each entry the Binance stand-in holds has its bracket, and each open position has
// a resting stop or one criticalAlert. The long run of the same cycle is core/bench/kill_bench.cpp.

#include <gtest/gtest.h>

#include "kill_run.h"

namespace ht::kill_host_test {
namespace {

TEST(KillHost, EveryEntryKeepsItsBracketAndEveryPositionItsStopOrOneAlert) {
  kill_test::KillRun run(20261214, false);
  ASSERT_TRUE(run.start()) << run.failure();
  ASSERT_TRUE(run.run(6)) << run.failure();
  const auto& c = run.counts();
  EXPECT_EQ(c.kills, 6);
  EXPECT_EQ(c.unbracketed, 0);
  EXPECT_EQ(c.unconfirmed_left, 0);
  EXPECT_EQ(c.bare_silent, 0);
  EXPECT_EQ(c.repeated_alerts, 0);
  // The seed makes the run reach both halves of the check: entries rest and entries fill.
  EXPECT_GT(c.entries_placed, 0);
  EXPECT_GT(c.fills, 0);
}

}  // namespace
}  // namespace ht::kill_host_test
