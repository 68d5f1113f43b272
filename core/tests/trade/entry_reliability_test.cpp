#include "entry_reliability.h"

#include <gtest/gtest.h>

#include "trade_files.h"

namespace ht::entry_test::entry_reliability_test {
namespace {

// Random interleavings of a taken entry's stall, reset, 5xx or NEW reply with the fill frame
// before, during or after the command, and refused stop losses: every run ends with one entry
// and a protected, closed or alerted position. The counts show that each path was taken.
TEST(EntryReliability, EveryInterleavingEndsWithOneEntryAndOneStopLoss) {
  ht::test_support::TempDir dir;
  ReliabilityRig rig(dir.path());
  const auto counts = rig.run(60, 20261214);
  EXPECT_EQ(counts.failure, "");
  EXPECT_EQ(counts.runs, 60);
  EXPECT_GT(counts.protected_by_command, 0);
  EXPECT_GT(counts.armed_by_stream, 0);
  EXPECT_GT(counts.flattened, 0);
  EXPECT_GT(counts.found_by_lookup, 0);
  std::fprintf(stderr,
               "runs %d: protected by the command %d, armed by the stream %d, "
               "flattened %d, alerts %d, found by lookup %d\n",
               counts.runs, counts.protected_by_command, counts.armed_by_stream, counts.flattened,
               counts.alerts, counts.found_by_lookup);
}

}  // namespace
}  // namespace ht::entry_test::entry_reliability_test
