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
  EXPECT_EQ(next_frame(*socket), R"({"id":1,"result":null})");
  socket->send(R"({"method":"UNSUBSCRIBE","params":["btcusdt@bookTicker"],"id":2})");
  EXPECT_EQ(next_frame(*socket), R"({"id":2,"result":null})");
  socket->send(R"({"method":"LIST_SUBSCRIPTIONS","id":3})");
  EXPECT_EQ(next_frame(*socket), R"({"id":3,"result":["btcusdt@aggTrade"]})");
  streams.publish("btcusdt@bookTicker", R"({"u":1})");
  streams.publish("btcusdt@aggTrade", R"({"e":"aggTrade"})");
  EXPECT_EQ(next_frame(*socket), R"({"e":"aggTrade"})");
  socket->send("not json");
  EXPECT_EQ(next_frame(*socket), R"({"id":null,"error":{"code":3,"msg":"Invalid JSON"}})");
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
