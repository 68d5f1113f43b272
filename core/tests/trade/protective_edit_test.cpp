// modify_tp and modify_sl against the stand-ins on loopback: on Binance USD-M futures the new
// protection is placed next to the old and the old is cancelled by id only once its replacement
// rests (or, for the one closing order the venue holds per direction, just before it is placed
// again), so a refused stop leaves the old one in place and the program's own stop entries are
// never touched; OKX carries a resting stop or target over; the Binance spot exits are lifted and
// placed again for the coins held, and a failure once they are gone raises an alert.

#include "trade/protective_edit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "../exchange/binance_fixture.h"
#include "entry_support.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/okx/endpoints.h"
#include "exchange/okx/rest.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"
#include "trade_files.h"
#include "venue_trade_fixture.h"

namespace ht::entry_test::protective_edit_test {
namespace {

using namespace binance_test;
using testbed::OrderType;

constexpr const char* kOkxKey = "okx-edit-key";
constexpr const char* kOkxSecret = "okx-edit-secret";
constexpr const char* kPass = "edit-pass-1";
constexpr const char* kBybitKey = "bybit-edit-key";
constexpr const char* kBybitSecret = "bybit-edit-secret";

double as_double(testbed::Fixed v) { return static_cast<double>(v) / testbed::kOne; }

class ProtectiveEditTest : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    testbed_.okx().add_account({kOkxKey, kOkxSecret, kPass, dec("100000"), false});
    testbed_.okx().add_swap({"PEA-USDT-SWAP", "PEA", dec("0.01"), dec("1"), dec("0.1"), dec("1")});
    testbed_.okx().market().set_mark("PEA-USDT-SWAP", dec("100"));
    testbed_.bybit().add_account({kBybitKey, kBybitSecret, dec("100000")});
    testbed_.bybit().add_symbol(
        {"PEBUSDT", "PEB", "USDT", dec("0.1"), dec("0.01"), dec("0.01"), 0});
    testbed_.bybit().market().set_mark("PEBUSDT", dec("100"));
    testbed_.binance().add_symbol(
        Product::spot, {"PESUSDT", "PES", "USDT", dec("0.01"), dec("0.0001"), dec("0.0001"), 0});
    spot().set_balance(kKey, "PES", dec("0.5"));
    spot().set_mark("PESUSDT", dec("65000"));

    trade_->venue_keys.with([&](auto& keys) {
      keys["okx"] = {kOkxKey, kOkxSecret, kPass, table_.origin(endpoint::okx_rest), false};
      keys["bybit"] = {kBybitKey, kBybitSecret, "", table_.origin(endpoint::bybit_rest), false};
    });
    // A long of 1 BTCUSDT at 95.
    mark("BTCUSDT", "95");
    open_position("BTCUSDT", testbed::Side::buy, "1");
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }

  template <class T>
  T done(std::optional<T> result) {
    EXPECT_TRUE(result.has_value()) << "did not end in time";
    return result ? std::move(*result) : T(fail("did not end in time"));
  }

  Status modify_tp(double price, std::optional<double> keep_sl, const char* venue = nullptr,
                   const char* symbol = "BTCUSDT") {
    std::optional<std::string> v;
    if (venue) v = venue;
    return done(run(ht::modify_tp(app_, *trade_, symbol, "BUY", price, keep_sl, 0.5, 0.001, v)));
  }

  Status modify_sl(double price, std::optional<std::vector<TpLegInput>> legs,
                   const char* venue = nullptr, const char* symbol = "BTCUSDT") {
    std::optional<std::string> v;
    if (venue) v = venue;
    return done(
        run(ht::modify_sl(app_, *trade_, symbol, "BUY", price, std::move(legs), 0.1, 0.001, v)));
  }

  // Protection as an entry would have left it: a stop, a three-leg ladder and a resting stop entry
  // of the program, on an earlier time bucket than the edits.
  void protect(std::optional<double> stop) {
    const auto at = static_cast<std::uint64_t>(clock_.wall_ms());
    if (stop) {
      auto placed =
          run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", *stop, 0.1, at));
      ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "timeout");
    }
    std::vector<TpLegInput> legs{{101, 0.3}, {102, 0.3}, {103, 0}};
    auto ladder = run(
        binance_place_tp_ladder(venue(), credentials(), "BTCUSDT", "BUY", legs, 0.1, 0.001, at));
    ASSERT_TRUE(ladder && ladder->empty());
    auto entry = run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY",
                                              "hta-entry-1", 0.5, 110));
    ASSERT_TRUE(entry && entry->ok()) << (entry ? entry->error() : "timeout");
    clock_.advance(2s);
  }

  std::vector<testbed::Conditional> resting(OrderType type) {
    std::vector<testbed::Conditional> out;
    for (auto& c : open_conditionals("BTCUSDT")) {
      if (c.type == type && !c.client_id.starts_with("hta-")) out.push_back(c);
    }
    return out;
  }

  bool entry_rests() {
    for (auto& c : open_conditionals("BTCUSDT")) {
      if (c.client_id == "hta-entry-1") return true;
    }
    return false;
  }
};

TEST_F(ProtectiveEditTest, ModifyTpLeavesOneTargetOnTheTickKeepsTheStopAndTheStopEntry) {
  protect(90);
  const auto old_stop = resting(OrderType::stop_market).at(0).client_id;
  auto moved = modify_tp(100.25, 90.0);
  ASSERT_TRUE(moved.ok()) << moved.error();
  auto targets = resting(OrderType::take_profit_market);
  ASSERT_EQ(targets.size(), 1u);  // the ladder became one target for the whole position
  EXPECT_EQ(as_double(targets[0].trigger), 100);  // 100.25 at a tick of 0.5, the tie going down
  EXPECT_TRUE(targets[0].close_position);
  EXPECT_EQ(targets[0].side, testbed::Side::sell);
  auto stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].client_id, old_stop);  // the same stop was already resting: kept as it is
  EXPECT_TRUE(entry_rests());
  EXPECT_TRUE(app_.alerts().empty());

  // A new stop to keep is placed before the old one goes.
  clock_.advance(2s);
  ASSERT_TRUE(modify_tp(100.5, 91.0).ok());
  stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(as_double(stops[0].trigger), 91);
  EXPECT_NE(stops[0].client_id, old_stop);
  EXPECT_EQ(as_double(resting(OrderType::take_profit_market).at(0).trigger), 100.5);
}

TEST_F(ProtectiveEditTest, ModifyTpWithoutAStopToKeepOnlyMovesTheTarget) {
  protect(std::nullopt);
  ASSERT_TRUE(modify_tp(104, std::nullopt).ok());
  EXPECT_TRUE(resting(OrderType::stop_market).empty());
  ASSERT_EQ(resting(OrderType::take_profit_market).size(), 1u);  // only the target rests
  EXPECT_TRUE(entry_rests());

  // A stop the pages did not name is never dropped by moving the target.
  auto stop = run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", 89, 0.1,
                                          static_cast<std::uint64_t>(clock_.wall_ms())));
  ASSERT_TRUE(stop && stop->ok());
  clock_.advance(2s);
  ASSERT_TRUE(modify_tp(105, std::nullopt).ok());
  ASSERT_EQ(resting(OrderType::stop_market).size(), 1u);
  EXPECT_EQ(as_double(resting(OrderType::take_profit_market).at(0).trigger), 105);
}

TEST_F(ProtectiveEditTest, ModifySlPlacesTheStopThenTheLegsAndCancelsTheOldOnesAfter) {
  protect(90);
  std::vector<TpLegInput> legs{{110, 0.4}, {120, 0.6}};
  auto moved = modify_sl(92, legs);
  ASSERT_TRUE(moved.ok()) << moved.error();
  auto stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(as_double(stops[0].trigger), 92);
  auto targets = resting(OrderType::take_profit_market);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(as_double(targets[0].trigger), 110);
  EXPECT_EQ(as_double(targets[0].qty), 0.4);
  EXPECT_TRUE(targets[0].reduce_only);
  EXPECT_FALSE(targets[0].close_position);
  EXPECT_EQ(as_double(targets[1].trigger), 120);
  EXPECT_TRUE(targets[1].close_position);  // the last leg closes whatever remains
  EXPECT_TRUE(entry_rests());

  // No legs to keep: the stop moves and the targets go.
  clock_.advance(2s);
  ASSERT_TRUE(modify_sl(93, std::nullopt).ok());
  EXPECT_EQ(as_double(resting(OrderType::stop_market).at(0).trigger), 93);
  EXPECT_TRUE(resting(OrderType::take_profit_market).empty());
  EXPECT_TRUE(entry_rests());
}

// A trailing stop moves several times within one two-second id bucket, each time with the resting
// ladder kept: the targets stay as they were (the same orders, never a copy beside them), and
// only the stop moves.
TEST_F(ProtectiveEditTest, StopMovesKeepTheRestingLadderAsItIs) {
  protect(90);
  const std::vector<TpLegInput> ladder{{101, 0.3}, {102, 0.3}, {103, 0}};
  std::vector<std::string> ids;
  for (const auto& t : resting(OrderType::take_profit_market)) ids.push_back(t.client_id);
  ASSERT_EQ(ids.size(), 3u);
  for (const double stop : {91.0, 92.0, 93.0}) {
    SCOPED_TRACE(stop);
    auto moved = modify_sl(stop, ladder);
    ASSERT_TRUE(moved.ok()) << moved.error();
    auto stops = resting(OrderType::stop_market);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(as_double(stops[0].trigger), stop);
    std::vector<std::string> now;
    for (const auto& t : resting(OrderType::take_profit_market)) now.push_back(t.client_id);
    EXPECT_EQ(now, ids);
  }
  EXPECT_TRUE(entry_rests());
  EXPECT_TRUE(app_.alerts().empty());
}

TEST_F(ProtectiveEditTest, ARefusedStopLeavesTheOldProtectionAndAnUnprotectedPositionIsAnnounced) {
  protect(90);
  // Above the price of a long: Binance refuses a stop that would trigger at once.
  auto refused = modify_sl(96, std::vector<TpLegInput>{{110, 0}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("code=Some(-2021)"), std::string::npos) << refused.error();
  auto stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(as_double(stops[0].trigger), 90);
  EXPECT_EQ(resting(OrderType::take_profit_market).size(), 3u);  // nothing was touched
  EXPECT_TRUE(app_.alerts().empty());

  // Without a stop to fall back on, the position is left unprotected: the windows are told.
  const auto id = stops[0].client_id;
  ASSERT_TRUE(run(binance_cancel_algo_order(venue(), credentials(), id))->ok());
  auto again = modify_tp(104, 96.0);
  ASSERT_FALSE(again.ok());
  ASSERT_EQ(app_.alerts().size(), 1u);
  EXPECT_EQ(app_.alerts()[0].rfind("BTCUSDT: the position has NO stop-loss", 0), 0u)
      << app_.alerts()[0];
  EXPECT_EQ(resting(OrderType::take_profit_market).size(), 3u);
}

// Binance lets one closing stop and one closing take-profit rest per direction: the new one,
// refused beside the old with -4130, is placed again once the old one is gone.
TEST_F(ProtectiveEditTest, AClosingOrderTheVenueHoldsOnePerDirectionReplacesTheOldOneAfterIt) {
  const char* one_per_direction =
      R"({"code":-4130,"msg":"An open stop or take profit order with GTE and closePosition in the direction is existing."})";
  struct Case {
    const char* name;
    std::function<Status()> edit;
    double stop;
    std::vector<double> targets;
  };
  const std::vector<Case> cases{
      {"the stop", [&] { return modify_sl(92, std::nullopt); }, 92, {}},
      {"the target", [&] { return modify_tp(104, 90.0); }, 90, {104}},
      {"the ladder's closing leg",
       [&] {
         return modify_sl(90, std::vector<TpLegInput>{{110, 0}});
       },
       90,
       {110}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& o : open_conditionals("BTCUSDT"))
      run(binance_cancel_algo_order(venue(), credentials(), o.client_id));
    protect(90);
    script("POST", "/fapi/v1/algoOrder", 400, one_per_direction);
    auto moved = c.edit();
    ASSERT_TRUE(moved.ok()) << moved.error();
    auto stops = resting(OrderType::stop_market);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(as_double(stops[0].trigger), c.stop);
    std::vector<double> targets;
    for (const auto& t : resting(OrderType::take_profit_market))
      targets.push_back(as_double(t.trigger));
    EXPECT_EQ(targets, c.targets);
    EXPECT_TRUE(entry_rests());
    EXPECT_TRUE(app_.alerts().empty());
  }

  // Refused again once the old stop is gone: the old stop goes back where it was, and the
  // refusal is the command's error.
  script("POST", "/fapi/v1/algoOrder", 400, one_per_direction, 2);
  auto refused = modify_sl(93, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("code=Some(-4130)"), std::string::npos) << refused.error();
  auto stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(as_double(stops[0].trigger), 90);
  EXPECT_TRUE(app_.alerts().empty());
}

TEST_F(ProtectiveEditTest, WithoutTheListOfTheOldProtectionNothingIsPlaced) {
  protect(90);
  const char* refusal = R"({"code":-1001,"msg":"Internal error; unable to process your request."})";
  script("GET", "/fapi/v1/openAlgoOrders", 500, refusal);
  script("GET", "/fapi/v1/algoOpenOrders", 500, refusal);
  auto moved = modify_sl(92, std::nullopt);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().rfind("openAlgoOrders: binance 500", 0), 0u) << moved.error();
  auto stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(as_double(stops[0].trigger), 90);
  EXPECT_EQ(resting(OrderType::take_profit_market).size(), 3u);
}

TEST_F(ProtectiveEditTest, ARefusedLegKeepsTheOldTargetsAndTheReplyCountsIt) {
  protect(90);
  // Below the price of a long, a target would trigger at once: Binance refuses it.
  auto moved = modify_sl(92, std::vector<TpLegInput>{{110, 0.4}, {94, 0}});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().rfind("BTCUSDT: 1 take-profit order(s) were rejected by Binance and are "
                                "NOT resting \xE2\x80\x94 TP @ 94: binance 400",
                                0),
            0u)
      << moved.error();
  auto stops = resting(OrderType::stop_market);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(as_double(stops[0].trigger), 92);  // the stop moved all the same
  // The new leg rests beside the old ladder, which stays until a whole new ladder rests.
  EXPECT_EQ(resting(OrderType::take_profit_market).size(), 4u);
  EXPECT_TRUE(app_.alerts().empty());
}

TEST_F(ProtectiveEditTest, TheVenueArgumentChoosesThePathBeforeAnythingIsSent) {
  auto kraken = modify_tp(104, 90.0, "Kraken");
  ASSERT_FALSE(kraken.ok());
  EXPECT_EQ(kraken.error(), "trading on kraken is not implemented yet");
  trade_->venue_keys.with([](auto& keys) { keys.erase("bybit"); });
  auto bybit = modify_sl(90, std::nullopt, "BYBIT");
  ASSERT_FALSE(bybit.ok());
  EXPECT_EQ(bybit.error(), "bybit keys are not set");
  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  auto binance = modify_sl(90, std::nullopt, "Binance");
  ASSERT_FALSE(binance.ok());
  EXPECT_EQ(binance.error(), "API keys are not set");
}

// OKX keeps stop and target in one protective order that an edit replaces whole: what the edit
// does not name is carried over from the resting order.
TEST_F(ProtectiveEditTest, OkxCarriesOverWhatTheEditDoesNotName) {
  testbed::NewOrder n;
  n.account = kOkxKey;
  n.symbol = "PEA-USDT-SWAP";
  n.qty = dec("0.05");
  ASSERT_TRUE(testbed_.okx().market().place(n).ok());
  auto okx = *venue_credentials(*trade_, "okx");
  auto first = run(okx_modify_tpsl(venue(), okx, "PEAUSDT", 95.0, 110.0));
  ASSERT_TRUE(first && first->ok());
  auto expect_protection = [&](const char* stop, const char* target) {
    auto algos = run(okx_request(venue(), okx, "GET",
                                 "/api/v5/trade/orders-algo-pending?instType=SWAP&instId=PEA-USDT-"
                                 "SWAP&ordType=conditional,oco",
                                 ""));
    ASSERT_TRUE(algos && algos->ok());
    const auto& data = (*algos)->at("data").as_array();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].at("slTriggerPx"), stop);
    EXPECT_EQ(data[0].at("tpTriggerPx"), target);
  };

  auto target_moved = modify_tp(112, std::nullopt, "OKX", "PEAUSDT");
  ASSERT_TRUE(target_moved.ok()) << target_moved.error();
  expect_protection("95", "112");

  auto stop_moved = modify_sl(97, std::nullopt, "OKX", "PEAUSDT");
  ASSERT_TRUE(stop_moved.ok()) << stop_moved.error();
  expect_protection("97", "112");
}

TEST_F(ProtectiveEditTest, BybitMovesOnlyWhatTheEditNames) {
  testbed::NewOrder n;
  n.account = kBybitKey;
  n.symbol = "PEBUSDT";
  n.qty = dec("1");
  ASSERT_TRUE(testbed_.bybit().market().place(n).ok());
  auto conditionals = [&](OrderType type) {
    std::vector<testbed::Conditional> out;
    for (auto& c : testbed_.bybit().market().open_conditionals(kBybitKey, "PEBUSDT")) {
      if (c.type == type) out.push_back(c);
    }
    return out;
  };
  ASSERT_TRUE(modify_tp(110, std::nullopt, "bybit", "PEBUSDT").ok());
  ASSERT_EQ(conditionals(OrderType::take_profit_market).size(), 1u);
  EXPECT_TRUE(conditionals(OrderType::stop_market).empty());
  // Moving the stop leaves the target where it is; take-profit legs are a Binance matter.
  auto moved = modify_sl(90, std::vector<TpLegInput>{{120, 0}}, "bybit", "PEBUSDT");
  ASSERT_TRUE(moved.ok()) << moved.error();
  ASSERT_EQ(conditionals(OrderType::stop_market).size(), 1u);
  EXPECT_EQ(as_double(conditionals(OrderType::stop_market)[0].trigger), 90);
  ASSERT_EQ(conditionals(OrderType::take_profit_market).size(), 1u);
  EXPECT_EQ(as_double(conditionals(OrderType::take_profit_market)[0].trigger), 110);
}

TEST_F(ProtectiveEditTest, SpotExitsArePlacedAgainForTheHoldingAndAFailureAfterTheCancelAlerts) {
  SpotBracketRequest old{
      *binance_spot_credentials(*trade_), "PESUSDT", "ht-old", 0.5, 60000.0, 70000.0, 0.01};
  ASSERT_TRUE(run(binance_spot_place_bracket(venue(), old))->ok());

  auto moved = modify_sl(61000, std::nullopt, "binance-spot", "PESUSDT");
  ASSERT_TRUE(moved.ok()) << moved.error();
  auto orders = spot().open_orders(kKey, "PESUSDT");
  ASSERT_EQ(orders.size(), 2u);  // one OCO pair: the old one is gone
  const std::string base = fmt::format("ht-mod-{}", kStart);
  for (const auto& o : orders) {
    EXPECT_EQ(as_double(o.qty), 0.5);
    EXPECT_EQ(o.side, testbed::Side::sell);
    if (o.type == OrderType::limit_maker) {
      EXPECT_EQ(o.client_id, base + "-tp");
      EXPECT_EQ(as_double(o.price), 70000);  // the resting target is kept
    } else {
      EXPECT_EQ(o.type, OrderType::stop_limit);
      EXPECT_EQ(o.client_id, base + "-sl");
      EXPECT_EQ(as_double(o.stop_price), 61000);
      EXPECT_EQ(as_double(o.price), 60695);  // 61000 × 0.995
    }
  }

  // The new pair is refused once the old one is cancelled: the coins are named in an alert.
  clock_.advance(1s);
  spot_script("POST", "/api/v3/orderList/oco", 400,
              R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})");
  auto refused = modify_tp(71000, 61000.0, "binance-spot", "PESUSDT");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(spot().open_orders(kKey, "PESUSDT").empty());
  ASSERT_EQ(app_.alerts().size(), 1u);
  EXPECT_NE(app_.alerts()[0].find("0.5 PES is UNPROTECTED"), std::string::npos) << app_.alerts()[0];
}

}  // namespace
}  // namespace ht::entry_test::protective_edit_test
