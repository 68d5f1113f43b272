/*
 * Checks how trades are gathered into time buckets of price bins, how changes are handed out, and
 * how old buckets reach a history file. Trades enter through add_trade; newest reads buckets
 * without an update, while take_update also forgets which bins had changed, so the order of its
 * calls matters. Once the held buckets exceed the limit, add_trade returns the oldest one as an
 * eviction if a history path was given, and the caller passes that to append_cluster_history,
 * which does the writing. The remaining tests cover the helpers for bin index, line text and file
 * name.
 */
#include "cluster/aggregator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ht::aggregator_test {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // The process id keeps parallel test processes apart and the test name separates tests within
    // one process. current_test_info() is null outside a running test, so a TempDir has to be
    // created inside a test body.
    path_ = fs::temp_directory_path() /
            ("ht-cluster-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was killed may have left a folder of this name; its
    // files would otherwise be counted in the line checks.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// getline strips the newline and also returns a last line that lacks one, so a count of lines
// doesn't prove that the file ends in a newline. A file that can't be opened gives an empty list.
std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps the newlines, which lets a test compare the exact bytes of a history line including its
// ending.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The index is price divided by bin size, rounded with halves going away from zero: 100.25 / 0.5 =
// 200.5 gives 201, and -0.25 / 0.5 = -0.5 gives -1. NaN becomes 0, and quotients outside the
// 64-bit range stop at its nearest end, since converting them directly would be undefined
// behaviour.
TEST(ClusterBins, FollowTheFloatingPointQuotientRoundedHalfAwayFromZero) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double price, bin_size;
    std::int64_t index;
  };
  const Case cases[] = {
      {100.04, 0.1, 1000},
      {100.06, 0.1, 1001},
      {100.05, 0.1, 1000},  // 100.05 / 0.1 is just below 1000.5 in binary floating point
      {100.25, 0.5, 201},
      {-0.25, 0.5, -1},
      {0.25, 0.5, 1},
      {0.0, 0.1, 0},
      {std::nan(""), 0.1, 0},
      {1e300, 0.1, max},
      {-1e300, 0.1, min},
      {inf, 0.1, max},
      {5.0, 0.0, max},  // a zero width divides to infinity
      {-9223372036854775808.0, 1.0, min},
  };
  for (const Case& c : cases) {
    // The inputs are streamed because a failure inside the loop would otherwise not tell which row
    // it came from.
    EXPECT_EQ(cluster_bin_index(c.price, c.bin_size), c.index) << c.price << " at " << c.bin_size;
  }
}

TEST(ClusterBuckets, OpenOnTheMinuteAndKeepOpenAndClose) {
  // Buckets of 60 seconds, bins of 0.1, at most 500 buckets held, and no history file.
  ClusterAggregator aggregator(60, 0.1, 500, std::nullopt);
  EXPECT_FALSE(aggregator.add_trade(119, 100.0, 1.0, false));
  EXPECT_FALSE(aggregator.add_trade(119, 100.5, 1.0, false));
  EXPECT_FALSE(aggregator.add_trade(120, 101.0, 2.0, true));
  const auto buckets = aggregator.newest(10);
  // Second 119 falls in the bucket starting at 60, since 119 - 119 % 60 = 60, while 120 is already
  // the start of the next. Asking for 10 when two are held returns just those two, older first.
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].bucket_start, 60u);
  EXPECT_EQ(buckets[0].open, 100.0);
  EXPECT_EQ(buckets[0].close, 100.5);
  EXPECT_EQ(buckets[1].bucket_start, 120u);
  EXPECT_EQ(buckets[1].open, 101.0);
  EXPECT_EQ(buckets[1].close, 101.0);
  EXPECT_EQ(buckets[1].bin_size, 0.1);

  ClusterAggregator at_zero(60, 0.1, 500, std::nullopt);
  (void)at_zero.add_trade(0, 1.0, 1.0, false);
  // Time 0 is a valid bucket start and must not be taken for a missing time.
  EXPECT_EQ(at_zero.newest(1).at(0).bucket_start, 0u);
}

TEST(ClusterBuckets, TakerSideDecidesBuyOrSellVolume) {
  ClusterAggregator aggregator(60, 0.5, 500, std::nullopt);
  (void)aggregator.add_trade(60, 100.0, 1.5, true);  // buyer was maker: a sell
  (void)aggregator.add_trade(61, 100.1, 2.0, true);  // same bin 200
  (void)aggregator.add_trade(62, 100.0, 0.25, false);
  (void)aggregator.add_trade(63, 101.0, 3.0, false);
  const auto bucket = aggregator.newest(1).at(0);
  ASSERT_EQ(bucket.clusters.size(), 2u);
  // Bin lists buy volume, then sell volume. 100.0 / 0.5 = 200 and 100.1 / 0.5 = 200.2 share bin
  // 200, so its sells are 1.5 + 2.0 = 3.5 beside the one buy of 0.25.
  EXPECT_EQ(bucket.clusters.at(200), (Bin{0.25, 3.5}));
  EXPECT_EQ(bucket.clusters.at(202), (Bin{3.0, 0.0}));
}

// Mended: a late trade whose minute is still held joins that bucket. Two buckets with one start
// would make the page replace one minute's volume with the other's.
TEST(ClusterBuckets, ALateTradeNeverOpensASecondBucketForOneMinute) {
  ClusterAggregator aggregator(60, 1.0, 500, std::nullopt);
  (void)aggregator.add_trade(60, 10.0, 1.0, false);
  (void)aggregator.add_trade(180, 12.0, 1.0, false);
  (void)aggregator.add_trade(70, 11.0, 2.0, true);    // late, minute 60 held
  (void)aggregator.add_trade(125, 13.0, 4.0, false);  // late, minute 120 never opened
  (void)aggregator.add_trade(181, 14.0, 1.0, false);  // the current minute again

  const auto buckets = aggregator.newest(10);
  // Five trades make three buckets. Minute 120 is created after 180 yet is returned between 60 and
  // 180, so the result follows bucket start and not order of arrival.
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0].bucket_start, 60u);
  EXPECT_EQ(buckets[0].open, 10.0);
  // Close follows arrival within the bucket: the late trade at 11.0 replaces 10.0, while open
  // keeps the first price.
  EXPECT_EQ(buckets[0].close, 11.0);
  EXPECT_EQ(buckets[0].clusters.at(11), (Bin{0.0, 2.0}));
  EXPECT_EQ(buckets[1].bucket_start, 120u);
  EXPECT_EQ(buckets[1].open, 13.0);
  EXPECT_EQ(buckets[2].bucket_start, 180u);
  EXPECT_EQ(buckets[2].close, 14.0);
  EXPECT_EQ(buckets[2].clusters.size(), 2u);
}

// A feed's updates after its first: only the bins that traded since the last one, with their
// totals and their bucket's open and close; a quiet bucket is left out, a new one comes whole.
TEST(ClusterUpdates, AfterAWholeUpdateOnlyTheBinsThatTradedSinceTheLastOneGoOut) {
  ClusterAggregator aggregator(60, 1.0, 500, std::nullopt);
  (void)aggregator.add_trade(60, 10.0, 1.0, false);
  (void)aggregator.add_trade(61, 11.0, 1.0, false);
  (void)aggregator.add_trade(120, 20.0, 1.0, false);
  (void)aggregator.add_trade(121, 21.0, 1.0, true);
  // A whole update carries the complete buckets and clears the change marks, which is why the
  // partial update right after it is empty.
  const auto whole = aggregator.take_update(60, true);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[1].clusters.size(), 2u);
  EXPECT_TRUE(aggregator.take_update(2, false).empty());

  (void)aggregator.add_trade(122, 21.0, 2.0, false);
  auto part = aggregator.take_update(2, false);
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].bucket_start, 120u);
  EXPECT_EQ(part[0].open, 20.0);
  EXPECT_EQ(part[0].close, 21.0);
  // Bin 21 is sent with its totals, the earlier sell of 1.0 beside the new buy of 2.0, so a
  // receiver replaces the bin and must not add to it. Bin 20 did not trade again and stays out,
  // though the bucket's open still shows 20.0.
  EXPECT_EQ(part[0].clusters, (std::map<std::int64_t, Bin>{{21, Bin{2.0, 1.0}}}));

  // A new minute and a late trade in the one before: both buckets, the new one whole.
  (void)aggregator.add_trade(180, 30.0, 1.0, false);
  (void)aggregator.add_trade(181, 31.0, 1.0, false);
  (void)aggregator.add_trade(130, 10.0, 1.0, true);
  part = aggregator.take_update(2, false);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part[0].bucket_start, 120u);
  // The late trade at second 130 belongs to minute 120 and touched bin 10 alone, so bins 20 and 21
  // are not repeated.
  EXPECT_EQ(part[0].clusters, (std::map<std::int64_t, Bin>{{10, Bin{0.0, 1.0}}}));
  EXPECT_EQ(part[1].bucket_start, 180u);
  EXPECT_EQ(part[1].clusters.size(), 2u);

  // Beyond the newest n a change is not sent, as a whole update would not send it either.
  (void)aggregator.add_trade(70, 10.0, 1.0, false);
  // With minutes 60, 120 and 180 held, the newest two are 120 and 180, so the change in minute 60
  // falls outside.
  EXPECT_TRUE(aggregator.take_update(2, false).empty());
}

TEST(ClusterHistory, TheFiveHundredAndFirstMinuteWritesTheFirstAsOneLine) {
  TempDir dir;
  const fs::path path = dir.path() / "clusters" / "BTCUSDT.ndjson";
  ClusterAggregator aggregator(60, 0.1, 500, path);
  for (std::uint64_t minute = 0; minute < 500; ++minute) {
    // Each minute gets one trade, and 500 minutes just fill the limit, so no call may evict yet.
    // Even minutes are sells.
    ASSERT_FALSE(aggregator.add_trade(minute * 60 + 5, 100.0 + minute, 1.0, minute % 2 == 0));
  }
  EXPECT_FALSE(fs::exists(path));

  auto eviction = aggregator.add_trade(500 * 60, 700.0, 1.0, false);
  ASSERT_TRUE(eviction);
  EXPECT_EQ(eviction->path, path);
  EXPECT_EQ(eviction->bucket.bucket_start, 0u);
  // add_trade has already removed the bucket from memory; the file gets its line from this call,
  // so a caller that ignores the eviction loses that minute.
  append_cluster_history(*eviction);
  EXPECT_EQ(aggregator.size(), 500u);
  EXPECT_EQ(aggregator.newest(500).front().bucket_start, 60u);
  // The clusters folder was never created by the test, so the append has to make it. Minute 0
  // traded at 100.0, giving bin 100.0 / 0.1 = 1000, and its volume is a sell because minute 0 is
  // even.
  EXPECT_EQ(file_text(path),
            "{\"bucket_start\":0,\"bin_size\":0.1,\"open\":100.0,\"close\":100.0,"
            "\"clusters\":{\"1000\":{\"buy_vol\":0.0,\"sell_vol\":1.0}}}\n");

  eviction = aggregator.add_trade(501 * 60, 701.0, 1.0, false);
  ASSERT_TRUE(eviction);
  append_cluster_history(*eviction);
  const auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"bucket_start\":0,"), std::string::npos);
  EXPECT_NE(lines[1].find("\"bucket_start\":60,"), std::string::npos);
}

TEST(ClusterHistory, LinesOfEarlierRunsStayInFront) {
  TempDir dir;
  const fs::path path = dir.path() / "clusters" / "X.ndjson";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "earlier\n";
  // With a limit of one bucket, the second minute already evicts the first.
  ClusterAggregator aggregator(60, 1.0, 1, path);
  (void)aggregator.add_trade(0, 1.0, 1.0, false);
  const auto eviction = aggregator.add_trade(60, 2.0, 1.0, false);
  ASSERT_TRUE(eviction);
  append_cluster_history(*eviction);
  const auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

TEST(ClusterHistory, WithoutAFileTheOldestBucketIsDropped) {
  ClusterAggregator aggregator(60, 0.1, 500, std::nullopt);
  for (std::uint64_t minute = 0; minute <= 500; ++minute) {
    // Without a path there is nothing for the caller to write, so the drop at the 501st minute is
    // silent.
    EXPECT_FALSE(aggregator.add_trade(minute * 60, 1.0, 1.0, false));
  }
  EXPECT_EQ(aggregator.size(), 500u);
  EXPECT_EQ(aggregator.newest(1).at(0).bucket_start, 500u * 60);
  EXPECT_EQ(aggregator.newest(500).at(0).bucket_start, 60u);
}

TEST(ClusterHistory, AFileThatCannotBeWrittenIsIgnored) {
  TempDir dir;
  // A regular file in the folder's place makes creating the folder fail, whatever rights the user
  // running the test has.
  std::ofstream(dir.path() / "clusters") << "a file where the folder should be";
  ClusterBucket bucket{0, 1.0, 1.0, 1.0, {{1, Bin{1.0, 0.0}}}};
  // A failed write must not throw or end the program; the line is simply lost.
  append_cluster_history(ClusterEviction{dir.path() / "clusters" / "X.ndjson", bucket});
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "clusters"));
}

TEST(ClusterHistory, LineListsBinsInNumericOrderAndNonFiniteAsNull) {
  ClusterBucket bucket;
  bucket.bucket_start = 120;
  bucket.bin_size = 0.5;
  bucket.open = 1.25;
  bucket.close = std::numeric_limits<double>::infinity();
  bucket.clusters[3] = Bin{2.0, std::nan("")};
  bucket.clusters[-2] = Bin{0.1, 0.0};
  bucket.clusters[-10] = Bin{1e21, 5e-324};
  // JSON has no infinity or NaN, so both become null. Finite numbers keep a form that reads back
  // as a floating-point value: 1e21 is written out in full with ".0", while 5e-324 keeps its
  // exponent.
  EXPECT_EQ(cluster_history_line(bucket),
            "{\"bucket_start\":120,\"bin_size\":0.5,\"open\":1.25,\"close\":null,\"clusters\":{"
            "\"-10\":{\"buy_vol\":1000000000000000000000.0,\"sell_vol\":5e-324},"
            "\"-2\":{\"buy_vol\":0.1,\"sell_vol\":0.0},"
            "\"3\":{\"buy_vol\":2.0,\"sell_vol\":null}}}\n");
}

TEST(ClusterHistory, FileNamesComeOnlyFromPlainSymbolsAndVenues) {
  const fs::path data = "/data";
  struct Case {
    const char* symbol;
    const char* venue;
    const char* file;  // null: no history file
  };
  // No venue and binance in either case share the plain symbol name; another venue is appended in
  // lower case. Separators, dots, spaces, control characters and bytes beyond ASCII refuse the
  // name instead of being replaced, so a symbol can't lead out of the folder.
  const Case cases[] = {
      {"BTCUSDT", "", "/data/clusters/BTCUSDT.ndjson"},
      {"BTCUSDT", "binance", "/data/clusters/BTCUSDT.ndjson"},
      {"BTCUSDT", "BINANCE", "/data/clusters/BTCUSDT.ndjson"},
      {"BTCUSDT", "okx", "/data/clusters/BTCUSDT_okx.ndjson"},
      {"BTCUSDT", "binance-spot", "/data/clusters/BTCUSDT_binance-spot.ndjson"},
      {"BTCUSDT", "Bybit", "/data/clusters/BTCUSDT_bybit.ndjson"},
      {"1000PEPE_USDT", "bitget", "/data/clusters/1000PEPE_USDT_bitget.ndjson"},
      {"", "okx", nullptr},
      {"../../etc/passwd", "", nullptr},
      {"BTC/USDT", "", nullptr},
      {"BTCUSDT", "../okx", nullptr},
      {" BTCUSDT", "", nullptr},
      {"BTCUSDT", "okx\n", nullptr},
      {"BTC\xC3\x9CSDT", "", nullptr},
      {"BTC.USDT", "", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = cluster_history_path(data, c.symbol, c.venue);
    if (c.file == nullptr) {
      EXPECT_FALSE(path) << c.symbol << " / " << c.venue;
    } else {
      EXPECT_EQ(path, fs::path(c.file)) << c.symbol << " / " << c.venue;
    }
  }
  // Without a data folder there is no history, even for a valid symbol.
  EXPECT_FALSE(cluster_history_path(std::nullopt, "BTCUSDT", ""));
}

}  // namespace
}  // namespace ht::aggregator_test
