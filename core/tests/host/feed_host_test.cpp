// The market feed through the real halvern-core process, pointed at the Binance stand-in by an
// HT_ENDPOINTS file: the lines a page would read while it subscribes, joins, and leaves.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>

#include "binance_stand_in.h"
#include "host_process.h"
#include "testbed/wait.h"

namespace ht::feed_host_test {
namespace {

namespace json = boost::json;
using test_support::HostProcess;
using testbed::binance::Product;

// An event line of the BTCUSDT futures feed with this name.
std::function<bool(const json::value&)> event(std::string name,
                                              std::function<bool(const json::value&)> also = {}) {
  return [name, also](const json::value& v) {
    const auto* e = v.as_object().if_contains("event");
    if (e == nullptr || *e != name.c_str()) return false;
    const auto& payload = v.at("payload");
    const auto& first = payload.is_array() ? payload.as_array().at(0) : payload;
    return first.at("symbol") == "BTCUSDT" && (!also || also(payload));
  };
}

TEST(HostFeed, ASubscribedSymbolStreamsItsEventsAndTheLastLeaveStopsIt) {
  test_support::BinanceStandIn stand_in("ht_host_feed");
  ASSERT_TRUE(stand_in.start());
  auto& streams = stand_in.venues().binance().streams(Product::futures);
  HostProcess host(stand_in.host_env());

  EXPECT_EQ(host.call(1, "subscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":1,"ok":null})");
  const auto snapshot = host.wait(event("bookSnapshot"));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(host.wait(event("feedHealth")));
  ASSERT_TRUE(testbed::wait_for([&] { return streams.open_sockets() == 1; }));

  streams.publish(
      "btcusdt@depth@100ms",
      R"({"e":"depthUpdate","E":1,"U":999,"u":1002,"pu":998,"b":[["100.0","3"]],"a":[]})");
  streams.publish(
      "btcusdt@trade",
      R"({"e":"trade","E":1,"T":1700000000000,"p":"100.5","q":"2","m":false,"X":"MARKET"})");
  const auto delta = host.wait(event("bookDelta", [](const json::value& p) {
    return p.at("bids") == json::parse("[[100.0,3.0]]") && p.at("seq") == 1002;
  }));
  ASSERT_TRUE(delta);
  EXPECT_GT(*delta, *snapshot);
  EXPECT_TRUE(host.wait(event("tapeTrade", [](const json::value& p) {
    return p.as_array().size() == 1 && p.as_array().at(0).at("price") == 100.5;
  })));
  EXPECT_TRUE(host.wait(event("clusterUpdate")));

  // A second window joins: its catch-up pair, the snapshot stamped when it is sent.
  const auto joined = host.size();
  EXPECT_EQ(host.call(2, "subscribe_symbol", R"({"symbol":"BTCUSDT","venue":"binance"})"),
            R"({"id":2,"ok":null})");
  const auto again = host.wait(event("bookSnapshot",
                                     [](const json::value& p) {
                                       return p.at("seq") == 1002 && p.at("ts") == p.at("emitTs");
                                     }),
                               joined);
  EXPECT_TRUE(again);
  EXPECT_TRUE(
      host.wait(event("clusterUpdate",
                      [](const json::value& p) { return p.at("candles").as_array().size() == 1; }),
                joined));

  // One window leaves: the feed goes on.
  EXPECT_EQ(host.call(3, "unsubscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":3,"ok":null})");
  const auto still = host.size();
  streams.publish("btcusdt@trade",
                  R"({"e":"trade","E":2,"T":1700000001000,"p":"100.7","q":"1","m":true})");
  EXPECT_TRUE(
      host.wait(event("tapeTrade",
                      [](const json::value& p) { return p.as_array().at(0).at("price") == 100.7; }),
                still));
  EXPECT_EQ(streams.open_sockets(), 1);

  // The last one leaves: the stream closes; a further leave changes nothing.
  EXPECT_EQ(host.call(4, "unsubscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":4,"ok":null})");
  EXPECT_TRUE(testbed::wait_for([&] { return streams.open_sockets() == 0; }));
  EXPECT_EQ(host.call(5, "unsubscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":5,"ok":null})");

  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace ht::feed_host_test
