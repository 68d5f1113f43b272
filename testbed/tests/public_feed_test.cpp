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
  // Instruments each venue lists; an unlisted one is refused.
  feed(FeedVenue::okx).list("BTC-USDT-SWAP");
  feed(FeedVenue::bybit).list("BTCUSDT");
  feed(FeedVenue::bitget).list("BTCUSDT");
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

// Each venue's other depth channels: a whole view of the top levels each push, equal to the top
// of the incremental book sent before it in the same step, and a sequence that never goes back.
TEST_F(PublicFeedTest, WholeViewDepthChannelsShowTheTopOfTheIncrementalBook) {
  struct Case {
    FeedVenue venue;
    const char* path;
    const char* instrument;
    const char* subscribe;
    std::map<std::string, std::size_t> whole;  // channel to its levels a side
  };
  const Case cases[] = {
      {FeedVenue::okx,
       "/ws/v5/public",
       "BTC-USDT-SWAP",
       R"({"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT-SWAP"},{"channel":"books5","instId":"BTC-USDT-SWAP"},{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"}]})",
       {{"books5", 5}, {"bbo-tbt", 1}}},
      {FeedVenue::bybit,
       "/v5/public/linear",
       "BTCUSDT",
       R"({"op":"subscribe","args":["orderbook.200.BTCUSDT","orderbook.1.BTCUSDT"]})",
       {{"orderbook.1", 1}}},
      {FeedVenue::bitget,
       "/v2/ws/public",
       "BTCUSDT",
       R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books","instId":"BTCUSDT"},{"instType":"USDT-FUTURES","channel":"books1","instId":"BTCUSDT"},{"instType":"USDT-FUTURES","channel":"books5","instId":"BTCUSDT"},{"instType":"USDT-FUTURES","channel":"books15","instId":"BTCUSDT"}]})",
       {{"books1", 1}, {"books5", 5}, {"books15", 15}}},
  };
  feed(FeedVenue::okx).set_okx_pushed_snapshots(true);
  for (const auto& c : cases)
    add_btc(c.venue, c.instrument, c.venue == FeedVenue::okx ? dec("0.01") : 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = feed(c.venue).frames_sent();
    auto socket = open(c.venue, c.path);
    ASSERT_TRUE(socket);
    socket->send(c.subscribe);
    TextBook book;
    std::map<std::string, int> views;
    std::map<std::string, std::int64_t> last_seq;
    int read = before;
    // Reads one market frame; true when it was the incremental channel's.
    const auto read_one = [&] {
      while (true) {
        const auto doc = next_json(*socket);
        if (!doc.is_object()) return false;
        const auto& o = doc.as_object();
        if (o.contains("event") || o.contains("success")) continue;  // acknowledgements
        ++read;
        const bool bybit = c.venue == FeedVenue::bybit;
        std::string channel = bybit ? std::string(o.at("topic").as_string())
                                    : std::string(o.at("arg").at("channel").as_string());
        if (bybit) channel = channel.substr(0, channel.rfind('.'));
        const auto& data = bybit ? o.at("data") : o.at("data").at(0);
        const auto& bids = data.at(bybit ? "b" : "bids");
        const auto& asks = data.at(bybit ? "a" : "asks");
        auto it = c.whole.find(channel);
        if (it == c.whole.end()) {
          if (o.contains("action") ? o.at("action") == "snapshot" : o.at("type") == "snapshot") {
            book = {};
          }
          book.apply(bids, true);
          book.apply(asks, false);
          return true;
        }
        // A whole view: every level as the incremental book holds it, best first.
        if (bybit) {
          EXPECT_EQ(o.at("type"), "snapshot");
        } else if (c.venue == FeedVenue::bitget) {
          EXPECT_EQ(o.at("action"), "snapshot");
        }
        const auto levels = [](const json::value& rows) {
          std::vector<LevelText> out;
          for (const auto& r : rows.as_array()) {
            out.emplace_back(std::string(r.at(0).as_string()), std::string(r.at(1).as_string()));
          }
          return out;
        };
        std::vector<LevelText> top_bids, top_asks;
        for (const auto& [p, level] : book.bids) {
          if (top_bids.size() < it->second) top_bids.push_back(level);
        }
        for (const auto& [p, level] : book.asks) {
          if (top_asks.size() < it->second) top_asks.push_back(level);
        }
        EXPECT_EQ(levels(bids), top_bids) << channel;
        EXPECT_EQ(levels(asks), top_asks) << channel;
        const auto seq = data.at(c.venue == FeedVenue::okx ? "seqId"
                                 : bybit                   ? "u"
                                                           : "seq")
                             .to_number<std::int64_t>();
        EXPECT_GE(seq, last_seq[channel]) << channel;
        last_seq[channel] = seq;
        ++views[channel];
        return false;
      }
    };
    // The subscription's first frames, then each step: its changes first, then its whole views.
    ASSERT_TRUE(wait_for([&] { return feed(c.venue).subscribed(c.instrument); }));
    for (int step = 0; step < 30; ++step) {
      if (step > 0) {
        clock_.advance(100ms);
        while (!read_one()) {
          ASSERT_LT(read, before + 10'000);
        }
      }
      while (read < feed(c.venue).frames_sent()) read_one();
    }
    for (const auto& [channel, depth] : c.whole) EXPECT_GT(views[channel], 2) << channel;
  }
}

// Channels and instruments a venue does not serve are refused in the venue's own words.
TEST_F(PublicFeedTest, UnservedChannelsAndInstrumentsAreRefusedInTheVenuesWords) {
  add_btc(FeedVenue::okx, "BTC-USDT-SWAP", dec("0.01"));
  add_btc(FeedVenue::bybit, "BTCUSDT", 0);
  add_btc(FeedVenue::bitget, "BTCUSDT", 0);
  struct Case {
    FeedVenue venue;
    const char* path;
    const char* request;
    const char* field;  // of the answer
    const char* text;
  };
  const Case cases[] = {
      {FeedVenue::okx, "/ws/v5/public",
       R"({"op":"subscribe","args":[{"channel":"books5","instId":"NOPE-USDT-SWAP"}]})", "msg",
       "Wrong URL or channel:books5,instId:NOPE-USDT-SWAP doesn't exist. Please use the correct "
       "URL, channel and parameters referring to API document."},
      {FeedVenue::okx, "/ws/v5/public",
       R"({"op":"subscribe","args":[{"channel":"books10","instId":"BTC-USDT-SWAP"}]})", "code",
       "60018"},
      {FeedVenue::okx, "/ws/v5/public",
       R"({"op":"subscribe","args":[{"channel":"books-l2-tbt","instId":"BTC-USDT-SWAP"}]})", "msg",
       "Please log in"},
      {FeedVenue::okx, "/ws/v5/public",
       R"({"op":"subscribe","args":[{"channel":"books50-l2-tbt","instId":"BTC-USDT-SWAP"}]})",
       "code", "60011"},
      {FeedVenue::bybit, "/v5/public/linear",
       R"({"op":"subscribe","args":["orderbook.77.BTCUSDT"]})", "ret_msg",
       "Invalid topic :[orderbook.77.BTCUSDT]"},
      {FeedVenue::bybit, "/v5/public/linear",
       R"({"op":"subscribe","args":["orderbook.1.NOPEUSDT"]})", "ret_msg",
       "Invalid symbol :[orderbook.1.NOPEUSDT]"},
      {FeedVenue::bybit, "/v5/public/linear", "ping", "ret_msg", "Invalid JSON!"},
      {FeedVenue::bitget, "/v2/ws/public",
       R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books50","instId":"BTCUSDT"}]})",
       "msg", "Param error"},
      {FeedVenue::bitget, "/v2/ws/public",
       R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books5","instId":"NOPEUSDT"}]})",
       "msg", "instType:USDT-FUTURES,channel:books5,instId:NOPEUSDT,precision:null doesn't exist"},
      {FeedVenue::bitget, "/v2/ws/public", "hello", "msg", "Unrecognized request:hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto socket = open(c.venue, c.path);
    ASSERT_TRUE(socket);
    socket->send(c.request);
    const auto answer = next_json(*socket);
    ASSERT_TRUE(answer.is_object());
    const auto* got = answer.as_object().if_contains(c.field);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->is_string() ? std::string(got->as_string()) : json::serialize(*got), c.text);
    if (c.venue == FeedVenue::bybit) {
      EXPECT_NE(answer.at(answer.as_object().contains("success") ? "success" : "type"), true);
    }
  }
  // A refused argument does not hold back the others of the same request.
  auto okx = open(FeedVenue::okx, "/ws/v5/public");
  ASSERT_TRUE(okx);
  okx->send(
      R"({"op":"subscribe","args":[{"channel":"books-l2-tbt","instId":"BTC-USDT-SWAP"},{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"}]})");
  EXPECT_EQ(next_json(*okx).at("code"), "60011");
  EXPECT_EQ(next_json(*okx).at("event"), "subscribe");
  EXPECT_EQ(next_json(*okx).at("arg").at("channel"), "bbo-tbt");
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
