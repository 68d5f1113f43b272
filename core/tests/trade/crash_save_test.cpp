#include <gtest/gtest.h>

#include "crash_saves.h"
#include "trade_files.h"

namespace ht::crash_save_test {
namespace {

// A saver killed at random moments never leaves a torn file: each of the two trading files
// parses as the last finished version or the one being written.
TEST(TradingFiles, SurviveTheSaverBeingKilledAtAnyMoment) {
  test_support::TempDir dir;
  const auto run = test_support::run_crash_saves(dir.path(), 300, 20261214);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.kills, 300);
  EXPECT_GE(run.saves_finished, 300u);
}

}  // namespace
}  // namespace ht::crash_save_test
