// The side of an order through the application's real dispatcher, against every venue's
// stand-in: only "BUY" and "SELL", in any letter case, reach a venue. Anything else once opened a
// short on OKX, Bybit and Bitget, which read every side but "buy" as a sell.

#include "trade/order_side.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <mutex>
#include <optional>

#include "ipc/dispatcher.h"
#include "venue_trade_fixture.h"
#include "wire/json_write.h"

namespace ht::entry_test::order_side_test {
namespace {

constexpr const char* kOkxKey = "okx-side-key";
constexpr const char* kBybitKey = "bybit-side-key";
constexpr const char* kBitgetKey = "bitget-side-key";
constexpr const char* kVenueSecret = "side-secret";
constexpr const char* kPass = "side-pass-1";

struct VenueCase {
  const char* venue;
  const char* symbol;  // the instruments carry names of their own: their rules are cached
  double qty;
  double mark;
};
constexpr VenueCase kVenues[] = {
    {"binance", "BTCUSDT", 0.001, 30000}, {"binance-spot", "SDSUSDT", 100, 0.13},
    {"okx", "SDAUSDT", 0.05, 100},        {"bybit", "SDBUSDT", 0.1, 100},
    {"bitget", "SDCUSDT", 0.01, 100},
};

class OrderSides : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    testbed_.okx().add_account({kOkxKey, kVenueSecret, kPass, dec("100000"), false});
    testbed_.okx().add_swap({"SDA-USDT-SWAP", "SDA", dec("0.01"), dec("1"), dec("0.05"), dec("1")});
    testbed_.okx().market().set_mark("SDA-USDT-SWAP", dec("100"));
    testbed_.bybit().add_account({kBybitKey, kVenueSecret, dec("100000")});
    testbed_.bybit().add_symbol(
        {"SDBUSDT", "SDB", "USDT", dec("0.1"), dec("0.01"), dec("0.01"), 0});
    testbed_.bybit().market().set_mark("SDBUSDT", dec("100"));
    testbed_.bitget().add_account({kBitgetKey, kVenueSecret, kPass, dec("100000")});
    testbed_.bitget().add_symbol(
        {"SDCUSDT", "SDC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    testbed_.bitget().market().set_mark("SDCUSDT", dec("100"));
    testbed_.binance().add_symbol(
        Product::spot, {"SDSUSDT", "SDS", "USDT", dec("0.0001"), dec("0.1"), dec("0.1"), 0});
    spot().set_balance(kKey, "USDT", dec("100000"));
    spot().set_mark("SDSUSDT", dec("0.13"));
    trade_->venue_keys.with([&](auto& keys) {
      keys["okx"] = {kOkxKey, kVenueSecret, kPass, table_.origin(endpoint::okx_rest), false};
      keys["bybit"] = {kBybitKey, kVenueSecret, "", table_.origin(endpoint::bybit_rest), false};
      keys["bitget"] = {kBitgetKey, kVenueSecret, kPass, table_.origin(endpoint::bitget_rest),
                        false};
    });
    app_.set_runtime(&runtime_);
    ASSERT_TRUE(app_.states().manage(trade_));
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }

  // Every venue's account as the stand-ins hold it: {venue, market, account id, venue symbol}.
  std::vector<std::tuple<const char*, testbed::Market*, std::string, std::string>> accounts() {
    return {{"binance", &testbed_.binance().market(Product::futures), kKey, "BTCUSDT"},
            {"binance-spot", &spot(), kKey, "SDSUSDT"},
            {"okx", &testbed_.okx().market(), kOkxKey, "SDA-USDT-SWAP"},
            {"bybit", &testbed_.bybit().market(), kBybitKey, "SDBUSDT"},
            {"bitget", &testbed_.bitget().market(), kBitgetKey, "SDCUSDT"}};
  }

  // Dispatches every call and answers {ok, JSON} in the order of the calls.
  std::vector<std::pair<bool, std::string>> dispatch_all(
      const std::vector<std::pair<std::string, std::string>>& calls) {
    std::mutex mutex;
    std::vector<std::optional<std::pair<bool, std::string>>> answers(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ipc::Reply reply([&, i](bool ok, std::string json) {
        std::lock_guard lock(mutex);
        answers[i].emplace(ok, std::move(json));
      });
      EXPECT_TRUE(ipc::dispatch(
          ipc::application_commands(),
          ipc::Call{calls[i].first, boost::json::parse(calls[i].second), &app_, reply}));
    }
    const auto all_answered = [&] {
      std::lock_guard lock(mutex);
      return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a; });
    };
    EXPECT_TRUE(testbed::wait_for(all_answered));
    std::lock_guard lock(mutex);
    std::vector<std::pair<bool, std::string>> out;
    for (auto& answer : answers) out.push_back(answer.value_or(std::make_pair(false, "no answer")));
    return out;
  }

  static std::string order_args(const VenueCase& v, const std::string& side_json) {
    return fmt::format(R"({{"symbol":"{}","side":{},"orderType":"MARKET","qty":{},"qtyStep":0.001,)"
                       R"("priceTick":0.01,"currentPositionUsd":0,"markPrice":{},"venue":"{}"}})",
                       v.symbol, side_json, v.qty, v.mark, v.venue);
  }
};

TEST_F(OrderSides, OnlyBuyOrSellInAnyLetterCaseReachesAVenue) {
  const char* refused_sides[] = {R"(" BUY")", R"("Long")",  R"("B")", R"("buy\u0000")",
                                 R"("BUY ")", R"("short")", R"("")",  R"("ＢＵＹ")"};
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& v : kVenues) {
    for (const char* side : refused_sides) {
      calls.emplace_back("place_order", order_args(v, side));
      calls.emplace_back("modify_sl",
                         fmt::format(R"({{"symbol":"{}","entrySide":{},"newSlPrice":1,)"
                                     R"("priceTick":0.01,"qtyStep":0.001,"venue":"{}"}})",
                                     v.symbol, side, v.venue));
      calls.emplace_back("modify_tp",
                         fmt::format(R"({{"symbol":"{}","entrySide":{},"newTpPrice":1e6,)"
                                     R"("priceTick":0.01,"qtyStep":0.001,"venue":"{}"}})",
                                     v.symbol, side, v.venue));
    }
  }
  for (const char* side : refused_sides) {
    calls.emplace_back("modify_limit",
                       fmt::format(R"({{"symbol":"BTCUSDT","orderId":"ht-1","side":{},"qty":1,)"
                                   R"("newPrice":2,"priceTick":0.1,"qtyStep":0.001}})",
                                   side));
  }
  const auto answers = dispatch_all(calls);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(answers[i], std::make_pair(false, ::ht::json::to_json(kBadSide)))
        << calls[i].first << " " << calls[i].second;
  }
  for (const auto& [venue, market, account, symbol] : accounts()) {
    const auto held = market->account(account);
    EXPECT_TRUE(!held || held->trades.empty()) << venue;
    EXPECT_TRUE(market->open_orders(account, symbol).empty()) << venue;
  }

  // The same orders with a side the venues understand, in any letter case, do reach them: a buy
  // opens a long and a sell of the same size closes it again.
  std::vector<std::pair<std::string, std::string>> buys;
  std::vector<std::pair<std::string, std::string>> sells;
  for (const auto& v : kVenues) {
    buys.emplace_back("place_order", order_args(v, R"("buy")"));
    // Spot holds coins, not a position: its sell is not part of this check.
    if (std::string_view(v.venue) != "binance-spot") {
      sells.emplace_back("place_order", order_args(v, R"("Sell")"));
    }
  }
  for (const auto& [ok, json] : dispatch_all(buys)) EXPECT_TRUE(ok) << json;
  for (const auto& [venue, market, account, symbol] : accounts()) {
    const auto held = market->account(account);
    ASSERT_TRUE(held) << venue;
    if (std::string_view(venue) == "binance-spot") {
      EXPECT_GT(held->balances.at("SDS").free, 0) << venue;
    } else {
      EXPECT_GT(held->positions.at(symbol).amount, 0) << venue;  // a long, never a short
    }
  }
  clock_.advance(2s);  // a new id bucket: the sells are orders of their own
  for (const auto& [ok, json] : dispatch_all(sells)) EXPECT_TRUE(ok) << json;
  for (const auto& [venue, market, account, symbol] : accounts()) {
    if (std::string_view(venue) == "binance-spot") continue;
    const auto held = market->account(account);
    const auto it = held->positions.find(symbol);
    EXPECT_TRUE(it == held->positions.end() || it->second.amount == 0) << venue;
  }
}

}  // namespace
}  // namespace ht::entry_test::order_side_test
