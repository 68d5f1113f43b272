// The adapters of the OKX, Bybit and Bitget public market websockets: where they connect, the
// exact subscribe texts, and how one text frame reads as a book update or as trades.

#include "feed/venue_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/endpoints.h"

namespace ht::venue_feed_test {
namespace {

// Feeds the venue adapters literal text and compares the values they return, with no socket, clock
// or live book involved. The lookup by venue name hands out the adapter, and the table-driven
// tests call it through that pointer, so one loop covers three message formats under the same
// expectations. The book and trade parsers read the same kind of frame and tell their own by its
// channel or topic, which is why trade frames are also run through the book parser. The tests
// share no state and may run in any order.
TEST(VenueFeedAdapters, TheLookupKnowsThreeVenuesInAnyCase) {
  const std::pair<const char*, int> cases[] = {
      {"okx", 2}, {"OKX", 2}, {"bybit", 1}, {"Bitget", 3}, {"binance", 0}, {"kraken", 0}, {"", 0}};
  for (const auto& [venue, id] : cases) {
    const auto adapter = is_supported_venue(venue);
    EXPECT_EQ(adapter ? adapter->venue_id() : 0, id) << venue;
  }
}

// The symbol goes in as lower-case "btcusdt" for each venue, and the adapter does the spelling:
// upper case for Bybit and Bitget, and "BTC-USDT-SWAP" for OKX.
TEST(VenueFeedAdapters, UrlsAndSubscribeTextsAreTheVenuesOwn) {
  const auto endpoints = EndpointTable::defaults();
  struct Case {
    const char* venue;
    const char* url;
    const char* subscribe;
  };
  // The subscribe texts are compared character by character, so the order of members and channels
  // counts as well as their values.
  const Case cases[] = {
      {"okx", "wss://ws.okx.com:8443/ws/v5/public",
       R"({"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT-SWAP"},{"channel":"trades","instId":"BTC-USDT-SWAP"}]})"},
      {"bybit", "wss://stream.bybit.com/v5/public/linear",
       R"({"op":"subscribe","args":["orderbook.50.BTCUSDT","publicTrade.BTCUSDT"]})"},
      {"bitget", "wss://ws.bitget.com/v2/ws/public",
       R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books","instId":"BTCUSDT"},{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"}]})"},
  };
  for (const Case& c : cases) {
    const auto adapter = is_supported_venue(c.venue);
    // The pointer is used without a check, so a venue added to the table must be one the lookup
    // knows.
    EXPECT_EQ(adapter->ws_url(endpoints, "btcusdt"), c.url);
    // The expected vector has one element: book and trades are asked for in a single message, not
    // in one each.
    EXPECT_EQ(adapter->subscribe_messages("btcusdt"), std::vector<std::string>{c.subscribe});
  }
  // A symbol cannot add members or channels: its quotes stay inside the string.
  EXPECT_EQ(
      BybitFeed().subscribe_messages(R"(x","orderbook.1.Y)"),
      std::vector<std::string>{
          R"({"op":"subscribe","args":["orderbook.50.X\",\"ORDERBOOK.1.Y","publicTrade.X\",\"ORDERBOOK.1.Y"]})"});
}

struct BookCase {
  const char* venue;
  const char* text;
  // No value means the frame is not a book message or cannot be read. That differs from an update
  // with no levels, which a Bybit snapshot with empty data gives.
  std::optional<VenueBookUpdate> expected;
};

// Levels are compared in the order they were parsed and as exact doubles. Nothing is sorted, so an
// adapter that reorders rows fails here.
bool same(const std::optional<VenueBookUpdate>& a, const std::optional<VenueBookUpdate>& b) {
  if (a.has_value() != b.has_value()) return false;
  // The line above has established that both sides are present or both absent, so an absent `a`
  // means equal and `b` is read only when it holds a value.
  return !a || (a->bids == b->bids && a->asks == b->asks && a->snapshot == b->snapshot);
}

TEST(VenueFeedAdapters, BookMessagesReadByEachVenuesRules) {
  const BookCase cases[] = {
      {"okx",
       R"({"arg":{"channel":"books","instId":"BTC-USDT-SWAP"},"action":"snapshot","data":[{"bids":[["100.5","3","0","2"]],"asks":[],"ts":"1","checksum":0}]})",
       VenueBookUpdate{{{100.5, 3}}, {}, true}},
      {"okx",
       R"({"arg":{"channel":"books","instId":"X"},"action":"update","data":[{"bids":[["1","2"]],"asks":[["3","0"],["4","5"]]}]})",
       VenueBookUpdate{{{1, 2}}, {{3, 0}, {4, 5}}, false}},
      {"okx", R"({"arg":{"channel":"books"},"action":"snapshot","data":[]})", std::nullopt},
      {"okx", R"({"arg":{"channel":"books5"},"action":"snapshot","data":[{"bids":[]}]})",
       std::nullopt},
      {"okx", R"({"event":"subscribe","arg":{"channel":"books","instId":"BTC-USDT-SWAP"}})",
       std::nullopt},
      {"bybit",
       R"({"topic":"orderbook.50.BTCUSDT","type":"delta","data":{"s":"BTCUSDT","b":[["100","0"]],"a":[],"u":2}})",
       VenueBookUpdate{{{100, 0}}, {}, false}},
      {"bybit",
       R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","data":{"s":"BTCUSDT","b":[["100","0"]],"a":[],"u":1}})",
       VenueBookUpdate{{{100, 0}}, {}, true}},
      {"bybit", R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot"})", std::nullopt},
      {"bybit", R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","data":{}})",
       VenueBookUpdate{{}, {}, true}},
      {"bybit", R"({"topic":"orderbook.50.BTCUSDT","type":7,"data":{"b":[[1,2]],"a":[["1","x"]]}})",
       VenueBookUpdate{{}, {}, false}},
      {"bybit", R"({"topic":"orderbook","data":{}})", std::nullopt},
      {"bitget",
       R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"books15","instId":"BTCUSDT"},"data":[{"asks":[["101","1"]],"bids":[["99","2"]],"checksum":0}]})",
       VenueBookUpdate{{{99, 2}}, {{101, 1}}, true}},
      {"bitget",
       R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"books","instId":"BTCUSDT"},"data":[{"asks":[],"bids":[["99","0"]]}]})",
       VenueBookUpdate{{{99, 0}}, {}, false}},
      {"bitget", R"({"action":"snapshot","arg":{"channel":"books"},"data":[]})", std::nullopt},
      {"bitget", R"({"action":"snapshot","arg":{"channel":"books"},"data":[{"bids":[[99,2]]}]})",
       VenueBookUpdate{{}, {}, true}},
      {"bitget", "not json", std::nullopt},
      // Read as the document would be: a later duplicate member wins, rows that are no pair of
      // number strings are skipped one by one, and text after the document spoils it whole.
      {"okx",
       R"({"arg":{"channel":"trades"},"action":"update","arg":{"x":[{}],"channel":"books"},"data":[{"bids":[["1","2"],[3,"4"],["5"],"x",["x","1"],["6","7",{"a":[]}]],"bids":[["8","9"]],"asks":{}}],"action":"snapshot"})",
       VenueBookUpdate{{{8, 9}}, {}, true}},
      {"okx",
       R"({"arg":{"channel":"books"},"data":[{"bids":[["1","2"],[3,"4"],["5"],"x",["x","1"],["6","7",{"a":[]}]]}]})",
       VenueBookUpdate{{{1, 2}, {6, 7}}, {}, false}},
      {"okx", R"({"arg":{"channel":"books"},"data":[7,{"bids":[["1","2"]]}]})",
       VenueBookUpdate{{}, {}, false}},
      {"okx", R"({"arg":"books","data":[{}]})", std::nullopt},
      {"okx", R"({"arg":{"channel":"books"},"data":[{}]} x)", std::nullopt},
      {"okx", R"({"arg":{"channel":"books"},"data":[{"bids":[["1","2"]]}])", std::nullopt},
      {"bitget", R"([{"arg":{"channel":"books"},"data":[{}]}])", std::nullopt},
      {"bitget", R"({"arg":{"channel":"b\u006foks"},"data":[{"asks":[["1e2","0.5"]]}]})",
       VenueBookUpdate{{}, {{100, 0.5}}, false}},
  };
  for (const BookCase& c : cases) {
    const auto got = is_supported_venue(c.venue)->parse_book(c.text);
    EXPECT_TRUE(same(got, c.expected)) << c.venue << " " << c.text;
  }
}

struct TradeCase {
  const char* venue;
  const char* text;
  // Empty both for a frame that holds no trades and for one that cannot be read; the parser makes
  // no difference between them.
  std::vector<VenueTrade> expected;
};

// The fields are price, size, time and whether the buyer was the maker, so "v":"2","p":"101"
// becomes {101, 2, ...}. The last is true only for the venue's own spelling of a sell: "Sell" on
// Bybit, "sell" on OKX. Another case or a missing side reads as false. An unreadable time becomes
// 0 and the trade is kept, whereas an unreadable price drops it. OKX sends the time as a string,
// so "-5" gives -5 but a bare number gives 0.
TEST(VenueFeedAdapters, TradeMessagesGiveEveryTradeInOrder) {
  const TradeCase cases[] = {
      {"bybit",
       R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","data":[{"T":1700000000001,"S":"Buy","v":"1","p":"100"},{"T":1700000000002,"S":"sell","v":"2","p":"101"},{"T":1700000000003,"S":"Sell","v":"3","p":"102"}]})",
       {{100, 1, 1700000000001, false},
        {101, 2, 1700000000002, false},
        {102, 3, 1700000000003, true}}},
      // A time beyond the signed 64-bit range, a fraction or a string is no time.
      {"bybit",
       R"({"topic":"publicTrade.X","data":[{"T":18446744073709551615,"S":"Sell","v":"1","p":"1"},{"T":1.5,"v":"1","p":"1"},{"T":"5","v":"1","p":"1"}]})",
       {{1, 1, 0, true}, {1, 1, 0, false}, {1, 1, 0, false}}},
      {"bybit", R"({"topic":"publicTrade.X","data":[]})", {}},
      {"okx",
       R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"px":"100.5","sz":"2","side":"sell","ts":"1700000000000"},{"px":"100.6","sz":"1","side":"buy","ts":"-5"}]})",
       {{100.5, 2, 1700000000000, true}, {100.6, 1, -5, false}}},
      {"okx",
       R"({"arg":{"channel":"trades"},"data":[{"px":"100.5","sz":"2","side":"Sell","ts":1700000000000}]})",
       {{100.5, 2, 0, false}}},
      {"okx",
       R"({"arg":{"channel":"trades"},"data":[{"px":"x","sz":"2","side":"sell","ts":"1"}]})",
       {}},
      // One unreadable trade drops the message whole.
      {"okx", R"({"arg":{"channel":"trades"},"data":[{"px":"1","sz":"2"},{"px":1,"sz":"2"}]})", {}},
      {"okx", R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT-SWAP"}})", {}},
      {"bitget",
       R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1695716760565","price":"27000.5","size":"0.001","side":"sell","tradeId":"1"},{"ts":"x","price":"27000.6","size":"0.002","side":"buy","tradeId":"2"}]})",
       {{27000.5, 0.001, 1695716760565, true}, {27000.6, 0.002, 0, false}}},
      // The older spot stream's trade arrays are not trades of this channel.
      {"bitget",
       R"({"action":"update","arg":{"instType":"sp","channel":"trade","instId":"EOSUSDT"},"data":[["1649290080160","2.464","12.88","sell"]]})",
       {}},
  };
  for (const TradeCase& c : cases) {
    const auto adapter = is_supported_venue(c.venue);
    const auto got = adapter->parse_trade(c.text);
    // Stops the test on a mismatch, since the loop below indexes both vectors by the size of the
    // first.
    ASSERT_EQ(got.size(), c.expected.size()) << c.venue << " " << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].price, c.expected[i].price) << c.text;
      EXPECT_EQ(got[i].qty, c.expected[i].qty) << c.text;
      EXPECT_EQ(got[i].ts, c.expected[i].ts) << c.text;
      EXPECT_EQ(got[i].buyer_maker, c.expected[i].buyer_maker) << c.text;
    }
    // A trade is never a book, and an acknowledgement neither.
    EXPECT_FALSE(adapter->parse_book(c.text)) << c.text;
  }
  // Values the loop must drop still parse: the adapter does not judge them. (Texts beyond a
  // double's range, "inf" and "nan" are no numbers to the shared number reader.)
  const auto odd =
      OkxFeed().parse_trade(R"({"arg":{"channel":"trades"},"data":[{"px":"0","sz":"-1"}]})");
  // Guards the element access below. The price of 0 and the size of -1 both come through, so
  // dropping them is left to the code that consumes the trades.
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].qty, -1);
}

// With a size of 0.01, 5 becomes 5 / 0.01 = 500. Without a usable size the quantity comes back
// unchanged: dividing by 0 would give infinity and by -1 would flip the sign. NaN is listed
// because it fails every ordered comparison, so a test for "zero or less" would let it through
// where a test for "greater than zero" does not.
TEST(VenueFeedAdapters, ContractSizeDividesOnlyByAPositiveSize) {
  const std::pair<std::optional<double>, double> cases[] = {
      {0.01, 500},
      {std::nullopt, 5},
      {0.0, 5},
      {-1.0, 5},
      {std::numeric_limits<double>::quiet_NaN(), 5}};
  for (const auto& [size, expected] : cases) {
    // Allows for rounding, because 0.01 has no exact binary form and the quotient need not be
    // exactly 500.
    EXPECT_DOUBLE_EQ(VenueFeed::contract_size_qty(5, size), expected);
  }
}

}  // namespace
}  // namespace ht::venue_feed_test
