/*
 * Feeds hand-made book messages through VenueBookSync into a LocalBook and checks what the sync
 * decides. Each on_message or on_rest_snapshot call returns a BookStep, and the tests then read
 * the book, the last fault and the pending REST request. Sync and book carry state from call to
 * call, so the order of messages within a test matters: each verdict depends on the sequence left
 * by the message before.
 */
#include "book/venue_book_sync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ht::venue_book_sync_test {
namespace {

// A message of one bid level at `price` (qty 1), with the sequence fields given.
VenueBookUpdate message(bool snapshot, std::optional<std::int64_t> seq,
                        std::optional<std::int64_t> prev = std::nullopt, double price = 100) {
  VenueBookUpdate u;
  u.snapshot = snapshot;
  u.seq = seq;
  u.prev_seq = prev;
  u.bids = {{price, 1}};
  // The price is cut to a whole number here, so the text agrees with the level only for whole
  // prices: 99 gives "99:1".
  u.bid_texts = {std::to_string(static_cast<int>(price)) + ":1"};
  return u;
}

TEST(BookChecksum, IsTheStandardCrc32AsASignedNumberOfTheInterleavedTopLevels) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(std::string(1000, 'x')), crc32(std::string(500, 'x') + std::string(500, 'x')));
  // bid:ask in turn, the longer side going on alone.
  EXPECT_EQ(book_checksum({"3:1", "2:1"}, {"4:2"}),
            static_cast<std::int32_t>(crc32("3:1:4:2:2:1")));
  LevelTexts texts;
  // The bids come in as 2 then 3, but the checksum starts from the best level, so "3:1" leads. The
  // ask at 5 has quantity 0 and leaves no text.
  texts.apply({{2, 1}, {3, 1}}, {"2:1", "3:1"}, {{4, 2}, {5, 0}}, {"4:2", "5:0"});
  EXPECT_EQ(texts.checksum(), book_checksum({"3:1", "2:1"}, {"4:2"}));
}

struct SequenceCase {
  const char* what;
  BookRule rule;
  VenueBookUpdate next;
  BookStep step;
};

TEST(VenueBookSync, EachVenueSequenceRuleTellsAChangeThatContinuesFromAGap) {
  // Every book starts live from a snapshot at sequence 10.
  const SequenceCase cases[] = {
      {"okx prevSeqId = last seqId", BookRule::okx, message(false, 11, 10), BookStep::applied},
      {"okx no change repeats it", BookRule::okx, message(false, 10, 10), BookStep::applied},
      {"okx reset after maintenance", BookRule::okx, message(false, 3, 10), BookStep::applied},
      {"okx prevSeqId skipped", BookRule::okx, message(false, 13, 12), BookStep::fault},
      {"bybit u + 1", BookRule::bybit, message(false, 11), BookStep::applied},
      {"bybit u skipped", BookRule::bybit, message(false, 12), BookStep::fault},
      {"bybit u = 1 is a snapshot", BookRule::bybit, message(false, 1), BookStep::replaced},
      {"bitget seq grows", BookRule::bitget, message(false, 40), BookStep::applied},
      {"bitget seq repeated", BookRule::bitget, message(false, 10), BookStep::fault},
      {"a snapshot replaces", BookRule::bitget, message(true, 5), BookStep::replaced},
      {"a crossed book", BookRule::bybit, message(false, 11, std::nullopt, 200), BookStep::fault},
  };
  // Each case is copied because on_message may edit the message it is given, as the depth test at
  // the end shows.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    LocalBook book;
    VenueBookSync sync(c.rule, 1, 0);
    auto first = message(true, 10);
    // The crossed case needs this ask: its bid of 200 lies above 150, while the default bid of 100
    // stays below.
    first.asks = {{150, 1}};
    first.ask_texts = {"150:1"};
    ASSERT_EQ(sync.on_message(first, book), BookStep::replaced);
    EXPECT_EQ(sync.on_message(c.next, book), c.step);
    if (c.step == BookStep::fault) {
      EXPECT_TRUE(book.bids.empty() && book.asks.empty());
      EXPECT_EQ(book.last_update_id, 0u);
    }
  }
}

TEST(VenueBookSync, AChecksumSentMustMatchAndZeroMeansNone) {
  for (const std::int32_t sent : {0, 12345}) {
    LocalBook book;
    VenueBookSync sync(BookRule::okx, 1, 0);
    auto first = message(true, 10);
    first.checksum = book_checksum({"100:1"}, {});
    ASSERT_EQ(sync.on_message(first, book), BookStep::replaced);
    auto next = message(false, 11, 10, 99);
    // With 99 added the texts are "100:1" and "99:1", which do not sum to 12345. A sent 0 is not
    // compared, so the same change is applied.
    next.checksum = sent;
    EXPECT_EQ(sync.on_message(next, book), sent == 0 ? BookStep::applied : BookStep::fault);
    EXPECT_EQ(sync.last_fault(), sent == 0 ? BookFault::none : BookFault::checksum);
  }
}

TEST(VenueBookSync, OkxWithoutAPushedSnapshotBridgesTheBufferedUpdatesToTheRestBook) {
  LocalBook book;
  VenueBookSync sync(BookRule::okx, 0.01, 0);
  auto u11 = message(false, 11, 10, 101);
  EXPECT_EQ(sync.on_message(u11, book), BookStep::waiting);
  EXPECT_TRUE(sync.take_rest_request());
  // Taking the request clears it, so a polling caller sends one REST call for each need.
  EXPECT_FALSE(sync.take_rest_request());
  auto u12 = message(false, 12, 11, 102);
  EXPECT_EQ(sync.on_message(u12, book), BookStep::waiting);

  // A REST book older than the first buffered update is asked again.
  auto old = message(true, 9, std::nullopt, 90);
  // Update 11 follows 10, which a book at 9 does not hold, so the buffer cannot be joined to it.
  EXPECT_EQ(sync.on_rest_snapshot(old, book), BookStep::waiting);
  EXPECT_TRUE(sync.take_rest_request());

  // At 11: update 11 is in it, update 12 bridges (prevSeqId 11 <= 11 < 12).
  auto rest = message(true, 11, std::nullopt, 100);
  EXPECT_EQ(sync.on_rest_snapshot(rest, book), BookStep::replaced);
  // There is no level at 101, since update 11 was skipped as already contained. Quantities are
  // scaled by the 0.01 given to the sync: 1 becomes 0.01.
  EXPECT_EQ(book.bids.ascending(), (Levels{{100, 0.01}, {102, 0.01}}));
  auto u13 = message(false, 13, 12, 103);
  EXPECT_EQ(sync.on_message(u13, book), BookStep::applied);
  auto gap = message(false, 15, 14, 104);
  EXPECT_EQ(sync.on_message(gap, book), BookStep::fault);
  EXPECT_TRUE(sync.take_rest_request());
}

TEST(VenueBookSync, BybitKeepsTheSubscribedDepthAndListsWhatFellOut) {
  LocalBook book;
  VenueBookSync sync(BookRule::bybit, 1, 2);
  auto first = message(true, 10);
  first.bids = {{100, 1}, {99, 1}};
  first.bid_texts = {"100:1", "99:1"};
  ASSERT_EQ(sync.on_message(first, book), BookStep::replaced);
  auto better = message(false, 11, std::nullopt, 101);
  EXPECT_EQ(sync.on_message(better, book), BookStep::applied);
  EXPECT_EQ(book.bids.ascending(), (Levels{{100, 1}, {101, 1}}));
  // The bid at 101 pushes 99 out of the two kept levels. The sync adds 99 with quantity 0 to the
  // message itself, so whoever applies the message later drops that level too.
  EXPECT_EQ(better.bids, (Levels{{101, 1}, {99, 0}}));
}

}  // namespace
}  // namespace ht::venue_book_sync_test
