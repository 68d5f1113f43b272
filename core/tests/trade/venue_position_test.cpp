// venue_position against the Bybit, OKX, Bitget and Binance spot stand-ins on loopback: the
// position folded from the venue's rows, the parts that only empty themselves when their request
// fails, the spot holding as a position at its average cost, the loss of the day handed to the
// risk gate per venue and per UTC day, and the spot permission check with its ten-minute answer.

#include "trade/venue_position.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <functional>

#include "../exchange/binance_fixture.h"
#include "entry_support.h"
#include "ipc/trade.h"
#include "testbed/control.h"
#include "trade/protective_edit.h"
#include "trade/spot_position.h"
#include "trade/trade_state.h"
#include "trade/venue_entry.h"
#include "trade_files.h"
#include "venue_trade_fixture.h"
#include "wire/json_write.h"

namespace ht::entry_test::venue_position_test {
namespace {

using namespace binance_test;

constexpr const char* kOkxKey = "okx-snapshot-key";
constexpr const char* kOkxSecret = "okx-snapshot-secret";
constexpr const char* kPass = "snapshot-pass-1";
constexpr const char* kBybitKey = "bybit-snapshot-key";
constexpr const char* kBybitSecret = "bybit-snapshot-secret";
constexpr const char* kBitgetKey = "bitget-snapshot-key";
constexpr const char* kBitgetSecret = "bitget-snapshot-secret";

// The instruments carry names of their own: the instrument rules are cached for the process.
class VenuePositionTest : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    testbed_.okx().add_account({kOkxKey, kOkxSecret, kPass, dec("5000"), false});
    testbed_.okx().add_swap({"VPA-USDT-SWAP", "VPA", dec("0.01"), dec("1"), dec("0.05"), dec("1")});
    testbed_.okx().market().set_mark("VPA-USDT-SWAP", dec("100"));
    testbed_.bybit().add_account({kBybitKey, kBybitSecret, dec("7000")});
    testbed_.bybit().add_symbol(
        {"VPBUSDT", "VPB", "USDT", dec("0.1"), dec("0.01"), dec("0.01"), 0});
    testbed_.bitget().add_account({kBitgetKey, kBitgetSecret, kPass, dec("9000")});
    testbed_.bitget().add_symbol(
        {"SVPCSUSDT", "VPC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    testbed_.binance().add_symbol(
        Product::spot, {"VPSUSDT", "VPS", "USDT", dec("0.01"), dec("0.0001"), dec("0.0001"), 0});
    spot().set_balance(kKey, "USDT", dec("1000"));

    trade_->venue_keys.with([&](auto& keys) {
      keys["okx"] = {kOkxKey, kOkxSecret, kPass, table_.origin(endpoint::okx_rest), false};
      keys["bybit"] = {kBybitKey, kBybitSecret, "", table_.origin(endpoint::bybit_rest), false};
      // A demo account: its losses never count.
      keys["bitget"] = {kBitgetKey, kBitgetSecret, kPass, table_.origin(endpoint::bitget_rest),
                        true};
    });
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }

  void mark_polled_symbols() {
    testbed_.bybit().market().set_mark("VPBUSDT", dec("100"));
    testbed_.bitget().market().set_mark("SVPCSUSDT", dec("100"));
    spot().set_mark("VPSUSDT", dec("100"));
  }

  // A long opened directly at the stand-in: no stop comes with it.
  static void open(testbed::Market& market, const char* account, const char* symbol,
                   const char* qty) {
    testbed::NewOrder n;
    n.account = account;
    n.symbol = symbol;
    n.side = testbed::Side::buy;
    n.qty = dec(qty);
    ASSERT_TRUE(market.place(n).ok()) << symbol;
  }

  Result<VenuePositionSnapshot> snapshot(const std::string& symbol, const std::string& venue) {
    auto result = run(venue_position(app_, *trade_, symbol, venue));
    if (!result) return fail("venue_position did not end in time");
    return std::move(*result);
  }

  void answer(const char* scope, const char* path, int status, std::string body) {
    testbed::Fault f;
    f.scope = scope;
    f.method = "GET";
    f.path = path;
    f.action = testbed::Fault::Action::respond;
    f.status = status;
    f.body = std::move(body);
    testbed_.faults().add(std::move(f));
  }

  void spot_trade(testbed::Side side, const char* qty, const char* price) {
    spot().set_mark("VPSUSDT", dec(price));
    testbed::NewOrder n;
    n.account = kKey;
    n.symbol = "VPSUSDT";
    n.side = side;
    n.qty = dec(qty);
    ASSERT_TRUE(spot().place(n).ok());
    clock_.advance(1s);
  }

  double realized_loss_today() {
    return trade_->risk.with([](RiskState& r) { return r.realized_loss_today_usd; });
  }
};

TEST_F(VenuePositionTest, OnlyTheVenuesWithoutAnAccountStreamAreServedByTheirExactName) {
  for (const char* venue : {"binance", "Bybit", "", "kraken"}) {
    auto got = snapshot("BTCUSDT", venue);
    ASSERT_FALSE(got.ok()) << venue;
    EXPECT_EQ(got.error(), fmt::format("trading on {} is not implemented yet", venue));
  }
}

TEST_F(VenuePositionTest, BybitRowsFoldIntoOnePositionAndAFailedOrderListEmptiesOnlyTheOrders) {
  answer(testbed::bybit::kScope, "/v5/position/list", 200,
         R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
         R"({"symbol":"VPBUSDT","side":"Buy","size":"0.5","avgPrice":"100","liqPrice":"60",)"
         R"("unrealisedPnl":"2.5"},)"
         R"({"symbol":"VPBUSDT","side":"Sell","size":"0.2","avgPrice":"110","liqPrice":"150",)"
         R"("unrealisedPnl":"-1"}]},"time":1})");
  answer(testbed::bybit::kScope, "/v5/order/realtime", 500, "");
  answer(
      testbed::bybit::kScope, "/v5/position/closed-pnl", 200,
      R"({"retCode":0,"retMsg":"OK","result":{"list":[)"
      R"({"symbol":"VPBUSDT","side":"Sell","qty":"1","avgEntryPrice":"100",)"
      R"("avgExitPrice":"90","closedPnl":"-10","createdTime":"1","updatedTime":"2"},)"
      R"({"symbol":"VPBUSDT","side":"Sell","qty":"1","avgEntryPrice":"100",)"
      R"("avgExitPrice":"125","closedPnl":"25","createdTime":"3","updatedTime":"4"},)"
      R"({"symbol":"VPBUSDT","side":"Buy","qty":"1","avgEntryPrice":"100",)"
      R"("avgExitPrice":"105","closedPnl":"-5","createdTime":"5","updatedTime":"6"}]},"time":1})");
  auto got = snapshot("VPBUSDT", "bybit");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_DOUBLE_EQ(got->position.size, 0.3);
  EXPECT_DOUBLE_EQ(got->position.entry, 100);  // from the larger row, the first one
  EXPECT_DOUBLE_EQ(got->position.liq_price, 60);
  EXPECT_DOUBLE_EQ(got->position.unrealized_pnl, 1.5);
  EXPECT_TRUE(got->orders.empty());
  EXPECT_EQ(got->balance_usd, 7000);
  ASSERT_EQ(got->closed.size(), 3u);
  // Winners offset nothing: 10 + 5.
  EXPECT_DOUBLE_EQ(realized_loss_today(), 15);

  // Nothing open: a flat position, never null, in the reply's own key order.
  auto flat = snapshot("VPBUSDT", "bybit");
  ASSERT_TRUE(flat.ok()) << flat.error();
  flat->closed.clear();
  flat->position.unrealized_pnl = std::nan("");
  EXPECT_EQ(ht::json::to_json(*flat),
            R"({"position":{"symbol":"VPBUSDT","size":0.0,"entry":0.0,"unrealizedPnl":null,)"
            R"("liqPrice":0.0},"orders":[],"balanceUsd":7000.0,"closed":[]})");
}

TEST_F(VenuePositionTest, OkxContractsBecomeBaseUnitsAndAFailedPositionReadIsTheReply) {
  testbed::NewOrder n;
  n.account = kOkxKey;
  n.symbol = "VPA-USDT-SWAP";
  n.side = testbed::Side::sell;
  n.qty = dec("0.03");  // 3 contracts of 0.01
  ASSERT_TRUE(testbed_.okx().market().place(n).ok());
  auto got = snapshot("VPAUSDT", "okx");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_DOUBLE_EQ(got->position.size, -0.03);
  EXPECT_DOUBLE_EQ(got->position.entry, 100);
  EXPECT_TRUE(got->balance_usd.has_value());

  answer(testbed::okx::kScope, "/api/v5/account/positions", 200,
         R"({"code":"50001","msg":"Service temporarily unavailable","data":[]})");
  auto failed = snapshot("VPAUSDT", "okx");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "okx 50001: Service temporarily unavailable");
}

TEST_F(VenuePositionTest, EachVenuesLossOfTheDayAddsUpInTheRiskGateAndADemoAccountCountsNothing) {
  trade_->risk.with([](RiskState& r) { r.config.daily_loss_limit_usd = 30; });
  hand_over_venue_loss(*trade_, "okx", 15, static_cast<std::uint64_t>(clock_.wall_ms()));
  EXPECT_DOUBLE_EQ(realized_loss_today(), 15);
  answer(testbed::bybit::kScope, "/v5/position/closed-pnl", 200,
         R"({"retCode":0,"retMsg":"OK","result":{"list":[{"symbol":"VPBUSDT","side":"Sell",)"
         R"("qty":"1","avgEntryPrice":"100","avgExitPrice":"80","closedPnl":"-20",)"
         R"("createdTime":"1","updatedTime":"2"}]},"time":1})");
  ASSERT_TRUE(snapshot("VPBUSDT", "bybit").ok());

  const auto state = ipc::get_risk_state(app_, *trade_);
  EXPECT_DOUBLE_EQ(state.realized_loss_today_usd, 35);
  EXPECT_TRUE(state.trading_blocked);
  EXPECT_EQ(state.blocked_reason, "daily loss limit");
  const auto now = static_cast<std::uint64_t>(clock_.wall_ms());
  EXPECT_EQ(state.locked_until_ms, now - now % kDayMs + kDayMs);

  // Bitget's keys are a demo account's: its losing closes are listed and count nothing.
  answer(testbed::bitget::kScope, "/api/v2/mix/position/history-position", 200,
         R"({"code":"00000","msg":"success","data":{"list":[{"symbol":"SVPCSUSDT",)"
         R"("holdSide":"long","openAvgPrice":"10","closeAvgPrice":"5","closeTotalPos":"10",)"
         R"("netProfit":"-50","ctime":"1","utime":"2"}]}})");
  auto demo = snapshot("VPCUSDT", "bitget");
  ASSERT_TRUE(demo.ok()) << demo.error();
  EXPECT_EQ(demo->closed.size(), 1u);
  EXPECT_EQ(trade_->venue_realized_loss.copy().at("bitget").usd, 0);
}

TEST_F(VenuePositionTest, ALossOfAnEarlierUtcDayNeverCountsTowardsToday) {
  trade_->risk.with([](RiskState& r) { r.config.daily_loss_limit_usd = 30; });
  const auto now = static_cast<std::uint64_t>(clock_.wall_ms());
  hand_over_venue_loss(*trade_, "okx", 25, now);
  // The next UTC day: the OKX figure of yesterday stays in the map until OKX is polled again.
  const auto tomorrow = now - now % kDayMs + kDayMs + 1000;
  hand_over_venue_loss(*trade_, "bybit", 10, tomorrow);
  trade_->risk.with([&](RiskState& r) {
    EXPECT_DOUBLE_EQ(r.realized_loss_today_usd, 10);
    EXPECT_FALSE(r.locked_until_ms.has_value());
  });
}

TEST_F(VenuePositionTest, ASpotHoldingIsALongAtItsAverageCostMarkedToTheLastPrice) {
  spot_trade(testbed::Side::buy, "1", "100");
  spot_trade(testbed::Side::buy, "1", "200");
  spot_trade(testbed::Side::sell, "0.5", "170");
  spot().set_mark("VPSUSDT", dec("180"));
  spot().set_balance(kKey, "VPS", dec("1.5"));  // the stand-in took its fees in coins
  auto got = snapshot("VPSUSDT", "binance-spot");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_DOUBLE_EQ(got->position.size, 1.5);
  EXPECT_DOUBLE_EQ(got->position.entry, 150);
  EXPECT_DOUBLE_EQ(got->position.unrealized_pnl, 45);
  EXPECT_EQ(got->position.liq_price, 0);
  // The sell closed 0.5 bought at 150 for 170 today: a winner, no loss.
  ASSERT_EQ(got->closed.size(), 1u);
  EXPECT_DOUBLE_EQ(got->closed[0].pnl_usd, 10);
  EXPECT_EQ(trade_->venue_realized_loss.copy().at("binance-spot").usd, 0);
  EXPECT_TRUE(got->balance_usd.has_value());

  // The ticker answers no JSON: the holding is priced at its average cost.
  testbed::Fault f;
  f.scope = testbed::binance::kSpotScope;
  f.path = "/api/v3/ticker/price";
  f.status = 502;
  f.content_type = "text/html";
  f.body = "<html>Bad Gateway</html>";
  testbed_.faults().add(f);
  auto unpriced = snapshot("VPSUSDT", "binance-spot");
  ASSERT_TRUE(unpriced.ok()) << unpriced.error();
  EXPECT_DOUBLE_EQ(unpriced->position.size, 1.5);
  EXPECT_DOUBLE_EQ(unpriced->position.unrealized_pnl, 0);
}

// Answers of the public ticker that carry no price: Binance's documented rate-limit (429) and
// ban (418) bodies, and a price that is not above zero. Each would otherwise read as a price of 0,
// a loss of the whole holding.
TEST_F(VenuePositionTest, ATickerWithoutAPriceLeavesTheHoldingAtItsAverageCost) {
  spot_trade(testbed::Side::buy, "1", "100");
  spot_trade(testbed::Side::buy, "1", "200");
  spot().set_mark("VPSUSDT", dec("180"));
  spot().set_balance(kKey, "VPS", dec("2"));
  struct Case {
    int status;
    const char* body;
  };
  const Case cases[] = {
      {429,
       R"({"code":-1003,"msg":"Too much request weight used; current limit is 6000 request )"
       R"(weight per 1 MINUTE. Please use WebSocket Streams for live updates to avoid polling )"
       R"(the API."})"},
      {418, R"({"code":-1003,"msg":"Way too much request weight used; IP banned until )"
            R"(1700000120000. Please use WebSocket Streams for live updates to avoid bans."})"},
      {200, R"({"symbol":"VPSUSDT","price":"0.00000000"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Scripted the way a demo or an outside check would, through the stand-ins' control route.
    boost::json::object fault{{"op", "fault"},       {"scope", testbed::binance::kSpotScope},
                              {"method", "GET"},     {"path", "/api/v3/ticker/price"},
                              {"action", "respond"}, {"status", c.status},
                              {"body", c.body}};
    ASSERT_EQ(testbed::apply_control(testbed_, boost::json::serialize(fault)), R"({"ok":null})");
    auto got = snapshot("VPSUSDT", "binance-spot");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_DOUBLE_EQ(got->position.size, 2);
    EXPECT_DOUBLE_EQ(got->position.entry, 150);
    EXPECT_EQ(got->position.unrealized_pnl, 0);
  }
  // The ticker answering again marks the holding to the market once more.
  auto priced = snapshot("VPSUSDT", "binance-spot");
  ASSERT_TRUE(priced.ok()) << priced.error();
  EXPECT_DOUBLE_EQ(priced->position.unrealized_pnl, 60);
}

TEST_F(VenuePositionTest, SpotDustAndCoinsWithoutTradesAreReadAsTheyShouldBe) {
  testbed_.binance().add_symbol(
      Product::spot, {"VPDUSDT", "VPD", "USDT", dec("0.01"), dec("0.00001"), dec("0.00001"), 0});
  spot().set_balance(kKey, "VPD", dec("0.00001"));
  spot().set_mark("VPDUSDT", dec("60000"));  // 0.6 USDT worth
  auto dust = snapshot("VPDUSDT", "binance-spot");
  ASSERT_TRUE(dust.ok()) << dust.error();
  EXPECT_EQ(dust->position.size, 0);
  EXPECT_EQ(dust->position.entry, 0);
  EXPECT_EQ(dust->position.unrealized_pnl, 0);

  // Deposited coins with no trades: entry at the price, no profit yet.
  spot().set_balance(kKey, "VPD", dec("0.5"));
  auto deposited = snapshot("VPDUSDT", "binance-spot");
  ASSERT_TRUE(deposited.ok()) << deposited.error();
  EXPECT_DOUBLE_EQ(deposited->position.size, 0.5);
  EXPECT_DOUBLE_EQ(deposited->position.entry, 60000);
  EXPECT_EQ(deposited->position.unrealized_pnl, 0);
}

// The venues without an account stream show a position without its stop only in the poll: such a
// position is announced once however often it is polled, naming its venue, and once its stop
// rests (moved there by modify_sl, the same path the trader uses) the poll finds it protected and
// forgets it. Positions opened directly at the stand-ins: the entry path would attach a stop.
TEST_F(VenuePositionTest, APolledPositionWithoutAStopIsAnnouncedOnceUntilItsStopRests) {
  mark_polled_symbols();
  struct Case {
    const char* venue;
    const char* symbol;  // the terminal's
    const char* alert;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"okx", "VPAUSDT", "Position VPAUSDT 0.05 on OKX",
       [&] { open(testbed_.okx().market(), kOkxKey, "VPA-USDT-SWAP", "0.05"); }},
      {"bybit", "VPBUSDT", "Position VPBUSDT 0.5 on Bybit",
       [&] { open(testbed_.bybit().market(), kBybitKey, "VPBUSDT", "0.5"); }},
      {"bitget", "VPCUSDT", "Position VPCUSDT 0.2 on Bitget",
       [&] { open(testbed_.bitget().market(), kBitgetKey, "SVPCSUSDT", "0.2"); }},
      // Binance spot keeps no positions: coins held are one.
      {"binance-spot", "VPSUSDT", "Position VPSUSDT 2 on Binance spot",
       [&] { spot().set_balance(kKey, "VPS", dec("2")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    const auto before = app_.alerts().size();
    c.open();
    for (int poll = 0; poll < 2; ++poll) ASSERT_TRUE(snapshot(c.symbol, c.venue).ok());
    const auto alerts = app_.alerts();
    ASSERT_EQ(alerts.size(), before + 1) << ::testing::PrintToString(alerts);
    EXPECT_EQ(alerts.back(), std::string(c.alert) +
                                 " has no stop-loss on the exchange and no bracket waiting for it "
                                 "\u2014 it is UNPROTECTED, protect or close it manually");

    auto moved = run(modify_sl(app_, *trade_, c.symbol, "BUY", 90, std::nullopt, 0.01, 0.0001,
                               std::string(c.venue)));
    ASSERT_TRUE(moved && moved->ok()) << (moved ? moved->error() : "modify_sl did not end");
    ASSERT_TRUE(snapshot(c.symbol, c.venue).ok());
    EXPECT_EQ(app_.alerts().size(), before + 1) << ::testing::PrintToString(app_.alerts());
    EXPECT_TRUE(trade_->bare_alerted.copy().empty());
  }
}

// A position announced bare, then given its stop by the terminal and stripped of it at the venue
// before any poll saw it resting, is announced again by the next poll (and only once more).
TEST_F(VenuePositionTest, APolledPositionThatLosesTheStopTheTerminalGaveItIsAnnouncedAgain) {
  mark_polled_symbols();
  // Each venue's stop is stripped where it rests: a conditional order of the contract venues, an
  // order (or order list) of Binance spot.
  const auto strip = [](testbed::Market& market, const char* account, const char* symbol) {
    market.cancel_all_conditionals(account, symbol);
    market.cancel_all(account, symbol);
  };
  struct Case {
    const char* venue;
    const char* symbol;  // the terminal's
    std::function<void()> open;
    std::function<void()> strip;
  };
  const Case cases[] = {
      {"okx", "VPAUSDT", [&] { open(testbed_.okx().market(), kOkxKey, "VPA-USDT-SWAP", "0.05"); },
       [&] { strip(testbed_.okx().market(), kOkxKey, "VPA-USDT-SWAP"); }},
      {"bybit", "VPBUSDT", [&] { open(testbed_.bybit().market(), kBybitKey, "VPBUSDT", "0.5"); },
       [&] { strip(testbed_.bybit().market(), kBybitKey, "VPBUSDT"); }},
      {"bitget", "VPCUSDT",
       [&] { open(testbed_.bitget().market(), kBitgetKey, "SVPCSUSDT", "0.2"); },
       [&] { strip(testbed_.bitget().market(), kBitgetKey, "SVPCSUSDT"); }},
      {"binance-spot", "VPSUSDT", [&] { spot().set_balance(kKey, "VPS", dec("2")); },
       [&] { strip(spot(), kKey, "VPSUSDT"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    const auto before = app_.alerts().size();
    c.open();
    ASSERT_TRUE(snapshot(c.symbol, c.venue).ok());
    ASSERT_EQ(app_.alerts().size(), before + 1) << ::testing::PrintToString(app_.alerts());

    auto moved = run(modify_sl(app_, *trade_, c.symbol, "BUY", 90, std::nullopt, 0.01, 0.0001,
                               std::string(c.venue)));
    ASSERT_TRUE(moved && moved->ok()) << (moved ? moved->error() : "modify_sl did not end");
    c.strip();
    for (int poll = 0; poll < 2; ++poll) ASSERT_TRUE(snapshot(c.symbol, c.venue).ok());
    const auto alerts = app_.alerts();
    ASSERT_EQ(alerts.size(), before + 2) << ::testing::PrintToString(alerts);
    EXPECT_TRUE(alerts.back().starts_with("Position " + std::string(c.symbol)));
    EXPECT_NE(alerts.back().find("UNPROTECTED"), std::string::npos);
  }
}

// A Binance spot holding whose exit plan waits (a resting BUY that will add to it carries the
// stop) is not announced: the plan places the stop once the BUY fills.
TEST_F(VenuePositionTest, ASpotHoldingWithAnExitPlanWaitingIsNotAnnounced) {
  spot().set_mark("VPSUSDT", dec("100"));
  spot().set_balance(kKey, "VPS", dec("2"));
  EntryRequest r;
  r.symbol = "VPSUSDT";
  r.side = "BUY";
  r.order_type = "LIMIT";
  r.qty = 0.5;
  r.price = 90;
  r.mark_price = 100;
  r.sl = 80;
  auto placed = run(place_spot_or_venue_order(app_, *trade_, r, "binance-spot"));
  ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "place_order did not end");
  ASSERT_TRUE(snapshot("VPSUSDT", "binance-spot").ok());
  EXPECT_TRUE(app_.alerts().empty()) << ::testing::PrintToString(app_.alerts());
}

TEST(SpotAverageCost, ASellThatEmptiesTheHoldingStartsANewAverage) {
  const SpotTradeRow rows[] = {{1, 1, 100, 1, true}, {2, 2, 120, 1, false}, {3, 3, 300, 2, true}};
  EXPECT_DOUBLE_EQ(spot_average_cost(rows), 300);
}

TEST_F(VenuePositionTest, TheSpotPermissionIsAskedOncePerKeyInTenMinutes) {
  // A key of its own each time: the answer is kept for the whole process.
  static int runs = 0;
  const std::string key = "permission-key-" + std::to_string(++runs);
  testbed_.binance().add_account({key, kSecret, dec("0"), {}});
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{key, kSecret, rest_base_}; });
  // The first request is answered with the text "true", which is not the boolean true.
  testbed::Fault f;
  f.scope = testbed::binance::kSpotScope;
  f.path = "/sapi/v1/account/apiRestrictions";
  f.status = 200;
  f.body = R"({"enableSpotAndMarginTrading":"true"})";
  testbed_.faults().add(f);

  auto ask = [&] {
    auto got = run(spot_trading_allowed(*trade_));
    EXPECT_TRUE(got && got->ok());
    return got && got->ok() && **got;
  };
  EXPECT_FALSE(ask());
  clock_.advance(599'999ms);
  EXPECT_FALSE(ask());  // the kept answer: a new request would have been answered true
  clock_.advance(1ms);
  EXPECT_TRUE(ask());  // 600,000 ms after the check: asked again

  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  auto none = run(spot_trading_allowed(*trade_));
  ASSERT_TRUE(none.has_value());
  ASSERT_FALSE(none->ok());
  EXPECT_EQ(none->error(), "Binance API keys are not set");
}

}  // namespace
}  // namespace ht::entry_test::venue_position_test
