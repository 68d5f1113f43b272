// place_order on OKX, Bybit, Bitget and Binance spot against their stand-ins on loopback: the
// shared steps (gate, instrument rules, lot and tick flooring, ids), the attached protection and
// the further take-profit legs of the contract venues, and the spot entry with its bracket.

#include "trade/venue_entry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <functional>
#include <future>

#include "../exchange/binance_fixture.h"
#include "../exchange/venue_peer.h"
#include "entry_support.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bitget/rest.h"
#include "exchange/bybit/rest.h"
#include "exchange/okx/endpoints.h"
#include "ipc/trade.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"
#include "trade/venue_position.h"
#include "trade/waiting_legs.h"
#include "trade_files.h"
#include "venue_trade_fixture.h"

namespace ht::entry_test::venue_entry_test {
namespace {

using namespace binance_test;
namespace bj = boost::json;

constexpr const char* kOkxKey = "okx-entry-key";
constexpr const char* kOkxSecret = "okx-entry-secret";
constexpr const char* kPass = "entry-pass-1";
constexpr const char* kBybitKey = "bybit-entry-key";
constexpr const char* kBybitSecret = "bybit-entry-secret";
constexpr const char* kBitgetKey = "bitget-entry-key";
constexpr const char* kBitgetSecret = "bitget-entry-secret";

double as_double(testbed::Fixed v) { return static_cast<double>(v) / testbed::kOne; }

// The instruments carry names of their own: the instrument rules are cached for the process.
class VenueEntryTest : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    auto& okx = testbed_.okx();
    okx.add_account({kOkxKey, kOkxSecret, kPass, dec("100000"), false});
    okx.add_swap({"VEA-USDT-SWAP", "VEA", dec("0.01"), dec("1"), dec("0.05"), dec("1")});
    okx.market().set_mark("VEA-USDT-SWAP", dec("100"));
    auto& bybit = testbed_.bybit();
    bybit.add_account({kBybitKey, kBybitSecret, dec("100000")});
    bybit.add_symbol({"VEBUSDT", "VEB", "USDT", dec("0.1"), dec("0.01"), dec("0.01"), 0});
    bybit.market().set_mark("VEBUSDT", dec("100"));
    auto& bitget = testbed_.bitget();
    bitget.add_account({kBitgetKey, kBitgetSecret, kPass, dec("100000")});
    bitget.add_symbol({"SBTCSUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    bitget.market().set_mark("SBTCSUSDT", dec("30000"));
    auto& b = testbed_.binance();
    b.add_symbol(Product::spot,
                 {"VESUSDT", "VES", "USDT", dec("0.0001"), dec("0.1"), dec("0.1"), 0});
    spot().set_balance(kKey, "USDT", dec("100000"));
    spot().set_mark("VESUSDT", dec("0.13"));

    trade_->venue_keys.with([&](auto& keys) {
      keys["okx"] = {kOkxKey, kOkxSecret, kPass, table_.origin(endpoint::okx_rest), false};
      keys["bybit"] = {kBybitKey, kBybitSecret, "", table_.origin(endpoint::bybit_rest), false};
      keys["bitget"] = {kBitgetKey, kBitgetSecret, kPass, table_.origin(endpoint::bitget_rest),
                        true};
    });
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }

  static EntryRequest order(const char* symbol, const char* side, const char* type, double qty,
                            std::optional<double> price) {
    EntryRequest r;
    r.symbol = symbol;
    r.side = side;
    r.order_type = type;
    r.qty = qty;
    r.price = price;
    r.mark_price = price.value_or(100);
    return r;
  }

  Result<PlaceOrderResult> place(EntryRequest r, std::string venue) {
    auto result = run(place_spot_or_venue_order(app_, *trade_, std::move(r), std::move(venue)));
    if (!result) return fail("place_order did not end in time");
    return std::move(*result);
  }

  std::vector<testbed::Order> open_orders(testbed::Market& market, const std::string& account,
                                          const std::string& symbol) {
    return market.open_orders(account, symbol);
  }

  // Both exits of the entry `id` rest at the stand-in.
  bool spot_exits_rest(const std::string& id) {
    int legs = 0;
    for (const auto& o : spot().open_orders(kKey, "VESUSDT")) {
      if (o.client_id == id + "-sl" || o.client_id == id + "-tp") ++legs;
    }
    return legs == 2;
  }

  testbed::Market& contract_market(std::string_view venue) {
    return venue == "okx"     ? testbed_.okx().market()
           : venue == "bybit" ? testbed_.bybit().market()
                              : testbed_.bitget().market();
  }
  static std::string contract_key(std::string_view venue) {
    return venue == "okx" ? kOkxKey : venue == "bybit" ? kBybitKey : kBitgetKey;
  }

  // This program's further legs resting at the venue, each as "<leg> <price> <qty>" named by its
  // client id's ending, sorted.
  std::vector<std::string> resting_legs(std::string_view venue, const std::string& symbol) {
    std::vector<std::string> out;
    for (const auto& o : contract_market(venue).open_orders(contract_key(venue), symbol)) {
      if (!o.reduce_only || !is_further_leg_id(o.client_id)) continue;
      const auto tp = o.client_id.rfind("tp");
      out.push_back(
          fmt::format("{} {} {}", o.client_id.substr(tp), as_double(o.price), as_double(o.qty)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::size_t orders_counted() {
    return trade_->risk.with([](RiskState& r) { return r.recent_order_ts_ms.size(); });
  }
};

TEST_F(VenueEntryTest, OkxSendsContractsFloorsToTheTickAndAttachesTheFirstTarget) {
  auto r = order("VEAUSDT", "BUY", "MARKET", 0.0537, std::nullopt);
  r.sl = 95.03;
  r.tps = std::vector<TpLegInput>{{104.02, 0}, {106.01, 0.02}, {107, 0}};
  auto placed = place(r, "okx");
  ASSERT_TRUE(placed.ok()) << placed.error();
  const std::string id = client_order_id("VEAUSDT", "Buy", "Market", std::nullopt, 95, 5, kStart);
  EXPECT_EQ(placed->order_id, okx_client_id(id));  // OKX's letters-and-digits form
  EXPECT_EQ(placed->sl_status, "placed");
  EXPECT_EQ(placed->avg_price, 0);
  auto account = testbed_.okx().market().account(kOkxKey);
  EXPECT_DOUBLE_EQ(as_double(account->positions.at("VEA-USDT-SWAP").amount), 0.05);  // 5 contracts

  auto rows = open_orders(testbed_.okx().market(), kOkxKey, "VEA-USDT-SWAP");
  ASSERT_EQ(rows.size(), 1u);  // the one sized leg; the leg of size 0 is skipped
  EXPECT_EQ(rows[0].client_id, okx_client_id(id + "-tp1"));
  EXPECT_DOUBLE_EQ(as_double(rows[0].qty), 0.02);  // sz "2"
  EXPECT_DOUBLE_EQ(as_double(rows[0].price), 106);
  EXPECT_TRUE(rows[0].reduce_only);
  EXPECT_EQ(rows[0].side, testbed::Side::sell);
  // The attached stop-loss and first target protect the filled entry.
  auto okx_keys = venue_credentials(*trade_, "okx");
  auto algos = run(okx_request(venue(), *okx_keys, "GET",
                               "/api/v5/trade/orders-algo-pending?instType=SWAP&instId=VEA-USDT-"
                               "SWAP&ordType=conditional,oco",
                               ""));
  ASSERT_TRUE(algos && algos->ok());
  const auto& algo = (*algos)->at("data").at(0);
  EXPECT_EQ(algo.at("slTriggerPx"), "95");  // 95.03 down to the tick of 0.05
  EXPECT_EQ(algo.at("tpTriggerPx"), "104");

  // A limit price goes down to the tick, never to the nearest one.
  testbed_.okx().market().set_mark("VEA-USDT-SWAP", dec("101"));
  clock_.advance(2s);
  auto limit = place(order("VEAUSDT", "BUY", "LIMIT", 0.0537, 100.07), "okx");
  ASSERT_TRUE(limit.ok()) << limit.error();
  rows = open_orders(testbed_.okx().market(), kOkxKey, "VEA-USDT-SWAP");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(as_double(rows[1].price), 100.05);
  EXPECT_EQ(rows[1].client_id, limit->order_id);

  // Below one contract: the lot message, and the gate counted the order all the same.
  clock_.advance(1s);
  auto small = place(order("VEAUSDT", "BUY", "MARKET", 0.009, std::nullopt), "okx");
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "quantity is below the minimum lot (1) on okx");
  const auto last =
      trade_->risk.with([](RiskState& risk) { return risk.recent_order_ts_ms.back(); });
  EXPECT_EQ(last, static_cast<std::uint64_t>(clock_.wall_ms()));
}

// OKX puts each entry's attached stop and target on as an algo order of its own: after an add the
// position keeps one, for all of it, at the newest stop (the target carried over when the add
// named none).
TEST_F(VenueEntryTest, OkxAddKeepsOneProtectionForThePositionAtTheNewestStop) {
  auto first = order("VEAUSDT", "BUY", "MARKET", 0.05, std::nullopt);
  first.sl = 95;
  first.tp = 110;
  ASSERT_TRUE(place(first, "okx").ok());
  clock_.advance(2s);
  auto add = order("VEAUSDT", "BUY", "MARKET", 0.05, std::nullopt);
  add.sl = 96;
  auto placed = place(add, "okx");
  ASSERT_TRUE(placed.ok()) << placed.error();
  auto account = testbed_.okx().market().account(kOkxKey);
  EXPECT_DOUBLE_EQ(as_double(account->positions.at("VEA-USDT-SWAP").amount), 0.1);
  auto okx_keys = venue_credentials(*trade_, "okx");
  auto algos = run(okx_request(venue(), *okx_keys, "GET",
                               "/api/v5/trade/orders-algo-pending?instType=SWAP&instId=VEA-USDT-"
                               "SWAP&ordType=conditional,oco",
                               ""));
  ASSERT_TRUE(algos && algos->ok());
  const auto& data = (*algos)->at("data").as_array();
  ASSERT_EQ(data.size(), 1u) << bj::serialize(data);
  EXPECT_EQ(data[0].at("closeFraction"), "1");
  EXPECT_EQ(data[0].at("slTriggerPx"), "96");
  EXPECT_EQ(data[0].at("tpTriggerPx"), "110");
}

// The further legs as they are sent: taken down to the step, a leg that steps down to nothing (and
// the part of any leg below the step) carried into the next, never a leg of size 0.
// Which resting orders a poll may group, cancel and send again as this program's further legs,
// and the entry each names; anything else (an entry, a stop, an order placed by hand) is never
// one.
TEST(FurtherLegIds, OnlyThisProgramsLegsCountAndEachNamesItsEntry) {
  struct Case {
    const char* id;
    const char* entry;  // empty: not a further leg
  };
  const Case cases[] = {
      {"ht-1a2b-tp1", "ht-1a2b"}, {"ht1a2btp1", "ht1a2b"}, {"ht-1a2bw-tp2", "ht-1a2bw"},
      {"ht1a2bwtp12", "ht1a2bw"}, {"ht-1a2b", ""},         {"ht-1a2b-tp", ""},
      {"ht-1a2b-sl", ""},         {"hta-1a2b-tp1", ""},    {"ht-1a2bww-tp1", ""},
      {"ht-zz-tp1", ""},          {"mine-tp1", ""},        {"ht--tp1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const bool leg = *c.entry != '\0';
    EXPECT_EQ(is_further_leg_id(c.id), leg);
    if (leg) {
      EXPECT_EQ(further_leg_entry_id(c.id), c.entry);
    }
  }
}

TEST(ContractFurtherLegs, StepsEachLegAndCarriesWhatFallsBelowTheStepIntoTheNext) {
  struct Case {
    const char* what;
    std::vector<TpLegInput> legs;  // the first rides on the entry
    std::optional<double> contract_value;
    double step;
    std::vector<ContractLeg> sent;
  };
  const Case cases[] = {
      {"every leg a whole number of steps",
       {{100, 0.05}, {101, 0.02}, {102, 0.03}},
       std::nullopt,
       0.01,
       {{1, 101, 0.02}, {2, 102, 0.03}}},
      {"a leg below the step goes into the next",
       {{100, 0.05}, {101, 0.004}, {102, 0.016}},
       std::nullopt,
       0.01,
       {{2, 102, 0.02}}},
      {"the part below the step is carried",
       {{100, 0.05}, {101, 0.015}, {102, 0.015}},
       std::nullopt,
       0.01,
       {{1, 101, 0.01}, {2, 102, 0.02}}},
      {"a last leg that stays below the step with what it carries is not sent",
       {{100, 0.05}, {101, 0.025}, {102, 0.004}},
       std::nullopt,
       0.01,
       {{1, 101, 0.02}}},
      {"a last leg the carried part lifts to a step is sent",
       {{100, 0.05}, {101, 0.025}, {102, 0.006}},
       std::nullopt,
       0.01,
       {{1, 101, 0.02}, {2, 102, 0.01}}},
      {"contracts of 0.01 base units",
       {{100, 0.05}, {101, 0.015}, {102, 0.025}},
       0.01,
       1,
       {{1, 101, 1}, {2, 102, 3}}},
      {"a leg of no size carries nothing",
       {{100, 0.05}, {101, 0}, {102, 0.02}},
       std::nullopt,
       0.01,
       {{2, 102, 0.02}}},
      {"all below one step: nothing is sent",
       {{100, 0.05}, {101, 0.004}, {102, 0.004}},
       std::nullopt,
       0.01,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sent = contract_further_legs(c.legs, c.contract_value, c.step);
    ASSERT_EQ(sent.size(), c.sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].index, c.sent[i].index);
      EXPECT_DOUBLE_EQ(sent[i].price, c.sent[i].price);
      EXPECT_DOUBLE_EQ(sent[i].size, c.sent[i].size);
    }
  }
}

// An add at market on OKX, Bybit and Bitget keeps one set of further legs for the whole position:
// the earlier entry's legs are cancelled and the add's go out scaled to the position, a leg that
// steps down to nothing merged into the next. Read back from each stand-in's resting orders.
TEST_F(VenueEntryTest, AnAddKeepsOneSetOfFurtherLegsSizedToTheWholePosition) {
  struct Case {
    const char* venue;
    const char* symbol;
    const char* venue_symbol;
    const char* side;
    double qty;
    double mark;
    std::vector<TpLegInput> legs;
    std::vector<std::string> first;  // "<leg> <price> <qty>" after the first entry
    std::vector<std::string> added;  // the same after an add of as much again
  };
  const Case cases[] = {
      {"okx",
       "VEAUSDT",
       "VEA-USDT-SWAP",
       "BUY",
       0.05,
       100,
       {{104, 0.01}, {106, 0.004}, {108, 0.016}, {110, 0.02}},
       {"tp2 108 0.02", "tp3 110 0.02"},
       {"tp2 108 0.04", "tp3 110 0.04"}},
      {"bybit",
       "VEBUSDT",
       "VEBUSDT",
       "SELL",
       0.3,
       100,
       {{98, 0.1}, {97, 0.1}, {96, 0.1}},
       {"tp1 97 0.1", "tp2 96 0.1"},
       {"tp1 97 0.2", "tp2 96 0.2"}},
      {"bitget",
       "BTCUSDT",
       "SBTCSUSDT",
       "BUY",
       0.01,
       30000,
       {{31000, 0.004}, {32000, 0.003}, {33000, 0.003}},
       {"tp1 32000 0.003", "tp2 33000 0.003"},
       {"tp1 32000 0.006", "tp2 33000 0.006"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    testbed::Market& market = contract_market(c.venue);
    const std::string key = contract_key(c.venue);
    const auto entry = [&] {
      auto r = order(c.symbol, c.side, "MARKET", c.qty, std::nullopt);
      r.mark_price = c.mark;
      r.sl = c.side == std::string("BUY") ? c.mark * 0.9 : c.mark * 1.1;
      r.tps = c.legs;
      auto placed = place(r, c.venue);
      clock_.advance(2s);
      return placed;
    };
    const auto legs = [&] { return resting_legs(c.venue, c.venue_symbol); };
    auto first = entry();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(legs(), c.first);
    auto added = entry();
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_DOUBLE_EQ(std::abs(as_double(market.account(key)->positions.at(c.venue_symbol).amount)),
                     2 * c.qty);
    EXPECT_EQ(legs(), c.added);
    // Every leg resting is the add's own.
    for (const auto& o : open_orders(market, key, c.venue_symbol)) {
      if (o.reduce_only) {
        EXPECT_TRUE(o.client_id.starts_with(added->order_id)) << o.client_id;
      }
    }
    EXPECT_TRUE(app_.alerts().empty());
  }
}

TEST_F(VenueEntryTest, BybitLadderSendsTheEntryThenReduceOnlyLegsAndReportsARefusedLeg) {
  auto r = order("VEBUSDT", "SELL", "MARKET", 0.3, std::nullopt);
  r.sl = 104.07;
  r.tps = std::vector<TpLegInput>{{98, 0.1}, {97.05, 0.1}, {96, 0.1}};
  auto placed = place(r, "bybit");
  ASSERT_TRUE(placed.ok()) << placed.error();
  const std::string id =
      client_order_id("VEBUSDT", "Sell", "Market", std::nullopt, 104, 0.3, kStart);
  EXPECT_EQ(placed->order_id, id);
  EXPECT_EQ(placed->sl_status, "placed");
  auto rows = open_orders(testbed_.bybit().market(), kBybitKey, "VEBUSDT");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].client_id, id + "-tp1");
  EXPECT_EQ(rows[1].client_id, id + "-tp2");
  for (const auto& row : rows) {
    EXPECT_EQ(row.side, testbed::Side::buy);  // a SELL entry's legs are buys
    EXPECT_TRUE(row.reduce_only);
  }
  EXPECT_DOUBLE_EQ(as_double(rows[0].price), 97);
  EXPECT_TRUE(app_.alerts().empty());

  // A leg the venue refuses leaves the entry standing: a success, a line and one alert.
  venue_test::JsonPeer peer(runtime_.context(), "");
  peer.answer([](const venue_test::JsonPeer::Seen& s) {
    const bool refuse = s.body.find("-tp2") != std::string::npos;
    return net::ServerResponse{
        200,
        "application/json",
        {},
        refuse ? R"({"retCode":110017,"retMsg":"reduce-only rejected","result":{}})"
               : R"({"retCode":0,"retMsg":"OK","result":{"orderLinkId":"x"}})"};
  });
  trade_->venue_keys.with([&](auto& keys) { keys["bybit"].rest_base = peer.origin(); });
  auto refused = place(r, "bybit");
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->order_id, "x");  // the venue's own answer names the entry
  // The position read before the entry, the entry, the position read to size the further legs,
  // and the two legs.
  EXPECT_EQ(peer.seen().size(), 5u);
  const auto alerts = app_.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("1 take-profit order(s) were rejected by bybit"), std::string::npos);
  EXPECT_NE(alerts[0].find("bybit 110017: reduce-only rejected"), std::string::npos);
}

TEST_F(VenueEntryTest, BitgetDemoUsesTheDemoSymbolProductAndCoin) {
  venue_test::JsonPeer peer(runtime_.context(), R"({"code":"00000","msg":"success","data":{}})");
  trade_->venue_keys.with([&](auto& keys) { keys["bitget"].rest_base = peer.origin(); });
  auto r = order("BTCUSDT", "BUY", "MARKET", 0.0123, std::nullopt);
  r.mark_price = 30000;
  r.sl = 29000.06;
  auto placed = place(r, "bitget");
  ASSERT_TRUE(placed.ok()) << placed.error();
  // The entry, then the position's plans read to keep one stop.
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  const auto body = boost::json::parse(seen[0].body).as_object();
  EXPECT_EQ(body.at("symbol"), "SBTCSUSDT");
  EXPECT_EQ(body.at("productType"), "SUSDT-FUTURES");
  EXPECT_EQ(body.at("marginCoin"), "SUSDT");
  EXPECT_EQ(body.at("size"), "0.012");
  EXPECT_EQ(body.at("presetStopLossPrice"), "29000");
  EXPECT_EQ(body.at("side"), "buy");
  EXPECT_TRUE(seen[1].target.starts_with("/api/v2/mix/order/orders-plan-pending?symbol=SBTCSUSDT"))
      << seen[1].target;
}

// A hedge-mode account takes the entry with tradeSide "open" and the further legs as closes of
// the position it opened; a one-way account takes the legs as reduce-only orders. In both the
// entry carries its stop and first target, and the plans name the position in the account's mode.
TEST_F(VenueEntryTest, BitgetEntryCarriesItsProtectionInEitherPositionMode) {
  auto keys = venue_credentials(*trade_, "bitget");
  ASSERT_TRUE(keys.ok()) << keys.error();
  auto& market = testbed_.bitget().market();
  const auto signed_call = [&](const char* method, const char* path, std::string query,
                               std::string body) {
    auto reply =
        run(bitget_request(venue(), *keys, method, path, std::move(query), std::move(body)));
    return reply ? std::move(*reply) : Result<boost::json::value>(fail("no answer in time"));
  };
  for (const char* mode : {"one_way_mode", "hedge_mode"}) {
    SCOPED_TRACE(mode);
    auto set =
        signed_call("POST", "/api/v2/mix/account/set-position-mode", "",
                    fmt::format(R"({{"posMode":"{}","productType":"SUSDT-FUTURES"}})", mode));
    ASSERT_TRUE(set.ok()) << set.error();
    auto r = order("BTCUSDT", "SELL", "MARKET", 0.03, std::nullopt);
    r.mark_price = 30000;
    r.sl = 31000;
    r.tps = std::vector<TpLegInput>{{29000, 0.01}, {28000, 0.01}, {27000, 0.01}};
    auto placed = place(r, "bitget");
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->sl_status, "placed");
    EXPECT_DOUBLE_EQ(as_double(market.account(kBitgetKey)->positions.at("SBTCSUSDT").amount),
                     -0.03);
    const auto legs = open_orders(market, kBitgetKey, "SBTCSUSDT");
    ASSERT_EQ(legs.size(), 2u);
    for (const auto& leg : legs) {
      EXPECT_EQ(leg.side, testbed::Side::buy);
      EXPECT_TRUE(leg.reduce_only);
      EXPECT_DOUBLE_EQ(as_double(leg.qty), 0.01);
    }
    EXPECT_EQ(legs[0].client_id, placed->order_id + "-tp1");
    EXPECT_TRUE(app_.alerts().empty());
    auto plans = signed_call("GET", "/api/v2/mix/order/orders-plan-pending",
                             "symbol=SBTCSUSDT&productType=SUSDT-FUTURES&planType=profit_loss", "");
    ASSERT_TRUE(plans.ok()) << plans.error();
    // The plans name the short "sell" in one-way mode and "short" in hedge mode. The stand-in
    // keeps the plans of the position closed before listed: only this position's are read.
    const std::string hold_side = mode == std::string("hedge_mode") ? "short" : "sell";
    std::vector<std::string> protection;
    for (const auto& p : plans->at("data").at("entrustedList").as_array()) {
      if (p.at("holdSide").as_string() != hold_side) continue;
      protection.push_back(
          fmt::format("{} {}", p.at("planType").as_string(), p.at("triggerPrice").as_string()));
    }
    std::sort(protection.begin(), protection.end());
    EXPECT_EQ(protection, (std::vector<std::string>{"pos_loss 31000", "pos_profit 29000"}));

    auto flat = run(bitget_flatten(venue(), *keys, "BTCUSDT"));
    ASSERT_TRUE(flat && flat->ok());
    clock_.advance(2s);
  }
}

// Each Bitget entry's preset stop and target become plans of the position: after an add the
// position keeps one pos_loss at the newest stop and one pos_profit (the earlier one when the add
// named none), on a long and on a short.
TEST_F(VenueEntryTest, BitgetAddKeepsOnePositionStopAtTheNewestPriceAndOneTarget) {
  struct Case {
    const char* side;
    double sl, tp, add_sl;
    std::optional<double> add_tp;
    const char* hold_side;
    std::vector<std::string> protection;
  };
  const Case cases[] = {
      {"BUY", 29000, 31000, 29500, std::nullopt, "buy", {"pos_loss 29500", "pos_profit 31000"}},
      {"SELL", 31000, 29000, 30500, 28000, "sell", {"pos_loss 30500", "pos_profit 28000"}},
  };
  auto keys = venue_credentials(*trade_, "bitget");
  ASSERT_TRUE(keys.ok()) << keys.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    auto first = order("BTCUSDT", c.side, "MARKET", 0.01, std::nullopt);
    first.mark_price = 30000;
    first.sl = c.sl;
    first.tp = c.tp;
    ASSERT_TRUE(place(first, "bitget").ok());
    clock_.advance(2s);
    auto add = order("BTCUSDT", c.side, "MARKET", 0.01, std::nullopt);
    add.mark_price = 30000;
    add.sl = c.add_sl;
    add.tp = c.add_tp;
    auto placed = place(add, "bitget");
    ASSERT_TRUE(placed.ok()) << placed.error();
    auto& market = testbed_.bitget().market();
    EXPECT_DOUBLE_EQ(
        std::abs(as_double(market.account(kBitgetKey)->positions.at("SBTCSUSDT").amount)), 0.02);
    auto plans =
        run(bitget_request(venue(), *keys, "GET", "/api/v2/mix/order/orders-plan-pending",
                           "symbol=SBTCSUSDT&productType=SUSDT-FUTURES&planType=profit_loss", ""));
    ASSERT_TRUE(plans && plans->ok());
    // The plans of the position closed before stay listed at the stand-in: this side's are read.
    std::vector<std::string> protection;
    for (const auto& p : (*plans)->at("data").at("entrustedList").as_array()) {
      if (p.at("holdSide").as_string() != c.hold_side) continue;
      protection.push_back(
          fmt::format("{} {}", p.at("planType").as_string(), p.at("triggerPrice").as_string()));
    }
    std::sort(protection.begin(), protection.end());
    EXPECT_EQ(protection, c.protection);

    auto flat = run(bitget_flatten(venue(), *keys, "BTCUSDT"));
    ASSERT_TRUE(flat && flat->ok());
    clock_.advance(2s);
  }
}

// An add whose legs go out before the position shows it (a limit that fills later, or a market
// add whose position read still shows the position as it was) leaves two sets of further legs on
// OKX, Bybit and Bitget. The poll that sees the add filled keeps one: the add's, sized to the
// whole position, under the add's id and "w"; the next poll finds nothing to do, and the trader's
// own reduce-only order rests untouched throughout. Read back from each stand-in's resting orders.
TEST_F(VenueEntryTest, APollKeepsOneSetOfFurtherLegsOnceAnAddHasFilled) {
  auto okx_keys = venue_credentials(*trade_, "okx");
  auto bybit_keys = venue_credentials(*trade_, "bybit");
  auto bitget_keys = venue_credentials(*trade_, "bitget");
  ASSERT_TRUE(okx_keys.ok() && bybit_keys.ok() && bitget_keys.ok());
  struct Case {
    const char* venue;
    const char* symbol;
    const char* venue_symbol;
    double qty, mark;  // the add's quantity; the first entry is twice as large
    double limit;      // a limit add rests at this price and fills when the mark reaches it
    std::vector<TpLegInput> first_legs, add_legs;
    std::vector<std::string> first;   // "<leg> <price> <qty>" of the first entry alone
    std::vector<std::string> before;  // the same once the add at market has filled
    std::vector<std::string> after;   // the same after the poll
  };
  const Case cases[] = {
      {"okx",
       "VEAUSDT",
       "VEA-USDT-SWAP",
       0.05,
       100,
       99,
       {{104, 0.01}, {106, 0.004}, {108, 0.016}, {110, 0.02}},
       {{103, 0.01}, {105, 0.01}, {107, 0.01}, {109, 0.02}},
       {"tp2 108 0.02", "tp3 110 0.02"},
       {"tp1 105 0.01", "tp2 107 0.01", "tp2 108 0.02", "tp3 109 0.02", "tp3 110 0.02"},
       {"tp1 105 0.03", "tp2 107 0.03", "tp3 109 0.06"}},
      {"bybit",
       "VEBUSDT",
       "VEBUSDT",
       0.3,
       100,
       99,
       {{104, 0.1}, {106, 0.1}, {108, 0.1}},
       {{103, 0.1}, {105, 0.1}, {107, 0.1}},
       {"tp1 106 0.1", "tp2 108 0.1"},
       {"tp1 105 0.1", "tp1 106 0.1", "tp2 107 0.1", "tp2 108 0.1"},
       {"tp1 105 0.3", "tp2 107 0.3"}},
      {"bitget",
       "BTCUSDT",
       "SBTCSUSDT",
       0.01,
       30000,
       29900,
       {{31000, 0.004}, {32000, 0.003}, {33000, 0.003}},
       {{30500, 0.004}, {31500, 0.003}, {32500, 0.003}},
       {"tp1 32000 0.003", "tp2 33000 0.003"},
       {"tp1 31500 0.003", "tp1 32000 0.003", "tp2 32500 0.003", "tp2 33000 0.003"},
       {"tp1 31500 0.009", "tp2 32500 0.009"}},
  };
  // Each venue with a limit add, then with a market add.
  for (std::size_t i = 0; i < 2 * std::size(cases); ++i) {
    const Case& c = cases[i / 2];
    const bool at_market = i % 2 == 1;
    SCOPED_TRACE(fmt::format("{} {}", c.venue, at_market ? "market add" : "limit add"));
    const std::string venue_name = c.venue;
    testbed::Market& market = contract_market(c.venue);
    const std::string key = contract_key(c.venue);
    market.set_mark(c.venue_symbol, dec(fmt::format("{}", c.mark).c_str()));
    const auto entry = [&](double qty, const std::vector<TpLegInput>& legs,
                           std::optional<double> limit) {
      auto r = order(c.symbol, "BUY", limit ? "LIMIT" : "MARKET", qty, limit);
      r.mark_price = c.mark;
      r.sl = c.mark * 0.9;
      r.tps = legs;
      auto placed = place(r, c.venue);
      clock_.advance(2s);
      return placed;
    };
    const auto legs = [&] { return resting_legs(c.venue, c.venue_symbol); };
    const auto ids = [&] {
      std::vector<std::string> out;
      for (const auto& o : open_orders(market, key, c.venue_symbol)) out.push_back(o.client_id);
      std::sort(out.begin(), out.end());
      return out;
    };
    const auto held = [&] {
      const auto account = market.account(key);
      const auto it = account->positions.find(c.venue_symbol);
      return it == account->positions.end() ? 0.0 : as_double(it->second.amount);
    };

    auto first = entry(2 * c.qty, c.first_legs, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error();
    // The trader's own reduce-only limit, placed at the venue by hand.
    testbed::NewOrder mine;
    mine.account = key;
    mine.symbol = c.venue_symbol;
    mine.side = testbed::Side::sell;
    mine.type = testbed::OrderType::limit;
    mine.qty = dec(fmt::format("{}", c.qty / 5).c_str());
    mine.price = dec(fmt::format("{}", c.mark * 1.2).c_str());
    mine.time_in_force = "GTC";
    mine.reduce_only = true;
    mine.client_id = "mine1";
    ASSERT_TRUE(market.place(mine).ok());

    std::string add_id;
    if (at_market) {
      // The position read after the add answers the position as it was before it.
      Result<bj::value> was = fail("");
      testbed::Fault stale;
      stale.method = "GET";
      if (venue_name == "okx") {
        stale.scope = testbed::okx::kScope;
        stale.path = "/api/v5/account/positions";
        auto read =
            run(okx_request(venue(), *okx_keys, "GET",
                            "/api/v5/account/positions?instType=SWAP&instId=VEA-USDT-SWAP", ""));
        ASSERT_TRUE(read);
        was = std::move(*read);
      } else if (venue_name == "bybit") {
        stale.scope = testbed::bybit::kScope;
        stale.path = "/v5/position/list";
        auto read = run(
            bybit_get(venue(), *bybit_keys, "/v5/position/list", "category=linear&symbol=VEBUSDT"));
        ASSERT_TRUE(read);
        was = std::move(*read);
      } else {
        stale.scope = testbed::bitget::kScope;
        stale.path = "/api/v2/mix/position/single-position";
        auto read =
            run(bitget_request(venue(), *bitget_keys, "GET", stale.path,
                               "symbol=SBTCSUSDT&productType=SUSDT-FUTURES&marginCoin=SUSDT", ""));
        ASSERT_TRUE(read);
        was = std::move(*read);
      }
      ASSERT_TRUE(was.ok()) << was.error();
      stale.action = testbed::Fault::Action::respond;
      stale.status = 200;
      stale.body = bj::serialize(*was);
      stale.after = 1;  // the read before the add answers as the venue does
      testbed_.faults().add(std::move(stale));
      auto add = entry(c.qty, c.add_legs, std::nullopt);
      ASSERT_TRUE(add.ok()) << add.error();
      add_id = add->order_id;
      testbed_.faults().clear();
    } else {
      auto add = entry(c.qty, c.add_legs, c.limit);
      ASSERT_TRUE(add.ok()) << add.error();
      add_id = add->order_id;
      market.set_mark(c.venue_symbol, dec(fmt::format("{}", c.limit).c_str()));  // it fills
    }
    // The fill moves the position at once. Only regular orders are read here: the add's attached
    // stop, which the stand-in lists a moment after the fill, is a conditional order.
    ASSERT_TRUE(testbed::wait_for([&] { return std::abs(held() - 3 * c.qty) < 1e-9; }));
    // A limit add's legs wait for the poll that finds it filled.
    EXPECT_EQ(legs(), at_market ? c.before : c.first);

    auto polled = run(venue_position(app_, *trade_, c.symbol, c.venue));
    ASSERT_TRUE(polled && polled->ok());
    EXPECT_EQ(legs(), c.after);
    // One set, the add's, sized to the whole position; the trader's order as it was.
    const auto resting = open_orders(market, key, c.venue_symbol);
    std::string set_id;
    for (const auto& o : resting) {
      if (o.client_id == "mine1") {
        EXPECT_DOUBLE_EQ(as_double(o.qty), c.qty / 5);
        continue;
      }
      if (!o.reduce_only) continue;
      const auto id = further_leg_entry_id(o.client_id);
      if (set_id.empty()) set_id = id;
      EXPECT_EQ(id, set_id);
    }
    EXPECT_EQ(set_id, add_id + "w");
    // What the poll answers is what now rests (beside the position's own stop and target, which
    // Bybit lists without a link id).
    std::vector<std::string> answered;
    for (const auto& o : (*polled)->orders) {
      if (is_further_leg_id(o.order_id) || o.order_id == "mine1") answered.push_back(o.order_id);
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, ids());

    const auto settled = ids();
    auto again = run(venue_position(app_, *trade_, c.symbol, c.venue));
    ASSERT_TRUE(again && again->ok());
    EXPECT_EQ(ids(), settled);
    EXPECT_TRUE(app_.alerts().empty());

    // Flat again for the next case.
    ASSERT_TRUE(market.cancel_all(key, c.venue_symbol).size() > 0);
    testbed::NewOrder close;
    close.account = key;
    close.symbol = c.venue_symbol;
    close.side = testbed::Side::sell;
    close.type = testbed::OrderType::market;
    close.qty = market.account(key)->positions.at(c.venue_symbol).amount;
    close.reduce_only = true;
    ASSERT_TRUE(market.place(close).ok());
    ASSERT_TRUE(testbed::wait_for([&] { return std::abs(held()) < 1e-9; }));
    market.cancel_all(key, c.venue_symbol);
  }
}

// The venues refuse a reduce-only order while there is no position to reduce: a resting limit
// entry's further legs wait with the terminal, on disk, and go out at the first poll that finds
// the entry filled. An entry cancelled unfilled takes its waiting legs with it.
TEST_F(VenueEntryTest, ALimitEntrysFurtherLegsWaitForItsFillAndGoOutAtTheNextPoll) {
  struct Case {
    const char* venue;
    const char* symbol;
    const char* venue_symbol;
    double qty, mark, limit;
    std::vector<TpLegInput> legs;
    std::vector<std::string> resting;  // "<leg> <price> <qty>" once the poll after the fill ran
  };
  const Case cases[] = {
      {"okx",
       "VEAUSDT",
       "VEA-USDT-SWAP",
       0.1,
       100,
       99,
       {{104, 0.01}, {106, 0.004}, {108, 0.016}, {110, 0.02}},
       {"tp2 108 0.02", "tp3 110 0.02"}},
      {"bybit",
       "VEBUSDT",
       "VEBUSDT",
       0.6,
       100,
       99,
       {{104, 0.1}, {106, 0.1}, {108, 0.1}},
       {"tp1 106 0.1", "tp2 108 0.1"}},
      {"bitget",
       "BTCUSDT",
       "SBTCSUSDT",
       0.02,
       30000,
       29900,
       {{31000, 0.004}, {32000, 0.003}, {33000, 0.003}},
       {"tp1 32000 0.003", "tp2 33000 0.003"}},
  };
  const auto stored = [&] {
    auto read = parse_waiting_legs(ht::test_support::read_text(dir_.path() / "waiting_legs.json"));
    std::vector<std::string> ids;
    if (!read) {
      ADD_FAILURE() << read.error();
      return ids;
    }
    for (const auto& [id, w] : *read) ids.push_back(id);
    return ids;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.venue);
    testbed::Market& market = contract_market(c.venue);
    const std::string key = contract_key(c.venue);
    market.set_mark(c.venue_symbol, dec(fmt::format("{}", c.mark).c_str()));
    const auto limit_buy = [&](double price) {
      auto r = order(c.symbol, "BUY", "LIMIT", c.qty, price);
      r.mark_price = c.mark;
      r.sl = price * 0.95;
      r.tps = c.legs;
      auto placed = place(r, c.venue);
      clock_.advance(2s);
      return placed;
    };
    const auto poll = [&] {
      auto polled = run(venue_position(app_, *trade_, c.symbol, c.venue));
      ASSERT_TRUE(polled && polled->ok());
    };

    auto entry = limit_buy(c.limit);
    ASSERT_TRUE(entry.ok()) << entry.error();
    auto cancelled = limit_buy(c.limit * 0.9);
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    // Nothing was sent to be refused, and both entries' legs are on disk.
    EXPECT_TRUE(resting_legs(c.venue, c.venue_symbol).empty());
    EXPECT_TRUE(app_.alerts().empty());
    EXPECT_EQ(stored().size(), 2u);
    poll();
    EXPECT_TRUE(resting_legs(c.venue, c.venue_symbol).empty());
    EXPECT_EQ(stored().size(), 2u);

    // The first entry fills, the second is cancelled by hand at the venue.
    market.set_mark(c.venue_symbol, dec(fmt::format("{}", c.limit).c_str()));
    ASSERT_TRUE(testbed::wait_for([&] {
      const auto account = market.account(key);
      const auto it = account->positions.find(c.venue_symbol);
      return it != account->positions.end() &&
             std::abs(as_double(it->second.amount) - c.qty) < 1e-9;
    }));
    ASSERT_TRUE(market.cancel(key, c.venue_symbol, {0, cancelled->order_id}).ok());
    poll();
    EXPECT_EQ(resting_legs(c.venue, c.venue_symbol), c.resting);
    for (const auto& o : open_orders(market, key, c.venue_symbol)) {
      if (o.reduce_only) {
        EXPECT_EQ(further_leg_entry_id(o.client_id), entry->order_id);
      }
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(app_.alerts().empty());
    poll();
    EXPECT_EQ(resting_legs(c.venue, c.venue_symbol), c.resting);
  }
}

TEST(WaitingLegsFile, RoundTripsAndRefusesWhatIsIncomplete) {
  WaitingLegsMap waiting;
  waiting["ht-1"] = {"okx", "VEAUSDT", true, 0.1, {{104, 0.01}, {106, 0.004}}, 0};
  waiting["ht-2"] = {"bitget", "BTCUSDT", false, 0.02, {}, 0};
  auto back = parse_waiting_legs(waiting_legs_text(waiting));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(*back == waiting);
  const char* full = R"("venue":"okx","symbol":"X","buy":true,"entry_qty":1)";
  for (const std::string& bad : {fmt::format(R"({{"a":{{{}}}}})", full),
                                 fmt::format(R"({{"a":{{{},"legs":[{{"price":1}}]}}}})", full),
                                 fmt::format(R"({{"a":{{{},"legs":[],"buy":false}}}})", full),
                                 fmt::format(R"({{"a":{{{},"legs":[]}}}} x)", full)}) {
    EXPECT_FALSE(parse_waiting_legs(bad).ok()) << bad;
  }
}

// Two panels poll one position at once. The poll that finds another keeping the position's legs
// to one set passes it over, so the set is sent once and no leg is refused as a duplicate.
TEST_F(VenueEntryTest, APollPassesOverLegsAnotherPollIsKeeping) {
  testbed::Market& market = testbed_.bybit().market();
  market.set_mark("VEBUSDT", dec("100"));
  const auto entry = [&](double qty, std::vector<TpLegInput> legs, std::optional<double> limit) {
    auto r = order("VEBUSDT", "BUY", limit ? "LIMIT" : "MARKET", qty, limit);
    r.sl = 90;
    r.tps = std::move(legs);
    auto placed = place(r, "bybit");
    clock_.advance(2s);
    return placed;
  };
  ASSERT_TRUE(entry(0.6, {{104, 0.1}, {106, 0.1}, {108, 0.1}}, std::nullopt).ok());
  ASSERT_TRUE(entry(0.3, {{103, 0.1}, {105, 0.1}, {107, 0.1}}, 99).ok());
  market.set_mark("VEBUSDT", dec("99"));  // the add fills
  ASSERT_TRUE(testbed::wait_for([&] {
    return std::abs(as_double(market.account(kBybitKey)->positions.at("VEBUSDT").amount) - 0.9) <
           1e-9;
  }));
  // The add's legs go out with the first poll, which is held at its first cancel.
  ASSERT_EQ(resting_legs("bybit", "VEBUSDT"),
            (std::vector<std::string>{"tp1 106 0.1", "tp2 108 0.1"}));
  const std::vector<std::string> two_sets{"tp1 105 0.1", "tp1 106 0.1", "tp2 107 0.1",
                                          "tp2 108 0.1"};

  testbed::Fault held;
  held.scope = testbed::bybit::kScope;
  held.method = "POST";
  held.path = "/v5/order/cancel";
  held.action = testbed::Fault::Action::hold;
  testbed_.faults().add(std::move(held));
  auto keeping = std::async(std::launch::async,
                            [&] { return run(venue_position(app_, *trade_, "VEBUSDT", "bybit")); });
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.faults().held() > 0; }));
  auto passing = run(venue_position(app_, *trade_, "VEBUSDT", "bybit"));
  ASSERT_TRUE(passing && passing->ok());
  EXPECT_EQ(resting_legs("bybit", "VEBUSDT"), two_sets);
  EXPECT_EQ(testbed_.faults().release(), 1);
  auto kept = keeping.get();
  ASSERT_TRUE(kept && kept->ok());
  EXPECT_EQ(resting_legs("bybit", "VEBUSDT"),
            (std::vector<std::string>{"tp1 105 0.3", "tp2 107 0.3"}));
  EXPECT_TRUE(app_.alerts().empty());
}

// An add at market and a poll that ran side by side can each leave a set sized to the whole
// position ("w"). The next poll keeps the newer as it rests and cancels the other.
TEST_F(VenueEntryTest, APollKeepsTheNewerOfTwoWholePositionSets) {
  struct Case {
    const char* venue;
    const char* symbol;
    const char* venue_symbol;
    double qty, mark, leg;
    const char *older, *newer;  // the two sets' ids, in the venue's form, without "tp<n>"
  };
  const Case cases[] = {
      {"okx", "VEAUSDT", "VEA-USDT-SWAP", 0.05, 100, 0.02, "ht1aw", "ht2bw"},
      {"bybit", "VEBUSDT", "VEBUSDT", 0.3, 100, 0.1, "ht-1aw-", "ht-2bw-"},
      {"bitget", "BTCUSDT", "SBTCSUSDT", 0.01, 30000, 0.003, "ht-1aw-", "ht-2bw-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    testbed::Market& market = contract_market(c.venue);
    const std::string key = contract_key(c.venue);
    auto r = order(c.symbol, "BUY", "MARKET", c.qty, std::nullopt);
    r.mark_price = c.mark;
    r.sl = c.mark * 0.9;
    r.tp = c.mark * 1.1;
    ASSERT_TRUE(place(r, c.venue).ok());
    const auto rest_set = [&](const std::string& id, double first_price) {
      for (int n = 1; n <= 2; ++n) {
        testbed::NewOrder leg;
        leg.account = key;
        leg.symbol = c.venue_symbol;
        leg.side = testbed::Side::sell;
        leg.type = testbed::OrderType::limit;
        leg.qty = dec(fmt::format("{}", c.leg).c_str());
        leg.price = dec(fmt::format("{}", first_price + c.mark / 100 * n).c_str());
        leg.reduce_only = true;
        leg.client_id = fmt::format("{}tp{}", id, n);
        ASSERT_TRUE(market.place(leg).ok());
      }
    };
    rest_set(c.older, c.mark);
    clock_.advance(1s);
    rest_set(c.newer, c.mark * 1.05);
    auto polled = run(venue_position(app_, *trade_, c.symbol, c.venue));
    ASSERT_TRUE(polled && polled->ok());
    std::vector<std::string> resting;
    for (const auto& o : open_orders(market, key, c.venue_symbol)) resting.push_back(o.client_id);
    std::sort(resting.begin(), resting.end());
    EXPECT_EQ(resting, (std::vector<std::string>{fmt::format("{}tp1", c.newer),
                                                 fmt::format("{}tp2", c.newer)}));
    EXPECT_TRUE(app_.alerts().empty());
  }
}

// A resting entry that adds to a position brings its own stop when it fills, beside the
// position's: the next poll leaves the position one stop, the add's (the newest), and the target it
// had, on OKX and on Bitget.
TEST_F(VenueEntryTest, AFilledLimitAddLeavesOneStopAndOneTargetAtTheNextPoll) {
  auto okx_keys = venue_credentials(*trade_, "okx");
  auto bitget_keys = venue_credentials(*trade_, "bitget");
  ASSERT_TRUE(okx_keys.ok() && bitget_keys.ok());
  // The position's protection at the venue: "sl <price>" and "tp <price>", sorted.
  const auto okx_protection = [&] {
    std::vector<std::string> out;
    auto algos = run(okx_request(venue(), *okx_keys, "GET",
                                 "/api/v5/trade/orders-algo-pending?instType=SWAP&instId=VEA-USDT-"
                                 "SWAP&ordType=conditional,oco",
                                 ""));
    if (!algos || !algos->ok()) return out;
    for (const auto& a : (*algos)->at("data").as_array()) {
      for (const char* kind : {"sl", "tp"}) {
        const auto& px = a.at(fmt::format("{}TriggerPx", kind)).as_string();
        if (!px.empty()) out.push_back(fmt::format("{} {}", kind, std::string_view(px)));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto bitget_protection = [&] {
    std::vector<std::string> out;
    auto plans =
        run(bitget_request(venue(), *bitget_keys, "GET", "/api/v2/mix/order/orders-plan-pending",
                           "symbol=SBTCSUSDT&productType=SUSDT-FUTURES&planType=profit_loss", ""));
    if (!plans || !plans->ok()) return out;
    for (const auto& p : (*plans)->at("data").at("entrustedList").as_array()) {
      const bool stop = p.at("planType").as_string() == "pos_loss";
      out.push_back(fmt::format("{} {}", stop ? "sl" : "tp",
                                std::string_view(p.at("triggerPrice").as_string())));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* venue;
    const char* symbol;
    const char* venue_symbol;
    testbed::Market& market;
    const char* key;
    double mark, sl, tp, limit, add_sl;
    std::function<std::vector<std::string>()> protection;
    std::vector<std::string> before, after;
  };
  const Case cases[] = {
      {"okx",
       "VEAUSDT",
       "VEA-USDT-SWAP",
       testbed_.okx().market(),
       kOkxKey,
       100,
       95,
       110,
       99,
       96,
       okx_protection,
       {"sl 95", "sl 96", "tp 110"},
       {"sl 96", "tp 110"}},
      {"bitget",
       "BTCUSDT",
       "SBTCSUSDT",
       testbed_.bitget().market(),
       kBitgetKey,
       30000,
       29000,
       31000,
       29900,
       29500,
       bitget_protection,
       {"sl 29000", "sl 29500", "tp 31000"},
       {"sl 29500", "tp 31000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    auto first =
        order(c.symbol, "BUY", "MARKET", c.venue == std::string("okx") ? 0.05 : 0.01, std::nullopt);
    first.mark_price = c.mark;
    first.sl = c.sl;
    first.tp = c.tp;
    ASSERT_TRUE(place(first, c.venue).ok());
    // A poll of the position as it is: nothing to merge.
    ASSERT_TRUE(run(venue_position(app_, *trade_, c.symbol, c.venue)));
    clock_.advance(2s);
    auto add =
        order(c.symbol, "BUY", "LIMIT", c.venue == std::string("okx") ? 0.05 : 0.01, c.limit);
    add.sl = c.add_sl;
    ASSERT_TRUE(place(add, c.venue).ok());
    clock_.advance(2s);
    c.market.set_mark(c.venue_symbol, dec(fmt::format("{}", c.limit).c_str()));  // the add fills
    // The fill moves the position at once; the stand-in puts the add's own stop on just after,
    // on its runtime, as the venue does once an entry with an attached stop has filled. Read
    // before the stop is listed, the protection would lack it.
    const double whole = c.venue == std::string("okx") ? 0.1 : 0.02;
    const std::string add_stop = fmt::format("sl {}", c.add_sl);
    ASSERT_TRUE(testbed::wait_for([&] {
      const auto listed = c.protection();
      return std::abs(as_double(c.market.account(c.key)->positions.at(c.venue_symbol).amount) -
                      whole) < 1e-9 &&
             std::find(listed.begin(), listed.end(), add_stop) != listed.end();
    }));
    EXPECT_EQ(c.protection(), c.before);
    auto polled = run(venue_position(app_, *trade_, c.symbol, c.venue));
    ASSERT_TRUE(polled && polled->ok());
    EXPECT_EQ(c.protection(), c.after);
  }
}

TEST_F(VenueEntryTest, RefusesWhatCannotBeSentSafely) {
  struct Case {
    const char* venue;
    const char* type;
    std::optional<double> mark;
    const char* error;
    std::size_t counted;  // entries the gate records
  };
  trade_->venue_keys.with([](auto& keys) { keys["bitget"].passphrase.clear(); });
  const Case cases[] = {
      {"okx", "MARKET", std::nullopt,
       "cannot estimate the order notional without a price (mark_price not passed for MARKET)", 0},
      {"bybit", "STOP_MARKET", 100,
       "a STOP_MARKET entry cannot be placed on bybit: only MARKET and LIMIT entries are "
       "supported there",
       0},
      {"bitget", "MARKET", 30000, "bitget: a passphrase is required (set it together with the key)",
       1},
  };
  std::size_t counted = 0;
  for (const auto& c : cases) {
    auto r = order(c.venue == std::string("bybit") ? "VEBUSDT" : "BTCUSDT", "BUY", c.type, 0.01,
                   std::nullopt);
    r.mark_price = c.mark;
    auto got = place(r, c.venue);
    ASSERT_FALSE(got.ok()) << c.venue;
    EXPECT_EQ(got.error(), c.error);
    counted += c.counted;
    EXPECT_EQ(orders_counted(), counted) << c.venue;
  }
  trade_->venue_keys.with([](auto& keys) { keys.erase("okx"); });
  auto r = order("VEAUSDT", "BUY", "MARKET", 0.05, std::nullopt);
  EXPECT_EQ(place(r, "okx").error(), "okx keys are not set");
}

TEST(SpotFills, NetOfBaseCommissionAndAveragedOverTheFills) {
  const auto reply = boost::json::parse(R"({"status":"FILLED","fills":[
      {"price":"100","qty":"0.5","commission":"0.001","commissionAsset":"BTC"},
      {"price":"102","qty":"0.5","commission":"0.001","commissionAsset":"BTC"},
      {"price":"101","qty":"0","commission":"0.3","commissionAsset":"BNB"}]})");
  const auto fills = spot_fills_summary(reply, "BTCUSDT");
  EXPECT_DOUBLE_EQ(fills.net_qty, 0.998);
  EXPECT_DOUBLE_EQ(fills.avg_price, 101);
  const auto none = spot_fills_summary(boost::json::parse(R"({"status":"FILLED"})"), "BTCUSDT");
  EXPECT_EQ(none.net_qty, 0);
  EXPECT_EQ(none.avg_price, 0);
  EXPECT_EQ(spot_base_asset("USDT"), "USDT");
}

TEST_F(VenueEntryTest, SpotLadderBracketsEachLegAndTheRestWithTheStopLimitOnTheTick) {
  auto r = order("VESUSDT", "BUY", "MARKET", 1001, std::nullopt);
  r.mark_price = 0.13;
  r.sl = 0.1234;
  r.tps = std::vector<TpLegInput>{{0.15, 400}, {0.16, 400}};
  auto placed = place(r, "binance-spot");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "placed");
  EXPECT_GT(placed->avg_price, 0);
  const std::string id = placed->order_id;
  auto rows = spot().open_orders(kKey, "VESUSDT");
  std::map<std::string, testbed::Order> by_id;
  for (const auto& o : rows) by_id[o.client_id] = o;
  // The stand-in charges its commission in the coin: 1001 less 0.1% is 999.999, so the rest is
  // 199.9 on the lot step.
  ASSERT_EQ(by_id.size(), 5u);
  EXPECT_DOUBLE_EQ(as_double(by_id.at(id + "-0-tp").qty), 400);
  EXPECT_DOUBLE_EQ(as_double(by_id.at(id + "-1-tp").price), 0.16);
  EXPECT_DOUBLE_EQ(as_double(by_id.at(id + "-1-sl").qty), 400);
  EXPECT_DOUBLE_EQ(as_double(by_id.at(id + "-r-sl").qty), 199.9);
  EXPECT_DOUBLE_EQ(as_double(by_id.at(id + "-r-sl").stop_price), 0.1234);
  EXPECT_DOUBLE_EQ(as_double(by_id.at(id + "-r-sl").price), 0.1227);

  // A SELL with protection is no short.
  auto sell = order("VESUSDT", "SELL", "MARKET", 1, 0.13);
  sell.sl = 0.14;
  EXPECT_EQ(place(sell, "binance-spot").error(),
            "spot has no shorts: SL/TP protect a BUY \u2014 a SELL just sells coins you hold");
}

TEST_F(VenueEntryTest, SpotSellsBackWhenTheBracketIsRefusedAndRaisesTheAlert) {
  spot_script("POST", "/api/v3/orderList/oco", 400,
              R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})");
  auto r = order("VESUSDT", "BUY", "MARKET", 1001, std::nullopt);
  r.mark_price = 0.13;
  r.sl = 0.12;
  r.tp = 0.15;
  auto placed = place(r, "binance-spot");
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error(),
            "the stop could not be placed (binance 400 Bad Request: Account has insufficient "
            "balance for requested action. (code=Some(-2010))) \u2014 the coins were sold back");
  const auto account = spot().account(kKey);
  // 999.999 bought net of the commission, 999.9 sold back on the lot step.
  EXPECT_NEAR(as_double(account->balances.at("VES").free), 0.099, 1e-9);
  bool undone = false;
  for (const auto& t : account->trades) undone |= t.side == testbed::Side::sell;
  EXPECT_TRUE(undone);
  ASSERT_EQ(app_.alerts().size(), 1u);
  EXPECT_NE(app_.alerts()[0].find("sold back"), std::string::npos);
}

TEST_F(VenueEntryTest, SpotRestingBuyIsArmedByTheFollowUpOnceFilled) {
  auto r = order("VESUSDT", "BUY", "LIMIT", 1001, 0.1201);
  r.sl = 0.11;
  r.tp = 0.15;
  auto placed = place(r, "binance-spot");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "pending_fill");
  EXPECT_EQ(placed->avg_price, 0);
  const std::string id = placed->order_id;
  spot().set_mark("VESUSDT", dec("0.12"));  // the limit fills
  ASSERT_TRUE(poll_until([&] { return spot_exits_rest(id); }, 3s))
      << ::testing::PrintToString(app_.alerts());
  for (const auto& o : spot().open_orders(kKey, "VESUSDT")) {
    EXPECT_DOUBLE_EQ(as_double(o.qty), 999.9);  // 999.999 held, floored to the lot
  }
  EXPECT_TRUE(app_.alerts().empty()) << ::testing::PrintToString(app_.alerts());
}

// The exits reach the exchange only after its receive window (a loaded machine or network), and
// Binance refuses them with -1021: the follow-up reads the exchange's time and sends them once
// more instead of leaving the coins bare.
TEST_F(VenueEntryTest, SpotExitsRefusedAsTooOldAreSentOnceMoreAndRest) {
  auto r = order("VESUSDT", "BUY", "LIMIT", 1001, 0.1201);
  r.sl = 0.11;
  r.tp = 0.15;
  testbed::Fault late;
  late.scope = testbed::binance::kSpotScope;
  late.method = "POST";
  late.path = "/api/v3/orderList/oco";
  late.action = testbed::Fault::Action::hold;  // checked and answered only when released
  testbed_.faults().add(late);
  auto placed = place(r, "binance-spot");
  ASSERT_TRUE(placed.ok()) << placed.error();
  spot().set_mark("VESUSDT", dec("0.12"));  // the limit fills
  const auto held = [&] {
    return testbed_.faults().held(testbed::binance::kSpotScope, "/api/v3/orderList/oco") == 1;
  };
  ASSERT_TRUE(poll_until(held, 3s)) << ::testing::PrintToString(app_.alerts());
  clock_.advance(6s);  // past the 5 s receive window
  EXPECT_EQ(testbed_.faults().release(), 1);
  ASSERT_TRUE(testbed::wait_for([&] { return spot_exits_rest(placed->order_id); }))
      << ::testing::PrintToString(app_.alerts());
  EXPECT_TRUE(app_.alerts().empty()) << ::testing::PrintToString(app_.alerts());
}

}  // namespace
}  // namespace ht::entry_test::venue_entry_test

namespace ht::entry_test::venue_entry_test {
namespace {

TEST_F(VenueEntryTest, SpotFilledReplyWithoutFillsProtectsTheExecutedQuantityHeld) {
  spot().set_balance(kKey, "VES", dec("500"));
  spot_script(
      "POST", "/api/v3/order", 200,
      R"({"symbol":"VESUSDT","clientOrderId":"x","status":"FILLED","executedQty":"200.0"})");
  auto r = order("VESUSDT", "BUY", "MARKET", 200, std::nullopt);
  r.mark_price = 0.13;
  r.sl = 0.12;
  auto placed = place(r, "binance-spot");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "placed");
  auto rows = spot().open_orders(kKey, "VESUSDT");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].client_id, placed->order_id + "-sl");
  EXPECT_DOUBLE_EQ(as_double(rows[0].qty), 200);
}

}  // namespace
}  // namespace ht::entry_test::venue_entry_test
