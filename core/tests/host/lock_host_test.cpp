// The terminal lock through the real halvern-core process when no Secret Service can be reached:
// the lock and the trading and key commands say the keyring is unavailable and why, and do
// nothing, while the market feed works as it does with a keyring.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "binance_stand_in.h"
#include "host_process.h"

namespace ht::lock_host_test {
namespace {

namespace json = boost::json;

constexpr std::string_view kUnavailable = "system keyring unavailable: ";

TEST(HostKeyring, WithoutASecretServiceTradingSaysWhyAndMarketDataStillFlows) {
  test_support::BinanceStandIn stand_in("ht_host_keyring");
  ASSERT_TRUE(stand_in.start());
  // A session bus address where nothing listens: no Secret Service can answer.
  test_support::HostProcess host(stand_in.host_env(
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (stand_in.dir() / "no-bus").string()}));

  const auto error_of = [](const std::string& line) -> std::string {
    const auto reply = json::parse(line).as_object();
    const auto* err = reply.if_contains("err");
    return err != nullptr && err->is_string() ? std::string(err->as_string()) : "answered " + line;
  };
  const std::string unavailable = error_of(host.call(1, "lock_status", "{}"));
  ASSERT_TRUE(unavailable.starts_with(kUnavailable)) << unavailable;
  EXPECT_GT(unavailable.size(), kUnavailable.size());  // the keyring's own reason follows

  // Refused with the same text before any of them reads or writes the keyring.
  const std::pair<const char*, const char*> refused[] = {
      {"place_order",
       R"({"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":0.01,"qtyStep":0.001,)"
       R"("priceTick":0.1,"currentPositionUsd":0,"markPrice":100})"},
      {"cancel_all", R"({"symbol":"BTCUSDT"})"},
      {"set_api_keys", R"({"apiKey":"k","apiSecret":"s","testnet":true,"symbol":"BTCUSDT"})"},
      {"load_venue_api_keys", R"({"venue":"okx"})"},
      {"local_key_hint", R"({"venue":"bybit"})"},
  };
  int id = 2;
  for (const auto& [cmd, args] : refused) {
    EXPECT_EQ(error_of(host.call(id++, cmd, args)), unavailable) << cmd;
  }
  EXPECT_EQ(error_of(host.call(id++, "lock_verify", R"({"password":"secret1"})")), unavailable);

  EXPECT_EQ(host.call(id, "subscribe_symbol", R"({"symbol":"BTCUSDT"})"),
            R"({"id":)" + std::to_string(id) + R"(,"ok":null})");
  EXPECT_TRUE(host.wait([](const json::value& v) {
    const auto* event = v.as_object().if_contains("event");
    return event != nullptr && *event == "bookSnapshot" &&
           v.at("payload").at("symbol") == "BTCUSDT";
  }));

  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace ht::lock_host_test
