/*
 * Drives a local order book through depth snapshots and update events, checking its state after
 * each. An event is stale if its u is not above the stored id, waits in the buffer if its U is
 * more than one beyond it, and otherwise bridges and makes the book synced. From then on the
 * futures rule compares pu with the last u, the spot rule looks for skipped ids in U, and a break
 * empties the book until a new snapshot. Further tests cover setting levels, batches without ids
 * and reading levels from text.
 */
#include "book/local_book.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ht::local_book_test {
namespace {

// Binance's own rules for a local order book (shared/reference/venues.md, section 1.5):
// USD-M futures: "Drop any event where u is < lastUpdateId in the snapshot." "The first
//   processed event should have U <= lastUpdateId AND u >= lastUpdateId." "each new event's pu
//   should be equal to the previous event's u, otherwise initialize the process from step 3."
// Spot: "discard any event where u is <= lastUpdateId of the snapshot. The first buffered event
//   should now have lastUpdateId within its [U;u] range." "If the event first update ID (U) is
//   greater than the update ID of your local order book + 1, you have missed some events."
// The futures snapshot reaches the book as lastUpdateId - 1, so one comparison serves both.

DepthDiff diff(std::uint64_t U, std::uint64_t u, std::uint64_t pu, Levels bids = {},
               Levels asks = {}) {
  // The parameters come as U, u, pu, like the columns of the tables below, but DepthDiff takes u,
  // pu, U. Swapped ids would still compile.
  return DepthDiff{std::move(bids), std::move(asks), u, pu, U};
}

// One event and the state expected right after it. Each step acts on the book that the earlier
// steps left behind.
struct Step {
  std::uint64_t U, u, pu;
  DiffOutcome outcome;
  std::uint64_t last_update_id;
  bool synced;
};

struct Scenario {
  const char* name;
  bool spot_rule;
  // The id as the book receives it, already reduced by one for futures. With 99 loaded, u = 99 is
  // stale and u = 100 bridges; with 100 loaded, u = 101 is the first to bridge.
  std::uint64_t snapshot_id;
  std::vector<Step> steps;
};

TEST(LocalBookBridging, FollowsEachMarketsRules) {
  using enum DiffOutcome;
  // The duplicate row fixes the order of the checks: at 105, a repeat with u = 105 and pu = 1 is
  // stale before its pu is compared, so a resent event does not cost the sync. The bridging
  // event's pu is not compared either: 80, 7 and 1 all pass.
  const Scenario scenarios[] = {
      // Futures snapshot lastUpdateId 100, loaded as 99.
      {"futures: stale, bridge, chain on pu, break",
       false,
       99,
       {{90, 99, 0, Stale, 99, false},
        {95, 105, 80, Applied, 105, true},
        {106, 110, 105, Applied, 110, true},
        {111, 115, 104, Gap, 0, false}}},
      {"futures: u == lastUpdateId bridges", false, 99, {{100, 100, 7, Applied, 100, true}}},
      {"futures: U == lastUpdateId bridges", false, 99, {{100, 120, 7, Applied, 120, true}}},
      {"futures: u just below lastUpdateId is stale", false, 99, {{90, 98, 0, Stale, 99, false}}},
      {"futures: an event starting beyond the snapshot waits",
       false,
       99,
       {{101, 110, 100, Buffered, 99, false}}},
      {"futures: pu absent on a synced book is a gap",
       false,
       99,
       {{95, 105, 1, Applied, 105, true}, {106, 110, 0, Gap, 0, false}}},
      {"futures: a duplicate after sync is stale, not a gap",
       false,
       99,
       {{95, 105, 1, Applied, 105, true}, {95, 105, 1, Stale, 105, true}}},
      // Spot snapshot lastUpdateId 100, loaded as 100.
      {"spot: stale, bridge, continuity on U",
       true,
       100,
       {{90, 100, 0, Stale, 100, false},
        {101, 110, 0, Applied, 110, true},
        {111, 112, 0, Applied, 112, true}}},
      {"spot: a skipped id is a gap",
       true,
       100,
       {{101, 110, 0, Applied, 110, true}, {113, 115, 0, Gap, 0, false}}},
      {"spot: u == lastUpdateId + 1 bridges", true, 100, {{95, 101, 0, Applied, 101, true}}},
      {"spot: U == lastUpdateId + 2 waits", true, 100, {{102, 105, 0, Buffered, 100, false}}},
      {"spot: the futures pu chain means nothing",
       true,
       100,
       {{101, 110, 0, Applied, 110, true}, {111, 120, 3, Applied, 120, true}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    LocalBook book(scenario.spot_rule);
    EXPECT_TRUE(
        book.apply_snapshot(DepthSnapshot{{{99.0, 1.0}}, {{101.0, 1.0}}, scenario.snapshot_id}));
    EXPECT_EQ(book.pending_snapshot_id, scenario.snapshot_id);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // Each event also sets a bid at 98, so a gap event whose levels were still applied would
      // fail the check for empty bids below.
      EXPECT_EQ(book.apply_diff(diff(step.U, step.u, step.pu, {{98.0, 2.0}})), step.outcome);
      EXPECT_EQ(book.last_update_id, step.last_update_id);
      EXPECT_EQ(book.synced, step.synced);
      // A gap forgets the snapshot as well, so later events cannot bridge to it and must wait for
      // a new one.
      if (step.outcome == Gap) {
        EXPECT_TRUE(book.bids.empty());
        EXPECT_TRUE(book.asks.empty());
        EXPECT_FALSE(book.pending_snapshot_id);
      }
    }
  }
}

TEST(LocalBookBridging, GapKeepsTheLastContinuityReferenceAndDropsTheBuffer) {
  LocalBook book(false);
  ASSERT_TRUE(book.apply_snapshot(DepthSnapshot{{}, {}, 99}));
  ASSERT_EQ(book.apply_diff(diff(95, 105, 1)), DiffOutcome::Applied);
  // The pu of 99 does not match the last u of 105. The breaking event is not kept for a later
  // replay, so the buffer is empty until the next event arrives.
  ASSERT_EQ(book.apply_diff(diff(106, 110, 99)), DiffOutcome::Gap);
  EXPECT_EQ(book.last_u, 105u);
  EXPECT_TRUE(book.buffer.empty());
  // Empty again: everything waits for the next snapshot.
  EXPECT_EQ(book.apply_diff(diff(111, 115, 110)), DiffOutcome::Buffered);
  EXPECT_EQ(book.buffer.size(), 1u);
}

TEST(LocalBookBridging, EventsBeforeTheSnapshotAreReplayedInArrivalOrder) {
  LocalBook book(false);
  EXPECT_EQ(book.apply_diff(diff(80, 90, 70, {{97.0, 5.0}})), DiffOutcome::Buffered);
  EXPECT_EQ(book.apply_diff(diff(91, 105, 90, {{99.0, 0.0}, {98.0, 3.0}})), DiffOutcome::Buffered);
  EXPECT_EQ(book.apply_diff(diff(106, 108, 105, {}, {{101.0, 4.0}})), DiffOutcome::Buffered);
  EXPECT_EQ(book.apply_diff(diff(109, 112, 108, {{98.0, 0.0}})), DiffOutcome::Buffered);
  EXPECT_EQ(book.buffer.size(), 4u);

  // The load replays the buffer: the event ending at 90 is stale, 91 to 105 bridges, removes bid
  // 99 and sets bid 98, 106 to 108 sets ask 101 to 4, and 109 to 112 removes bid 98. Had that
  // removal come before the setting, 98 would remain.
  EXPECT_TRUE(book.apply_snapshot(DepthSnapshot{{{99.0, 1.0}}, {{101.0, 1.0}}, 99}));
  EXPECT_TRUE(book.synced);
  EXPECT_EQ(book.last_update_id, 112u);
  EXPECT_EQ(book.last_u, 112u);
  EXPECT_TRUE(book.buffer.empty());
  // The stale first event (97) never reached the book; the others did, in order.
  EXPECT_EQ(book.bids.ascending(), (Levels{}));
  EXPECT_EQ(book.asks.ascending(), (Levels{{101.0, 4.0}}));
}

TEST(LocalBookBridging, AnEventBeyondTheSnapshotGoesBackIntoTheBuffer) {
  LocalBook book(false);
  ASSERT_EQ(book.apply_diff(diff(120, 130, 119)), DiffOutcome::Buffered);
  // A true result means that no gap was met, not that the book is synced: 120 is more than one
  // past 99. Snapshot 125 fits later, as 120 is at most 126 and 130 is above 125.
  EXPECT_TRUE(book.apply_snapshot(DepthSnapshot{{}, {}, 99}));
  EXPECT_FALSE(book.synced);
  EXPECT_EQ(book.pending_snapshot_id, 99u);
  ASSERT_EQ(book.buffer.size(), 1u);
  EXPECT_EQ(book.buffer[0].U, 120u);
  // A newer snapshot bridges it.
  EXPECT_TRUE(book.apply_snapshot(DepthSnapshot{{}, {}, 125}));
  EXPECT_TRUE(book.synced);
  EXPECT_EQ(book.last_update_id, 130u);
}

TEST(LocalBookBridging, AGapDuringTheReplayEmptiesTheBookAndDropsTheRest) {
  LocalBook book(false);
  ASSERT_EQ(book.apply_diff(diff(95, 105, 90)), DiffOutcome::Buffered);
  ASSERT_EQ(book.apply_diff(diff(106, 110, 104)), DiffOutcome::Buffered);  // broken chain
  ASSERT_EQ(book.apply_diff(diff(111, 115, 110)), DiffOutcome::Buffered);
  // The first event bridges and brings the book to 105, then pu 104 breaks the chain and the load
  // returns false. The third event is dropped too, although its pu of 110 matches the u of the
  // second.
  EXPECT_FALSE(book.apply_snapshot(DepthSnapshot{{{99.0, 1.0}}, {{101.0, 1.0}}, 99}));
  EXPECT_FALSE(book.synced);
  EXPECT_EQ(book.last_update_id, 0u);
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.buffer.empty());
  EXPECT_FALSE(book.pending_snapshot_id);
}

TEST(LocalBookBridging, ASnapshotLoadOnASyncedBookRestartsTheBridging) {
  LocalBook book(false);
  ASSERT_TRUE(book.apply_snapshot(DepthSnapshot{{{99.0, 1.0}}, {}, 99}));
  ASSERT_EQ(book.apply_diff(diff(95, 105, 1)), DiffOutcome::Applied);
  // The load replaces the levels and ends the sync but leaves last_u at 105. The event ending at
  // 180 is stale against 199; 190 to 210 bridges, and its pu of 180 is accepted although last_u
  // differs.
  EXPECT_TRUE(book.apply_snapshot(DepthSnapshot{{{50.0, 1.0}}, {}, 199}));
  EXPECT_FALSE(book.synced);
  EXPECT_EQ(book.last_update_id, 199u);
  EXPECT_EQ(book.last_u, 105u);
  EXPECT_EQ(book.bids.ascending(), (Levels{{50.0, 1.0}}));
  EXPECT_EQ(book.apply_diff(diff(150, 180, 105)), DiffOutcome::Stale);
  EXPECT_EQ(book.apply_diff(diff(190, 210, 180)), DiffOutcome::Applied);
}

TEST(LocalBookLevels, SettingLevelsFollowsTheAbsoluteQuantityRules) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    Levels snapshot_bids;
    Levels diff_bids;
    Levels expected;
  };
  // Zero is matched by value, so -0.0 removes a level too, while -2.5 is stored. Entries of one
  // list take effect in order: 100 set to 1 and then to 3 reads 3.
  const Case cases[] = {
      {"qty 0 for a price the side does not hold changes nothing",
       {{100.0, 1.0}},
       {{99.0, 0.0}},
       {{100.0, 1.0}}},
      {"qty 0 removes, either sign", {{100.0, 1.0}, {99.0, 2.0}}, {{100.0, -0.0}}, {{99.0, 2.0}}},
      {"qty 0 in a snapshot is ignored", {{100.0, 0.0}, {99.0, 2.0}}, {}, {{99.0, 2.0}}},
      {"the later of two entries for one price wins",
       {{100.0, 1.0}, {100.0, 3.0}},
       {{98.0, 1.0}, {98.0, 4.0}},
       {{98.0, 4.0}, {100.0, 3.0}}},
      {"a removal after a set in one list wins", {{100.0, 1.0}, {100.0, 0.0}}, {}, {}},
      {"a set after a removal in one list wins",
       {{100.0, 1.0}},
       {{100.0, 0.0}, {100.0, 6.0}},
       {{100.0, 6.0}}},
      {"a negative qty is stored unchanged", {}, {{100.0, -2.5}}, {{100.0, -2.5}}},
      {"a NaN price is dropped", {{nan, 1.0}}, {{nan, 2.0}}, {}},
      {"prices in any order read back ascending",
       {{3.0, 1.0}, {1.0, 1.0}, {2.0, 1.0}},
       {{0.5, 1.0}, {2.5, 1.0}},
       {{0.5, 1.0}, {1.0, 1.0}, {2.0, 1.0}, {2.5, 1.0}, {3.0, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool asks : {false, true}) {
      LocalBook book(false);
      // Snapshot id 9 and an event from 9 to 10 bridge at once, so the diff is applied instead of
      // being buffered.
      book.apply_snapshot(asks ? DepthSnapshot{{}, c.snapshot_bids, 9}
                               : DepthSnapshot{c.snapshot_bids, {}, 9});
      ASSERT_EQ(
          book.apply_diff(asks ? diff(9, 10, 0, {}, c.diff_bids) : diff(9, 10, 0, c.diff_bids)),
          DiffOutcome::Applied);
      EXPECT_EQ(asks ? book.asks.ascending() : book.bids.ascending(), c.expected);
      EXPECT_TRUE(asks ? book.bids.empty() : book.asks.empty());
    }
  }
}

// NaN compares unequal to zero, so it is not taken for a removal. The check needs isnan because
// NaN is not equal even to itself.
TEST(LocalBookLevels, ANanQtyIsStoredLikeAnyOtherNonZeroQty) {
  BookSide side(BookSide::Kind::bids);
  side.set_level(100.0, std::nan(""));
  ASSERT_EQ(side.size(), 1u);
  EXPECT_TRUE(std::isnan(side.best()->qty));
}

TEST(LocalBookLevels, BestIsTheHighestBidAndTheLowestAsk) {
  LocalBook book(false);
  book.apply_snapshot(
      DepthSnapshot{{{99.0, 2.0}, {100.0, 1.0}, {98.0, 3.0}}, {{102.0, 5.0}, {101.0, 4.0}}, 1});
  EXPECT_EQ(book.bids.best(), (Level{100.0, 1.0}));
  EXPECT_EQ(book.asks.best(), (Level{101.0, 4.0}));
  EXPECT_EQ(book.asks.ascending(), (Levels{{101.0, 4.0}, {102.0, 5.0}}));
  EXPECT_FALSE(BookSide(BookSide::Kind::asks).best());
}

// The side keeps a sorted array searched from the best price; a plain ordered map is the
// reference it must agree with after every change.
TEST(LocalBookLevels, SidesAgreeWithAnOrderedMapOverLongRandomRuns) {
  for (const auto kind : {BookSide::Kind::bids, BookSide::Kind::asks}) {
    std::mt19937_64 random(kind == BookSide::Kind::bids ? 7 : 11);
    std::uniform_int_distribution<int> tick(0, 400);
    std::uniform_int_distribution<int> action(0, 9);
    BookSide side(kind);
    std::map<double, double> reference;
    for (int i = 0; i < 20000; ++i) {
      // Prices crowd around the middle as on a live book, with some far out.
      const int t = action(random) < 8 ? 180 + tick(random) / 10 : tick(random);
      // Prices run from 100 to 104, and about eight in ten fall on ticks 180 to 220, near 102. The
      // same t yields the identical double each time, so map and side can find a level again by
      // exact price.
      const double price = 100.0 + t * 0.01;
      const double qty = action(random) < 3 ? 0.0 : 1.0 + action(random);
      side.set_level(price, qty);
      if (qty == 0) {
        reference.erase(price);
      } else {
        reference[price] = qty;
      }
      if (i % 97 == 0 || i == 19999) {
        Levels expected;
        for (const auto& [p, q] : reference) expected.push_back(Level{p, q});
        ASSERT_EQ(side.ascending(), expected) << "after change " << i;
        if (!reference.empty()) {
          // The map is sorted by price, so its last entry is the best bid and its first the best
          // ask.
          const auto best = kind == BookSide::Kind::bids ? *reference.rbegin() : *reference.begin();
          ASSERT_EQ(side.best(), (Level{best.first, best.second}));
        }
      }
    }
    // A bulk load of the same levels in shuffled order gives the same side.
    Levels shuffled = side.ascending();
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    BookSide loaded(kind);
    loaded.load(shuffled);
    EXPECT_EQ(loaded.ascending(), side.ascending());
  }
}

TEST(LocalBookOtherVenues, LevelBatchesCountFromTheLastClearingBatch) {
  LocalBook book;
  book.apply_levels({{99.0, 1.0}}, {{101.0, 1.0}}, false);
  // A clearing batch restarts the count at 1 even when it brings no levels, and the emptied book
  // still counts as synced.
  EXPECT_EQ(book.apply_levels({}, {}, true), 1u);
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
  EXPECT_TRUE(book.synced);
  EXPECT_EQ(book.apply_levels({{99.0, 1.0}}, {}, false), 2u);
  EXPECT_EQ(book.apply_levels({{98.0, 1.0}}, {{101.0, 2.0}}, false), 3u);
  EXPECT_EQ(book.apply_levels({{99.0, 0.0}}, {}, false), 4u);
  EXPECT_EQ(book.last_u, 4u);
  EXPECT_EQ(book.bids.ascending(), (Levels{{98.0, 1.0}}));
  EXPECT_EQ(book.asks.ascending(), (Levels{{101.0, 2.0}}));
  // Clearing comes before the batch's own levels are set: bid 98 goes and 50 stays.
  EXPECT_EQ(book.apply_levels({{50.0, 1.0}}, {{60.0, 1.0}}, true), 1u);
  EXPECT_EQ(book.bids.ascending(), (Levels{{50.0, 1.0}}));
}

TEST(DepthEventLevels, ReadsArraysOfStringPairsAndNothingElse) {
  struct Case {
    const char* name;
    std::optional<std::string_view> raw;
    Levels expected;
  };
  // A row with a bad number or fewer than two strings is skipped and its neighbours are kept. Text
  // that breaks the expected structure, such as an unclosed list, a nested object or non-blank
  // text after the closing bracket, gives an empty result even when valid rows came first. A
  // quantity of 0 is kept, since the book needs it to remove a level.
  const Case cases[] = {
      {"rows of two strings, a bad number and a short row skipped",
       R"([["100.5","2"],["101","0"],["x","1"],["102"]])",
       {{100.5, 2.0}, {101.0, 0.0}}},
      {"numbers instead of strings give nothing", R"([[100.5,2]])", {}},
      {"further strings of a row are ignored", R"([["1.5","2","x"]])", {{1.5, 2.0}}},
      {"blanks between tokens", " [ [ \"1\" , \"2\" ] , [\"3\",\"4\"] ]\n", {{1, 2}, {3, 4}}},
      {"an empty list", "[]", {}},
      {"an empty row is skipped", R"([[],["1","2"]])", {{1, 2}}},
      {"absent text", std::nullopt, {}},
      {"null", "null", {}},
      {"a bookTicker price string", R"("7.6110")", {}},
      {"trailing text", R"([["1","2"]]x)", {}},
      {"an unclosed list", R"([["1","2"])", {}},
      {"a string with an escape", R"([["1\u0030","2"]])", {}},
      {"a nested object", R"([["1","2"],[{}]])", {}},
      {"signs and exponents", R"([["-0.25","1e3"],["+2","2.5E-1"]])", {{-0.25, 1000}, {2, 0.25}}},
      {"nan, inf and blanks inside a string are no numbers",
       R"([["nan","1"],["inf","1"],[" 1","1"],["1","2"]])",
       {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(depth_event_levels(c.raw), c.expected);
  }
}

}  // namespace
}  // namespace ht::local_book_test
