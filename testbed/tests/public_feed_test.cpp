// The public market websockets of OKX, Bybit and Bitget: the book checksum of the venues'
// documentation, each venue's acknowledgements, a synthetic market whose snapshot and changes
// rebuild into a book that matches every checksum and sequence number sent, the refusal knob,
// and the recorded frames replayed under the subscribed instrument.

#include "testbed/public_feed.h"

#include <map>

#include "stand_in_fixture.h"
#include "testbed/book_checksum.h"

namespace ht::testbed {
namespace {

TEST(BookChecksum, MatchesTheVenuesDocumentedVectors) {
  // OKX's own examples: "3366.1:7:3366.8:9:3366:6:3368:8" and, with the asks longer than the
  // bids, "3366.1:7:3366.8:9:3368:8:3372:8".
  EXPECT_EQ(book_checksum({{"3366.1", "7"}, {"3366", "6"}}, {{"3366.8", "9"}, {"3368", "8"}}),
            -1881014294);
  EXPECT_EQ(book_checksum({{"3366.1", "7"}}, {{"3366.8", "9"}, {"3368", "8"}, {"3372", "8"}}),
            831078360);
}

// A book rebuilt from the levels as sent, each price keeping the texts it arrived with.
struct TextBook {
  std::map<double, LevelText, std::greater<>> bids;
  std::map<double, LevelText> asks;

  void apply(const json::value& rows, bool bid) {
    for (const auto& row : rows.as_array()) {
      const std::string price(row.at(0).as_string());
      const std::string size(row.at(1).as_string());
      const double p = std::stod(price);
      if (std::stod(size) == 0) {
        bid ? bids.erase(p) : asks.erase(p);
      } else if (bid) {
        bids[p] = {price, size};
      } else {
        asks[p] = {price, size};
      }
    }
  }
  std::int32_t checksum() const {
    std::vector<LevelText> b, a;
    for (const auto& [p, level] : bids) b.push_back(level);
    for (const auto& [p, level] : asks) a.push_back(level);
    return book_checksum(b, a);
  }
};

class PublicFeedTest : public StandInTest {
 protected:
  PublicFeed& feed(FeedVenue v) { return testbed_.public_feed(v); }

  std::optional<net::WsConnection> open(FeedVenue v, const char* path) {
    return open_ws(feed(v).origin() + path);
  }

  json::value next_json(const net::WsConnection& socket) {
    auto frame = next_frame(socket);
    EXPECT_TRUE(frame);
    return frame ? json::parse(*frame) : json::value(nullptr);
  }

  void add_btc(FeedVenue v, const std::string& name, Fixed contract_value) {
    const Fixed step = contract_value > 0 ? mul(dec("0.1"), contract_value) : dec("0.001");
    feed(v).add_synthetic({name, {name, "BTC", "USDT", dec("0.1"), step, step}, contract_value},
                          dec("60000"), {.seed = 7, .depth = 120});
  }
};

TEST_F(PublicFeedTest, EachVenueAcknowledgesInItsOwnForm) {
  auto okx = open(FeedVenue::okx, "/ws/v5/public");
  auto bybit = open(FeedVenue::bybit, "/v5/public/linear");
  auto bitget = open(FeedVenue::bitget, "/v2/ws/public");
  ASSERT_TRUE(okx && bybit && bitget);
  okx->send(
      R"({"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT-SWAP"},{"channel":"nope","instId":"X"}]})");
  auto ack = next_json(*okx);
  EXPECT_EQ(ack.at("event"), "subscribe");
  EXPECT_EQ(ack.at("arg"), json::parse(R"({"channel":"books","instId":"BTC-USDT-SWAP"})"));
  EXPECT_TRUE(ack.as_object().contains("connId"));
  EXPECT_EQ(next_json(*okx).at("code"), "60018");
  okx->send("ping");
  EXPECT_EQ(next_frame(*okx), "pong");

  bybit->send(
      R"({"req_id":"7","op":"subscribe","args":["orderbook.50.BTCUSDT","publicTrade.BTCUSDT"]})");
  ack = next_json(*bybit);
  EXPECT_EQ(ack.at("success"), true);
  EXPECT_EQ(ack.at("req_id"), "7");
  EXPECT_EQ(ack.at("op"), "subscribe");
  bybit->send(R"({"op":"ping"})");
  EXPECT_EQ(next_json(*bybit).at("ret_msg"), "pong");
  bybit->send(R"({"op":"subscribe","args":["kline.1.BTCUSDT"]})");
  EXPECT_EQ(next_json(*bybit).at("success"), false);

  bitget->send(
      R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"},{"instType":"SPOT","channel":"books","instId":"BTCUSDT"}]})");
  EXPECT_EQ(next_json(*bitget).at("event"), "subscribe");
  EXPECT_EQ(next_json(*bitget).at("event"), "error");
  bitget->send("ping");
  EXPECT_EQ(next_frame(*bitget), "pong");

  // Only the documented path upgrades.
  Catch<net::NetResult<net::WsConnection>> wrong;
  ws_.connect(feed(FeedVenue::okx).origin() + "/ws/v5/private", {}, wrong.callback());
  auto refused = wrong.wait();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok());
}

TEST_F(PublicFeedTest, SyntheticBooksRebuildToEveryChecksumAndSequenceSent) {
  // OKX's older form, which still pushes a snapshot and checksums.
  feed(FeedVenue::okx).set_okx_pushed_snapshots(true);
  add_btc(FeedVenue::okx, "BTC-USDT-SWAP", dec("0.01"));
  add_btc(FeedVenue::bitget, "BTCUSDT", 0);
  add_btc(FeedVenue::bybit, "BTCUSDT", 0);
  auto okx = open(FeedVenue::okx, "/ws/v5/public");
  auto bitget = open(FeedVenue::bitget, "/v2/ws/public");
  auto bybit = open(FeedVenue::bybit, "/v5/public/linear");
  ASSERT_TRUE(okx && bitget && bybit);
  okx->send(
      R"({"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT-SWAP"},{"channel":"trades","instId":"BTC-USDT-SWAP"}]})");
  bitget->send(
      R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books","instId":"BTCUSDT"}]})");
  bybit->send(R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})");
  EXPECT_EQ(next_json(*okx).at("event"), "subscribe");
  EXPECT_EQ(next_json(*okx).at("event"), "subscribe");
  EXPECT_EQ(next_json(*bitget).at("event"), "subscribe");
  EXPECT_EQ(next_json(*bybit).at("success"), true);

  TextBook okx_book, bitget_book, bybit_book;
  std::int64_t okx_seq = 0, bybit_u = 0;
  int okx_trades = 0;
  int bybit_frames = 0;
  for (int frame = 0; frame < 30; ++frame) {
    if (frame > 0) clock_.advance(100ms);
    // OKX: a snapshot with prevSeqId -1, then updates chained by seqId; trades in contracts.
    while (true) {
      const auto doc = next_json(*okx);
      ASSERT_TRUE(doc.is_object());
      if (doc.at("arg").at("channel") == "trades") {
        ++okx_trades;
        EXPECT_TRUE(doc.at("data").at(0).as_object().contains("sz"));
        continue;
      }
      const auto& data = doc.at("data").at(0);
      const bool snapshot = doc.at("action") == "snapshot";
      EXPECT_EQ(snapshot, frame == 0);
      EXPECT_EQ(data.at("prevSeqId").to_number<std::int64_t>(), snapshot ? -1 : okx_seq);
      okx_seq = data.at("seqId").to_number<std::int64_t>();
      okx_book.apply(data.at("bids"), true);
      okx_book.apply(data.at("asks"), false);
      EXPECT_EQ(okx_book.checksum(), data.at("checksum").to_number<std::int32_t>()) << frame;
      break;
    }
    const auto b = next_json(*bitget);
    const auto& bdata = b.at("data").at(0);
    EXPECT_EQ(b.at("action") == "snapshot", frame == 0);
    bitget_book.apply(bdata.at("bids"), true);
    bitget_book.apply(bdata.at("asks"), false);
    EXPECT_EQ(bitget_book.checksum(), bdata.at("checksum").to_number<std::int32_t>()) << frame;

    // Bybit's 50 levels: a step that changes nothing among them sends nothing.
    for (; bybit_frames < feed(FeedVenue::bybit).frames_sent(); ++bybit_frames) {
      const auto y = next_json(*bybit);
      EXPECT_EQ(y.at("type") == "snapshot", bybit_frames == 0);
      const auto u = y.at("data").at("u").to_number<std::int64_t>();
      if (bybit_frames > 0) {
        EXPECT_EQ(u, bybit_u + 1);
      }
      bybit_u = u;
      bybit_book.apply(y.at("data").at("b"), true);
      bybit_book.apply(y.at("data").at("a"), false);
      EXPECT_EQ(bybit_book.bids.size(), 50u);
      EXPECT_EQ(bybit_book.asks.size(), 50u);
    }
  }
  EXPECT_GT(okx_trades, 0);
  EXPECT_GT(bybit_frames, 1);
}

TEST_F(PublicFeedTest, RefusedUpgradesComeBackOnceTheClockHasMovedOn) {
  feed(FeedVenue::bybit).refuse_for(10s);
  Catch<net::NetResult<net::WsConnection>> refused;
  ws_.connect(feed(FeedVenue::bybit).origin() + "/v5/public/linear", {}, refused.callback());
  auto got = refused.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok());
  clock_.advance(10s);
  auto socket = open(FeedVenue::bybit, "/v5/public/linear");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(wait_for([&] { return feed(FeedVenue::bybit).open_sockets() == 1; }));
  feed(FeedVenue::bybit).drop_all();
  Catch<net::NetResult<std::optional<net::WsMessage>>> end;
  socket->read(end.callback());
  auto closed = end.wait();
  ASSERT_TRUE(closed && closed->ok());
  EXPECT_FALSE(closed->value().has_value());
}

TEST_F(PublicFeedTest, RecordedBooksReplayUnderTheSubscribedInstrument) {
  ASSERT_TRUE(testbed_.public_feed(FeedVenue::okx).origin().size());
  auto recording = read_recording(std::string(HT_RECORDED_DIR) + "/OKX.ws.1.0");
  ASSERT_TRUE(recording) << recording.error();
  feed(FeedVenue::okx)
      .replay(std::make_shared<const Recording>(std::move(*recording)), "UNI-USD-SWAP",
              ReplayPace::step);
  auto okx = open(FeedVenue::okx, "/ws/v5/public");
  ASSERT_TRUE(okx);
  okx->send(R"({"op":"subscribe","args":[{"channel":"books","instId":"UNI-USDT-SWAP"}]})");
  EXPECT_EQ(next_json(*okx).at("event"), "subscribe");
  TextBook book;
  int books = 0;
  for (int step = 0; step < 40; ++step) {
    clock_.advance(100ms);
    const auto doc = next_json(*okx);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.at("arg").at("instId"), "UNI-USDT-SWAP");
    if (doc.at("arg").at("channel") != "books") continue;
    const auto& data = doc.at("data").at(0);
    if (doc.at("action") == "snapshot") book = {};
    book.apply(data.at("bids"), true);
    book.apply(data.at("asks"), false);
    EXPECT_EQ(book.checksum(), data.at("checksum").to_number<std::int32_t>()) << step;
    ++books;
  }
  EXPECT_GT(books, 10);
}

}  // namespace
}  // namespace ht::testbed
