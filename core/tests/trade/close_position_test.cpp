// flatten and close_partial against the stand-ins (and a recording peer where the stand-in's
// one-way account cannot hold a long and a short row at once): the request sequence of each
// venue, the reduce-only orders, the waiting brackets of Binance USD-M and the texts.

#include "trade/close_position.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "exchange/bitget/endpoints.h"
#include "management_fixture.h"
#include "trade/spot_entry.h"
#include "trade/venue_keys.h"

namespace ht::entry_test::close_position_test {
namespace {

using testbed::Side;

// Fixture for flatten and close_partial. Both helpers turn a run that does not end in time into a
// failed Status, so a hang shows up as an ordinary failed assertion with its own text. Tests that
// leave the venue out go to Binance USD-M.
class CloseTest : public ManagementTest {
 protected:
  Status flat(const std::string& symbol, std::optional<std::string> venue = std::nullopt) {
    auto done = run(flatten(*trade_, symbol, std::move(venue)));
    return done ? std::move(*done) : Status(fail("flatten did not end in time"));
  }
  // `fraction` is the share of the position, 0.5 for half, and `qty_step` the lot step the result
  // is rounded down to. Unlike flatten, close_partial also takes app_, where the alert about exits
  // that could not be placed again ends up.
  Status close_share(const std::string& symbol, double fraction, double qty_step,
                     std::optional<std::string> venue = std::nullopt) {
    auto done = run(close_partial(app_, *trade_, symbol, fraction, qty_step, std::move(venue)));
    return done ? std::move(*done) : Status(fail("close_partial did not end in time"));
  }

  // A peer answering the Binance USD-M position with a long and a short row (hedge mode).
  std::unique_ptr<RecordingPeer> hedge_peer(const char* long_amount, const char* short_amount) {
    // The answers are fixed: positionRisk reports the same rows after an order as before it, so
    // two closes in a row both work from the full amounts. The short's amount has to be passed
    // with its minus sign.
    auto peer = std::make_unique<RecordingPeer>(runtime_.context(), kSecret);
    peer->answer("DELETE", "/fapi/v1/allOpenOrders", R"({"code":200,"msg":"done"})");
    peer->answer("DELETE", "/fapi/v1/algoOpenOrders", R"({"code":200,"msg":"done"})");
    // The BOTH row of 0.000 is there to be skipped: callers expect two orders per close, one for
    // the long and one for the short.
    peer->answer("GET", "/fapi/v2/positionRisk",
                 fmt::format(R"([{{"symbol":"BTCUSDT","positionSide":"LONG","positionAmt":"{}"}},
                     {{"symbol":"BTCUSDT","positionSide":"SHORT","positionAmt":"{}"}},
                     {{"symbol":"BTCUSDT","positionSide":"BOTH","positionAmt":"0.000"}}])",
                             long_amount, short_amount));
    peer->answer("POST", "/fapi/v1/order", R"({"status":"FILLED"})");
    trade_->binance_keys.with([&](auto& keys) {
      keys = BinanceKeys{kKey, kSecret, peer->origin()};
    });
    return peer;
  }

  // The orders a peer received: side, quantity and the reduce-only flag.
  static std::vector<std::string> orders_seen(RecordingPeer& peer) {
    std::vector<std::string> out;
    for (const auto& s : peer.seen()) {
      // The cancels and the position read are left out; the orders keep the sequence in which they
      // arrived.
      if (s.method != "POST") continue;
      out.push_back(param(s, "side") + " " + param(s, "type") + " " + param(s, "quantity") +
                    " reduceOnly=" + param(s, "reduceOnly"));
    }
    return out;
  }
};

// The route is compared as a whole, so it fixes the order of steps: both cancels come before the
// position is read. Read earlier, the position could miss an entry that fills while the cancels
// are under way, and the close would be too small.
TEST_F(CloseTest, BinanceFlattenCancelsFirstThenClosesEveryRowReduceOnly) {
  auto peer = hedge_peer("0.2", "-0.1");
  wait_bracket("ht-resting", "BTCUSDT");
  wait_bracket("hta-stop-entry", "BTCUSDT");
  ASSERT_TRUE(flat("BTCUSDT").ok());
  std::vector<std::string> route;
  for (const auto& s : peer->seen()) route.push_back(s.method + " " + s.path);
  EXPECT_EQ(route, (std::vector<std::string>{
                       "DELETE /fapi/v1/allOpenOrders", "DELETE /fapi/v1/algoOpenOrders",
                       "GET /fapi/v2/positionRisk", "POST /fapi/v1/order", "POST /fapi/v1/order"}));
  EXPECT_EQ(orders_seen(*peer), (std::vector<std::string>{"SELL MARKET 0.2 reduceOnly=true",
                                                          "BUY MARKET 0.1 reduceOnly=true"}));
  // Both cancels were confirmed: the brackets are gone, on disk too.
  EXPECT_TRUE(saved_brackets().empty());
}

// Three failures in turn: no keys, a refused plain cancel, a refused conditional cancel. The first
// two stop the flatten before it closes anything; the third does not.
TEST_F(CloseTest, BinanceFlattenKeepsThePositionAndBracketsWhenTheCancelFails) {
  mark("BTCUSDT", "30000");
  open_position("BTCUSDT", Side::buy, "0.01");
  wait_bracket("ht-resting", "BTCUSDT");
  wait_bracket("hta-stop-entry", "BTCUSDT");

  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  EXPECT_EQ(flat("BTCUSDT", "BINANCE").error(), "API keys are not set");
  EXPECT_EQ(trade_->pending.copy().size(), 2u);
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });

  // The scripted answer serves one request: the next flatten in this test gets through the same
  // cancel without a new script.
  script("DELETE", "/fapi/v1/allOpenOrders", 500, R"({"code":-1001,"msg":"Internal error"})");
  auto failed = flat("BTCUSDT");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "binance 500 Internal Server Error: Internal error (code=Some(-1001))");
  // The entries may still rest after a failed cancel, so the position stays whole and both
  // brackets stay on disk.
  EXPECT_EQ(position("BTCUSDT"), dec("0.01"));
  EXPECT_EQ(saved_brackets().size(), 2u);

  // The conditional cancel fails: the close goes ahead, and the stop entry that may still rest
  // keeps its bracket.
  script("DELETE", "/fapi/v1/algoOpenOrders", 500, R"({"code":-1001,"msg":"Internal error"})");
  ASSERT_TRUE(flat("BTCUSDT").ok());
  EXPECT_EQ(position("BTCUSDT"), 0);
  // The plain cancel was confirmed this time, so ht-resting lost its bracket; the hta- id belongs
  // to the conditional orders, whose cancel failed.
  const auto left = saved_brackets();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, "hta-stop-entry");

  // Nothing open: nothing sent, success.
  ASSERT_TRUE(flat("BTCUSDT").ok());
}

TEST_F(CloseTest, SpotFlattenSellsTheFreeCoinsUnlessTheyAreBelowTheMinimum) {
  spot().set_balance(kKey, "MGS", dec("0.0009"));
  ASSERT_TRUE(flat("MGSUSDT", "binance-spot").ok());  // below the minimum of 0.001
  EXPECT_TRUE(trades_in(spot(), kKey, "MGSUSDT").empty());

  // The resting sell locks 0.2 of the 0.50009 coins, leaving 0.30009 free. A sale of 0.5 is
  // possible only if that order is cancelled before the balance is used; the remaining 0.00009 is
  // lost to rounding down.
  spot().set_balance(kKey, "MGS", dec("0.50009"));
  place_on(spot(), kKey, "MGSUSDT", Side::sell, "0.2", "120", "mg-resting");
  ASSERT_TRUE(flat("MGSUSDT", "binance-spot").ok());
  EXPECT_TRUE(spot().open_orders(kKey, "MGSUSDT").empty());
  // The whole free amount, the coins the resting sell held included, down to the step.
  EXPECT_EQ(trades_in(spot(), kKey, "MGSUSDT"),
            (std::vector<std::pair<Side, double>>{{Side::sell, 0.5}}));
}

TEST_F(CloseTest, ContractVenuesFlattenThroughTheirOwnClose) {
  struct Case {
    const char* venue;
    testbed::Market& market;
    std::string account;
    std::string symbol;
    std::string asked;
    const char* qty;
  };
  const Case cases[] = {
      {"okx", testbed_.okx().market(), kMgOkxKey, "MGA-USDT-SWAP", "MGAUSDT", "0.05"},
      {"bybit", testbed_.bybit().market(), kMgBybitKey, "MGBUSDT", "MGBUSDT", "0.5"},
      {"bitget", testbed_.bitget().market(), kMgBitgetKey, "MGCUSDT", "MGCUSDT", "0.03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    // No position: not an error.
    ASSERT_TRUE(flat(c.asked, c.venue).ok());
    // Without a price the sell fills at once and opens a short. The buy at 90 then rests, and
    // would open a new long later if the flatten left it behind.
    place_on(c.market, c.account, c.symbol, Side::sell, c.qty, std::nullopt);
    place_on(c.market, c.account, c.symbol, Side::buy, c.qty, "90", "mgresting");
    ASSERT_NE(position_in(c.market, c.account, c.symbol), 0);
    ASSERT_TRUE(flat(c.asked, c.venue).ok());
    EXPECT_EQ(position_in(c.market, c.account, c.symbol), 0);
    EXPECT_TRUE(c.market.open_orders(c.account, c.symbol).empty());
  }
}

// Half of 0.003 is 0.0015. At a step of 0.01 that rounds down to zero and is refused with the
// position untouched; at 0.001 it becomes 0.001 and leaves 0.002.
TEST_F(CloseTest, BinancePartialCloseReducesEveryRowByTheShare) {
  open_position("BTCUSDT", Side::buy, "0.003");
  auto below = close_share("BTCUSDT", 0.5, 0.01);
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error(),
            "50% of 0.003 is below the minimum step 0.01 \xE2\x80\x94 nothing to close");
  EXPECT_EQ(position("BTCUSDT"), dec("0.003"));
  ASSERT_TRUE(close_share("BTCUSDT", 0.5, 0.001).ok());
  EXPECT_EQ(position("BTCUSDT"), dec("0.002"));
  ASSERT_TRUE(close_share("BTCUSDT", 1.5, 0.001).ok());  // above 1: the whole position
  EXPECT_EQ(position("BTCUSDT"), 0);
  ASSERT_TRUE(close_share("BTCUSDT", 0.5, 0.001).ok());  // flat: nothing to send

  auto peer = hedge_peer("0.020", "-0.010");
  ASSERT_TRUE(close_share("BTCUSDT", 0.5, 0.001).ok());
  // The share of 0 is raised to 0.01, which gives 0.0002 of the long and 0.0001 of the short. The
  // latter is exactly one step, the least that can still be sent.
  ASSERT_TRUE(close_share("BTCUSDT", 0, 0.0001).ok());  // below 0.01: one per cent of each row
  EXPECT_EQ(orders_seen(*peer), (std::vector<std::string>{
                                    "SELL MARKET 0.01 reduceOnly=true",
                                    "BUY MARKET 0.005 reduceOnly=true",
                                    "SELL MARKET 0.0002 reduceOnly=true",
                                    "BUY MARKET 0.0001 reduceOnly=true",
                                }));
  // Index 0 is the position read, so index 1 is the first order: a partial close on this venue
  // sends no cancels ahead of it.
  const auto first = peer->seen()[1];
  EXPECT_EQ(names(first),
            (std::vector<std::string>{"symbol", "side", "type", "newClientOrderId", "quantity",
                                      "reduceOnly", "newOrderRespType", "timestamp", "signature"}));
  // The expected id is rebuilt from the order's own values and the time. It matches because the
  // clock has not moved from kStart; advancing it earlier in this test would break the comparison.
  EXPECT_EQ(param(first, "newClientOrderId"),
            client_order_id("BTCUSDT", "SELL", "PART", std::nullopt, std::nullopt, 0.01,
                            static_cast<std::uint64_t>(kStart)));
}

TEST_F(CloseTest, ContractVenuesCloseTheShareReduceOnly) {
  struct Case {
    const char* venue;
    testbed::Market& market;
    std::string account;
    std::string symbol;
    std::string asked;
    Side opened;
    const char* qty;
    double fraction;
    double step;
    // What remains, signed: negative for a short.
    double left;
  };
  const Case cases[] = {
      // A short of 2 at a quarter: a reduce-only Buy of 0.5.
      {"bybit", testbed_.bybit().market(), kMgBybitKey, "MGBUSDT", "MGBUSDT", Side::sell, "2", 0.25,
       0.1, -1.5},
      // Five contracts of 0.01: half of 0.05 steps to 0.02, two contracts.
      {"okx", testbed_.okx().market(), kMgOkxKey, "MGA-USDT-SWAP", "MGAUSDT", Side::buy, "0.05",
       0.5, 0.01, 0.03},
      {"bitget", testbed_.bitget().market(), kMgBitgetKey, "MGCUSDT", "MGCUSDT", Side::buy, "0.1",
       0.5, 0.01, 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    ASSERT_TRUE(close_share(c.asked, 0.5, c.step, c.venue).ok());  // no position: nothing sent
    place_on(c.market, c.account, c.symbol, c.opened, c.qty, std::nullopt);
    ASSERT_TRUE(close_share(c.asked, c.fraction, c.step, c.venue).ok());
    EXPECT_NEAR(position_in(c.market, c.account, c.symbol), c.left, 1e-12);
    // A share of 0 is too small on all three: even one per cent of the 1.5 left on bybit is 0.015,
    // against a step of 0.1.
    auto small = close_share(c.asked, 0, c.step, c.venue);
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error(), "the position share is smaller than the lot step");
    const auto trades = trades_in(c.market, c.account, c.symbol);
    // The opening and one close: neither the call without a position nor the refused small share
    // reached the market as a trade.
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_NE(trades[1].first, c.opened);
  }
}

// A hedge-mode Bitget account closes the share with tradeSide "close", in the mode its position
// reply names, and the flatten closes the rest, a long and a short alike.
TEST_F(CloseTest, BitgetHedgeAccountClosesAShareAndFlattens) {
  auto keys = venue_credentials(*trade_, "bitget");
  ASSERT_TRUE(keys.ok()) << keys.error();
  // The mode is switched before any position is opened and holds for both passes of the loop.
  auto set = run(bitget_request(venue(), *keys, "POST", "/api/v2/mix/account/set-position-mode", "",
                                R"({"posMode":"hedge_mode","productType":"USDT-FUTURES"})"));
  ASSERT_TRUE(set && set->ok());
  auto& market = testbed_.bitget().market();
  for (const Side opened : {Side::buy, Side::sell}) {
    SCOPED_TRACE(opened == Side::buy ? "long" : "short");
    // position_in is negative for a short, so half of 0.1 is expected as 0.05 or -0.05.
    const double sign = opened == Side::buy ? 1 : -1;
    place_on(market, kMgBitgetKey, "MGCUSDT", opened, "0.1", std::nullopt);
    ASSERT_TRUE(close_share("MGCUSDT", 0.5, 0.01, "bitget").ok());
    EXPECT_NEAR(position_in(market, kMgBitgetKey, "MGCUSDT"), sign * 0.05, 1e-12);
    ASSERT_TRUE(flat("MGCUSDT", "bitget").ok());
    EXPECT_EQ(position_in(market, kMgBitgetKey, "MGCUSDT"), 0);
    clock_.advance(1s);
  }
}

// Three closes on the same coins: one that works, one whose sale is refused, and one whose exits
// are refused. Each starts from what the one before left, so their order matters.
TEST_F(CloseTest, SpotPartialCloseSellsTheShareAndPlacesTheExitsAgain) {
  spot().set_balance(kKey, "MGS", dec("0.5"));
  auto spot_keys = binance_spot_credentials(*trade_);
  ASSERT_TRUE(spot_keys.ok());
  InstrumentSpec spec{std::nullopt, 0.0001, 0.01, 0.001};
  std::vector<TpLegInput> take_profit{{120.0, 0}};
  auto armed = run(
      arm_spot_bracket(venue(), *spot_keys, spec, "MGSUSDT", "ht-entry-1", 90.0, take_profit, 0.5));
  ASSERT_TRUE(armed && armed->ok());

  // Describes the open exits as sorted text, so the order in which the venue lists them does not
  // matter. The take-profit shows stop=0; the stop-loss shows its trigger of 90 and a limit of
  // 89.55, 0.5% lower.
  auto exits = [&] {
    std::vector<std::string> out;
    for (const auto& o : spot().open_orders(kKey, "MGSUSDT")) {
      out.push_back(fmt::format("{} {} stop={}", as_number(o.qty), as_number(o.price),
                                as_number(o.stop_price)));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(exits().size(), 2u);
  // The exits lock all 0.5 coins, so they have to come off before 0.25 can be sold. They return at
  // the same prices, for the 0.25 that is left.
  ASSERT_TRUE(close_share("MGSUSDT", 0.5, 0.001, "binance-spot").ok());
  EXPECT_EQ(trades_in(spot(), kKey, "MGSUSDT"),
            (std::vector<std::pair<Side, double>>{{Side::sell, 0.25}}));
  const std::vector<std::string> rearmed{"0.25 120 stop=0", "0.25 89.55 stop=90"};
  EXPECT_EQ(exits(), rearmed);

  // A refused sale still puts the exits back on the coins it did not sell.
  spot_script("POST", "/api/v3/order", 400, R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})");
  clock_.advance(1s);
  auto refused = close_share("MGSUSDT", 0.5, 0.001, "binance-spot");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "binance 400 Bad Request: Filter failure: NOTIONAL (code=Some(-1013))");
  // Nothing was sold, so the exits cover the full 0.25 again, not the 0.125 a successful sale
  // would have left. With the coins protected there is nothing to alert about.
  EXPECT_EQ(exits(), rearmed);
  EXPECT_TRUE(app_.alerts().empty());

  // Exits the venue refuses to take back leave the coins without a stop: the windows are told.
  spot_script("POST", "/api/v3/orderList/oco", 400,
              R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})");
  clock_.advance(1s);
  // The sale itself goes through here: half of 0.25 is sold and 0.125 stays, the amount the alert
  // names. The call still answers an error, because those coins have no exits.
  ASSERT_FALSE(close_share("MGSUSDT", 0.5, 0.001, "binance-spot").ok());
  const auto alerts = app_.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0],
            "MGSUSDT: the exits could not be placed again (binance 400 Bad Request: Filter "
            "failure: PRICE_FILTER (code=Some(-1013))) \xE2\x80\x94 0.125 MGS is UNPROTECTED, "
            "protect or sell it manually");
}

}  // namespace
}  // namespace ht::entry_test::close_position_test
