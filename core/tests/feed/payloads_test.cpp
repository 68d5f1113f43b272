/*
 * Checks the JSON text that the feed writers produce for books, trades, health and clusters, along
 * with the number and string writers, the millisecond clock and the choice between whole and
 * partial cluster updates. Most payload tests compare the complete text, so a change in key order
 * or number spelling fails them. Others parse the text back to show that odd symbols and
 * non-finite numbers still give valid JSON.
 */
#include "feed/payloads.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "feed/feed_events.h"
#include "feed/feed_state.h"
#include "wire/json_text.h"
#include "wire/json_write.h"

namespace ht::payloads_test {
namespace {

TEST(FeedPayloadNumbers, FloatsReadBackExactlyAndWholeNumbersKeepAPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;  // null: only the round trip is checked
  };
  // 1e21 is spelled out without an exponent, and 0.1 + 0.2 needs all 17 digits to stay distinct
  // from 0.3. NaN and the infinities have no JSON number, so they become null.
  const Case cases[] = {
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-0.25, "-0.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {7.611, "7.611"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, nullptr},
      {5e-324, nullptr},
      {123456789.123456789, nullptr},
      {std::numeric_limits<double>::max(), nullptr},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) {
    std::string text;
    json_text::append_f64(text, c.value);
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
    // A null has no number to read back, so the round trip is for finite values.
    if (!std::isfinite(c.value)) continue;
    EXPECT_EQ(text.find_first_of(" ,"), std::string::npos) << text;
    // Without a point or an exponent the parser would yield an integer, so 100.0 must not shrink
    // to 100.
    EXPECT_TRUE(boost::json::parse(text).is_double()) << text;
    double read_back = 0;
    // from_chars rounds to the nearest double and ignores the locale, so a mismatch below points
    // at the written text. The end check proves that the whole text was consumed.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), read_back);
    ASSERT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(read_back, c.value) << text;
    // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign.
    EXPECT_EQ(std::signbit(read_back), std::signbit(c.value)) << text;
  }
}

TEST(FeedPayloadStrings, EscapeWhatJsonRequiresAndKeepUtf8) {
  std::string text;
  json::append_quoted(text, "A\"B\\C\nD\x01\tÜ");
  EXPECT_EQ(text, "\"A\\\"B\\\\C\\nD\\u0001\\tÜ\"");
  EXPECT_EQ(boost::json::parse(text).as_string(), "A\"B\\C\nD\x01\tÜ");
}

TEST(FeedPayloadStrings, BytesThatAreNotUtf8StillGiveThePagesValidJson) {
  // A venue's symbol is outside text: a stray byte must not make the whole book unreadable.
  BookMsg msg{"BTC\xffUSDT", "binance", {{100.0, 1.0}}, {}, 1, 2, 3};
  std::string text;
  write_book_msg(text, msg);
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(text, ec);
  ASSERT_FALSE(ec) << text;
  // The stray byte comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD,
  // with the letters around it intact.
  EXPECT_EQ(parsed.at("symbol").as_string(), "BTC\xEF\xBF\xBDUSDT");
}

TEST(FeedPayloads, BookSnapshotListsBothSidesAscendingWithKeysInOrder) {
  LocalBook book;
  // Bids go in best first, 100 then 99, and must come out as 99 then 100; the update id 7 ends up
  // as seq.
  book.apply_snapshot(DepthSnapshot{{{100.0, 1.0}, {99.0, 2.0}}, {{101.0, 3.0}, {102.0, 4.5}}, 7});
  BookMsg msg{"BTCUSDT",           "binance",     book.bids.ascending(), book.asks.ascending(),
              book.last_update_id, 1700000000123, 1700000000150};
  std::string text;
  write_book_msg(text, msg);
  EXPECT_EQ(text,
            "{\"symbol\":\"BTCUSDT\",\"venue\":\"binance\",\"bids\":[[99.0,2.0],[100.0,1.0]],"
            "\"asks\":[[101.0,3.0],[102.0,4.5]],\"seq\":7,\"ts\":1700000000123,"
            "\"emitTs\":1700000000150}");
}

TEST(FeedPayloads, BookDeltaCarriesARemovedLevelAsZero) {
  // Quantity 0.0 must be written out as a level; leaving it out would make a removal look like no
  // change.
  BookMsg msg{"ETHUSDT", "okx", {{2500.5, 0.0}}, {}, 3, 5, 6};
  std::string text;
  write_book_msg(text, msg);
  EXPECT_EQ(text,
            "{\"symbol\":\"ETHUSDT\",\"venue\":\"okx\",\"bids\":[[2500.5,0.0]],\"asks\":[],"
            "\"seq\":3,\"ts\":5,\"emitTs\":6}");
}

TEST(FeedPayloads, TapeTradesKeepArrivalOrderAndTheirKeyOrder) {
  // The second trade has the lower timestamp and still stays second, so nothing is sorted by time.
  // Its -1 and empty order type are written as they are.
  const TapeTradeFrame trades[] = {
      {"BTCUSDT", "binance", 100.5, 0.25, true, 1700000000000, "MARKET"},
      {"BTCUSDT", "bybit", 100.0, 1.0, false, -1, ""},
  };
  std::string text;
  write_tape_trades(text, trades);
  EXPECT_EQ(text,
            "[{\"symbol\":\"BTCUSDT\",\"venue\":\"binance\",\"price\":100.5,\"qty\":0.25,"
            "\"isBuyerMaker\":true,\"ts\":1700000000000,\"orderType\":\"MARKET\"},"
            "{\"symbol\":\"BTCUSDT\",\"venue\":\"bybit\",\"price\":100.0,\"qty\":1.0,"
            "\"isBuyerMaker\":false,\"ts\":-1,\"orderType\":\"\"}]");
  // No trades must still give an array, since empty text would not parse as JSON.
  std::string empty;
  write_tape_trades(empty, {});
  EXPECT_EQ(empty, "[]");
}

TEST(FeedPayloads, FeedHealthKeysInDeclaredOrder) {
  std::string text;
  write_feed_health(text, FeedHealthRaw{"SOLUSDT", "bitget", 12, 0, 5000, 2, 0});
  EXPECT_EQ(text,
            "{\"symbol\":\"SOLUSDT\",\"venue\":\"bitget\",\"depth5s\":12,\"trades5s\":0,"
            "\"lastTradeAgeMs\":5000,\"resyncs\":2,\"skewMs\":0}");
  text.clear();
  write_feed_health(text, FeedHealthRaw{"X", "binance", 0, 0, 0, 0, -35});
  // The closing brace in the needle also shows that skewMs stays the last key when negative.
  EXPECT_NE(text.find("\"skewMs\":-35}"), std::string::npos);
}

TEST(FeedPayloads, ClusterUpdateIsAGenericObjectWithKeysInByteOrder) {
  // Bins are price divided by 0.5, so -0.5 lands in -1 and 5.0 in 10. Their keys sort as text,
  // which puts "10" before "2". The trade at 120 starts a new 60-wide bucket, so the first candle
  // closes at 5.0.
  ClusterAggregator aggregator(60, 0.5, 500, std::nullopt);
  (void)aggregator.add_trade(60, -0.5, 1.0, false);  // bin -1
  (void)aggregator.add_trade(61, 1.0, 2.0, true);    // bin 2
  (void)aggregator.add_trade(62, 5.0, 0.5, false);   // bin 10
  (void)aggregator.add_trade(120, 5.5, 1.0, false);
  const auto candles = aggregator.newest(60);
  std::string text;
  write_cluster_update(text, "BTCUSDT", "binance-spot", candles);
  EXPECT_EQ(text,
            "{\"candles\":["
            "{\"bin_size\":0.5,\"bucket_start\":60,\"close\":5.0,\"clusters\":{"
            "\"-1\":{\"buy_vol\":1.0,\"sell_vol\":0.0},"
            "\"10\":{\"buy_vol\":0.5,\"sell_vol\":0.0},"
            "\"2\":{\"buy_vol\":0.0,\"sell_vol\":2.0}},\"open\":-0.5},"
            "{\"bin_size\":0.5,\"bucket_start\":120,\"close\":5.5,\"clusters\":{"
            "\"11\":{\"buy_vol\":1.0,\"sell_vol\":0.0}},\"open\":5.5}],"
            "\"symbol\":\"BTCUSDT\",\"venue\":\"binance-spot\"}");
}

TEST(FeedPayloads, EveryPayloadIsValidJsonWithOutsideStrings) {
  const std::string symbol = "A\"B\\\x1f";
  std::string text;
  // A NaN price turns into null inside its row, and the row itself stays in place.
  write_book_msg(text, BookMsg{symbol, "v", {{std::nan(""), 1.0}}, {}, 0, 0, 0});
  EXPECT_EQ(boost::json::parse(text).at("symbol").as_string(), symbol);
  EXPECT_TRUE(boost::json::parse(text).at("bids").at(0).at(0).is_null());
  text.clear();
  write_cluster_update(text, symbol, "v", {});
  EXPECT_EQ(boost::json::parse(text).at("symbol").as_string(), symbol);
}

TEST(FeedClock, NowIsTheWallClockInWholeMilliseconds) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // Reading the system clock on both sides brackets now_ms; equality is allowed because all three
  // readings can fall in the same millisecond.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = now_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// A connection's footprint updates: the first whole (60 buckets), then the changed bins, and
// after 19 partial ones the newest 2 whole again, for a window that missed the whole ones.
TEST(ClusterUpdates, TheFirstIsWholeThenChangedBinsWithTheNewestTwoWholeEveryTwentieth) {
  SharedAggregator shared(60, 1.0, 500, std::nullopt);
  ClusterUpdates updates;
  for (std::uint64_t minute = 0; minute < 3; ++minute) {
    (void)shared.aggregator.add_trade(minute * 60, 10.0, 1.0, false);
    (void)shared.aggregator.add_trade(minute * 60 + 1, 11.0, 1.0, false);
  }
  // The whole update lists the three buckets that exist, well under its limit of 60.
  auto update = updates.next(shared);
  EXPECT_FALSE(update.partial);
  EXPECT_EQ(update.buckets.size(), 3u);
  updates.sent(update);
  // Each round trades at 12.0 in the bucket starting at 120. That bucket also holds bins 10 and
  // 11, so a single cluster in the update shows that unchanged bins are left out. Every update
  // goes through sent before the next is requested, which keeps the count of partial ones in step.
  for (int i = 0; i < 19; ++i) {
    (void)shared.aggregator.add_trade(121, 12.0, 1.0, true);
    update = updates.next(shared);
    ASSERT_TRUE(update.partial) << i;
    ASSERT_EQ(update.buckets.size(), 1u);
    EXPECT_EQ(update.buckets[0].clusters.size(), 1u);
    updates.sent(update);
  }
  (void)shared.aggregator.add_trade(121, 12.0, 1.0, true);
  // After 19 partial updates the twentieth is whole again, but with the buckets at 60 and 120
  // alone. The newer one has its full set of bins: 10, 11 and 12.
  update = updates.next(shared);
  EXPECT_FALSE(update.partial);
  ASSERT_EQ(update.buckets.size(), 2u);
  EXPECT_EQ(update.buckets[1].clusters.size(), 3u);
  updates.sent(update);
  (void)shared.aggregator.add_trade(121, 12.0, 1.0, true);
  // The cycle starts over after a whole update, so the next one is partial.
  EXPECT_TRUE(updates.next(shared).partial);
}

}  // namespace
}  // namespace ht::payloads_test
