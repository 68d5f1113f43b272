// The market websockets: raw and combined streams, subscriptions, and the faults a feed must
// survive (gaps, closes, resets).

#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

using MarketStreamsTest = StandInTest;

std::string depth(std::int64_t first, std::int64_t last, std::int64_t previous) {
  return R"({"e":"depthUpdate","E":1,"T":1,"s":"BTCUSDT","U":)" + std::to_string(first) +
         R"(,"u":)" + std::to_string(last) + R"(,"pu":)" + std::to_string(previous) +
         R"(,"b":[],"a":[]})";
}

TEST_F(MarketStreamsTest, CombinedAndRawSocketsGetTheirStreamsInTheirOwnForm) {
  auto& streams = testbed_.binance().streams(Product::futures);
  auto combined = open_ws(origin(Product::futures, true) +
                          "/public/stream?streams=btcusdt@depth@100ms/btcusdt@trade");
  auto raw = open_ws(origin(Product::futures, true) + "/ws/btcusdt@trade");
  auto all = open_ws(origin(Product::futures, true) + "/market/ws/!bookTicker");
  ASSERT_TRUE(combined && raw && all);
  ASSERT_TRUE(wait_for([&] { return streams.open_sockets() == 3; }));
  streams.publish("!bookTicker", R"({"e":"bookTicker","s":"ETHUSDT"})");
  EXPECT_EQ(next_frame(*all), R"({"e":"bookTicker","s":"ETHUSDT"})");
  streams.publish("btcusdt@depth@100ms", depth(1, 2, 0));
  streams.publish("ethusdt@trade", R"({"e":"trade","s":"ETHUSDT"})");
  streams.publish("btcusdt@trade", R"({"e":"trade","s":"BTCUSDT"})");
  EXPECT_EQ(next_frame(*combined),
            R"({"stream":"btcusdt@depth@100ms","data":)" + depth(1, 2, 0) + "}");
  EXPECT_EQ(next_frame(*combined),
            R"({"stream":"btcusdt@trade","data":{"e":"trade","s":"BTCUSDT"}})");
  EXPECT_EQ(next_frame(*raw), R"({"e":"trade","s":"BTCUSDT"})");
}

TEST_F(MarketStreamsTest, SubscriptionsChangeWhatASocketReceives) {
  auto& streams = testbed_.binance().streams(Product::spot);
  auto socket = open_ws(origin(Product::spot, true) + "/ws");
  ASSERT_TRUE(socket);
  socket->send(
      R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade","btcusdt@bookTicker"],"id":1})");
  EXPECT_EQ(next_frame(*socket), R"({"result":null,"id":1})");
  socket->send(R"({"method":"UNSUBSCRIBE","params":["btcusdt@bookTicker"],"id":2})");
  EXPECT_EQ(next_frame(*socket), R"({"result":null,"id":2})");
  socket->send(R"({"method":"LIST_SUBSCRIPTIONS","id":3})");
  EXPECT_EQ(next_frame(*socket), R"({"result":["btcusdt@aggTrade"],"id":3})");
  streams.publish("btcusdt@bookTicker", R"({"u":1})");
  streams.publish("btcusdt@aggTrade", R"({"e":"aggTrade"})");
  EXPECT_EQ(next_frame(*socket), R"({"e":"aggTrade"})");
  socket->send("not json");
  EXPECT_EQ(next_frame(*socket), R"({"error":{"code":3,"msg":"Invalid JSON"},"id":null})");
}

// A client may name its sockets by its own connection number and subscribe on them later, on
// every futures route; only the legacy "/ws/<listenKey>" is a user-data stream.
TEST_F(MarketStreamsTest, SocketsNamedByTheClientSubscribeLater) {
  auto& streams = testbed_.binance().streams(Product::futures);
  struct Case {
    const char* route;
    std::string expected;  // the trade as this route frames it
  };
  const std::string trade = R"({"e":"trade","s":"BTCUSDT"})";
  const Case cases[] = {
      {"/public/ws/1", trade},
      {"/market/ws/2", trade},
      {"/ws/3", trade},
      {"/ws", trade},
      {"/market/stream", R"({"stream":"btcusdt@trade","data":)" + trade + "}"},
      {"/stream", R"({"stream":"btcusdt@trade","data":)" + trade + "}"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto socket = open_ws(origin(Product::futures, true) + c.route);
    ASSERT_TRUE(socket);
    ++id;
    socket->send(R"({"method":"SUBSCRIBE","params":["btcusdt@trade"],"id":)" + std::to_string(id) +
                 "}");
    EXPECT_EQ(next_frame(*socket), R"({"result":null,"id":)" + std::to_string(id) + "}");
    ASSERT_TRUE(wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
    streams.publish("btcusdt@trade", trade);
    EXPECT_EQ(next_frame(*socket), c.expected);
    socket->send(R"({"method":"UNSUBSCRIBE","params":["btcusdt@trade"],"id":)" +
                 std::to_string(id) + "}");
    EXPECT_EQ(next_frame(*socket), R"({"result":null,"id":)" + std::to_string(id) + "}");
    EXPECT_FALSE(streams.subscribed("btcusdt@trade"));
    socket->close();
  }
}

TEST_F(MarketStreamsTest, ADroppedDepthFrameLeavesAGapInTheChainOfUpdateIds) {
  auto& streams = testbed_.binance().streams(Product::futures);
  auto socket = open_ws(origin(Product::futures, true) +
                        "/stream?streams=btcusdt@depth@100ms/btcusdt@aggTrade");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(wait_for([&] { return streams.open_sockets() == 1; }));
  streams.drop_depth("BTCUSDT", 1);
  streams.publish("btcusdt@depth@100ms", depth(10, 11, 9));
  streams.publish("btcusdt@aggTrade", R"({"e":"aggTrade"})");
  streams.publish("btcusdt@depth@100ms", depth(12, 13, 11));
  // The first depth frame is gone; the trade and the next depth frame (pu 11 after u 9) come.
  EXPECT_EQ(next_frame(*socket), R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade"}})");
  EXPECT_EQ(next_frame(*socket),
            R"({"stream":"btcusdt@depth@100ms","data":)" + depth(12, 13, 11) + "}");
}

TEST_F(MarketStreamsTest, ClosingEndsTheStreamAndAResetBreaksIt) {
  auto& streams = testbed_.binance().streams(Product::futures);
  auto closed = open_ws(origin(Product::futures, true) + "/ws/btcusdt@trade");
  ASSERT_TRUE(closed);
  ASSERT_TRUE(wait_for([&] { return streams.open_sockets() == 1; }));
  streams.close_all(1001, "going away");
  Catch<net::NetResult<std::optional<net::WsMessage>>> end;
  closed->read(end.callback());
  auto r = end.wait();
  ASSERT_TRUE(r && r->ok());
  EXPECT_FALSE(r->value().has_value());

  auto broken = open_ws(origin(Product::futures, true) + "/ws/btcusdt@trade");
  ASSERT_TRUE(broken);
  ASSERT_TRUE(wait_for([&] { return streams.open_sockets() == 1; }));
  streams.reset_all();
  Catch<net::NetResult<std::optional<net::WsMessage>>> failed;
  broken->read(failed.callback());
  auto f = failed.wait();
  ASSERT_TRUE(f && !f->ok());
  EXPECT_EQ(f->kind(), net::Failure::other);
}

TEST_F(MarketStreamsTest, UserDataOnACombinedStreamIsWrappedWithTheListenKey) {
  const auto key =
      expect_json(send("POST", Product::futures, "/fapi/v1/listenKey", {{"X-MBX-APIKEY", kKey}}))
          .at("listenKey");
  const std::string listen_key(key.as_string());
  auto socket = open_ws(origin(Product::futures, true) + "/stream?streams=" + listen_key);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));
  testbed_.binance().market(Product::futures).set_wallet(kKey, dec("500"));
  auto frame = next_frame(*socket);
  ASSERT_TRUE(frame);
  const auto doc = json::parse(*frame);
  EXPECT_EQ(doc.at("stream"), json::value(listen_key));
  EXPECT_EQ(doc.at("data").at("e"), "ACCOUNT_UPDATE");
  EXPECT_EQ(doc.at("data").at("a").at("B").at(0).at("wb"), "500.00000000");
}

}  // namespace
}  // namespace ht::testbed
