/*
 * Checks two parts of the account records: how a change of a venue's link state reaches the front
 * end, and the exact JSON text of the stream frames. set_exchange_link is given the app and a link
 * map; the map holds one entry per venue, and the app's event bus carries "exchangeLink" payloads
 * that LinkApp collects in order. The JSON cases compare whole strings, so a renamed, reordered or
 * retyped field fails them.
 */
#include "trade/account_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "app/app_handle.h"
#include "exchange/records.h"
#include "wire/json_write.h"

namespace ht::account_records_test {
namespace {

// An app handle that keeps the payload of each exchangeLink event. The listener writes seen_ and
// seen() copies it under the same mutex, so a comparison works on a snapshot and holds no lock.
class LinkApp final : public AppHandle {
 public:
  LinkApp() {
    events().listen("exchangeLink", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      seen_.push_back(payload);
    });
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  ManagedStates states_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(ExchangeLinks, OneEventPerChangeOfStateKeepingTheFirstDetail) {
  LinkApp app;
  ExchangeLinkMap links;
  EXPECT_TRUE(links.all().empty());
  // Three failures in a row give one event, and it carries the first detail: "second" and "third"
  // leave the state at failed, so they are not announced.
  for (const char* detail : {"no listenKey in response", "second", "third"}) {
    set_exchange_link(app, {"binance", "failed", true, detail}, links);
  }
  set_exchange_link(app, {"binance", "connected", true, ""}, links);
  set_exchange_link(app, {"binance", "disconnected", false, "API keys removed"}, links);
  set_exchange_link(app, {"okx", "connected", false, ""}, links);
  EXPECT_EQ(app.seen(), (std::vector<std::string>{
                            R"({"venue":"binance","state":"failed","testnet":true,)"
                            R"("detail":"no listenKey in response"})",
                            R"({"venue":"binance","state":"connected","testnet":true,"detail":""})",
                            R"({"venue":"binance","state":"disconnected","testnet":false,)"
                            R"("detail":"API keys removed"})",
                            R"({"venue":"okx","state":"connected","testnet":false,"detail":""})"}));
  // The state is disconnected already, so neither the new detail nor the changed testnet flag
  // sends a fifth event, and the stored detail stays "API keys removed".
  set_exchange_link(app, {"binance", "disconnected", true, "user-stream ws closed"}, links);
  const auto all = links.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].venue, "binance");
  EXPECT_EQ(all[0].detail, "API keys removed");
  EXPECT_EQ(all[1].venue, "okx");
  EXPECT_EQ(app.seen().size(), 4u);
}

TEST(AccountRecords, FieldsInTheirOrderWithNonFiniteAsNull) {
  // JSON has no NaN or infinity, so a non-finite double is written as null. A zero double stays a
  // number with its fraction, 0.0.
  EXPECT_EQ(json::to_json(PositionUpdateFrame{"BTCUSDT", 0.5, NAN, -1.5, 0}),
            R"({"symbol":"BTCUSDT","size":0.5,"entry":null,"unrealizedPnl":-1.5,"liqPrice":0.0})");
  EXPECT_EQ(json::to_json(OrderUpdateFrame{"BTCUSDT", "ht-1", "FILLED", "BUY", 0, 0.01, 0.01,
                                           60000.5, "MARKET"}),
            R"({"symbol":"BTCUSDT","clientOrderId":"ht-1","status":"FILLED","side":"BUY",)"
            R"("price":0.0,"qty":0.01,"filledQty":0.01,"avgPrice":60000.5,"orderType":"MARKET"})");
  EXPECT_EQ(
      json::to_json(AlgoOrdersUpdateFrame{"BTCUSDT", {{"hta-1", "STOP_MARKET", "BUY", 61000, 0}}}),
      R"({"symbol":"BTCUSDT","orders":[{"clientAlgoId":"hta-1","orderType":"STOP_MARKET",)"
      R"("side":"BUY","triggerPrice":61000.0,"qty":0.0}]})");
  // The last field, time, is an integer and is written as 7, while the doubles before it become
  // 1.0 and 2.0.
  EXPECT_EQ(json::to_json(SnapshotRow{"algo", "BTCUSDT", "x", "STOP_MARKET", "SELL", 1, 2, 0, 7}),
            R"({"kind":"algo","symbol":"BTCUSDT","clientId":"x","orderType":"STOP_MARKET",)"
            R"("side":"SELL","price":1.0,"qty":2.0,"filledQty":0.0,"time":7})");
  EXPECT_EQ(json::to_json(BalanceUpdate{INFINITY}), R"({"balanceUsd":null})");
}

}  // namespace
}  // namespace ht::account_records_test
