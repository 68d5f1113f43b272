// The exits of a Binance spot BUY that has not filled outlive the process: the plan is on disk
// before the BUY leaves, the reply settles it, and after a restart a look-up by the entry's
// client id places the exits of a filled entry, follows a resting one and drops a cancelled one.

#include "trade/spot_exit_plans.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../exchange/binance_fixture.h"
#include "entry_support.h"
#include "trade/trade_state.h"
#include "trade/venue_entry.h"
#include "trade/venue_position.h"
#include "trade_files.h"
#include "venue_trade_fixture.h"

namespace ht::entry_test::spot_exit_plans_test {
namespace {

using namespace binance_test;

TEST(SpotExitPlansFile, RoundTripsAndRefusesWhatIsIncomplete) {
  SpotPlanMap plans;
  plans["ht-1"] = {"VESUSDT", 0.11, {{0.15, 0}, {0.16, 2.5}}, true, 1'700'000'000'123};
  plans["ht-2"] = {"BTCUSDT", std::nullopt, {}, false, 0};
  auto back = parse_spot_exit_plans(spot_exit_plans_text(plans));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(*back == plans);
  for (const char* bad : {R"({"a":{"tp_legs":[]}})", R"({"a":{"symbol":"X"}})",
                          R"({"a":{"symbol":"X","tp_legs":[],"symbol":"Y"}})",
                          R"({"a":{"symbol":"X","tp_legs":[{"price":1}]}})",
                          R"({"a":{"symbol":"X","tp_legs":[],"sent_ms":-1}})", R"({} x)"}) {
    EXPECT_FALSE(parse_spot_exit_plans(bad).ok()) << bad;
  }
}

TEST(SpotExitPlansFile, TheFirstSaveCreatesTheDataFolderAndWritesPrivately) {
  ht::test_support::TempDir dir;
  ht::test_support::TradeStateAt at(dir.path() / "fresh" / "risk_state.json");
  (void)write_ahead_spot_plan(*at.state, "ht-1", {"VESUSDT", 0.11, {}}, 5);
  const auto path = dir.path() / "fresh" / "spot_exit_plans.json";
  auto stored = parse_spot_exit_plans(ht::test_support::read_text(path));
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_TRUE(stored->at("ht-1").unconfirmed);
  EXPECT_EQ(stored->at("ht-1").sent_ms, 5u);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class SpotExitPlanTest : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    // A symbol of its own: the instrument rules are cached for the process.
    testbed_.binance().add_symbol(
        Product::spot, {"VEPUSDT", "VEP", "USDT", dec("0.0001"), dec("0.1"), dec("0.1"), 0});
    spot().set_balance(kKey, "USDT", dec("100000"));
    spot().set_mark("VEPUSDT", dec("0.13"));
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }

  // A resting LIMIT BUY below the mark with a stop and one target.
  Result<PlaceOrderResult> place_buy(double qty) {
    EntryRequest r;
    r.symbol = "VEPUSDT";
    r.side = "BUY";
    r.order_type = "LIMIT";
    r.qty = qty;
    r.price = 0.1201;
    r.mark_price = 0.1201;
    r.sl = 0.11;
    r.tp = 0.15;
    auto result = run(place_spot_or_venue_order(app_, *trade_, std::move(r), "binance-spot"));
    if (!result) return fail("place_order did not end in time");
    return std::move(*result);
  }

  std::filesystem::path plans_path() const { return dir_.path() / "spot_exit_plans.json"; }

  SpotPlanMap stored_plans() const {
    if (!std::filesystem::exists(plans_path())) return {};
    auto plans = parse_spot_exit_plans(ht::test_support::read_text(plans_path()));
    return plans ? *plans : SpotPlanMap{};
  }

  // The venue takes the BUY but its answer is lost, and so is the look-up after it: the process
  // cannot tell whether the entry exists, as after a crash between the send and the reply.
  void lose_the_answers() {
    testbed::Fault taken;
    taken.scope = testbed::binance::kSpotScope;
    taken.method = "POST";
    taken.path = "/api/v3/order";
    taken.commit = true;
    taken.status = 503;
    testbed_.faults().add(taken);
    spot_script("GET", "/api/v3/order", 500, R"({"code":-1000,"msg":"unknown"})");
  }

  // The unsettled entry's id, once its plan is found on disk as written ahead.
  std::string unsettled_buy(double qty) {
    lose_the_answers();
    auto placed = place_buy(qty);
    EXPECT_FALSE(placed.ok());
    const auto plans = stored_plans();
    EXPECT_EQ(plans.size(), 1u);
    if (plans.size() != 1) return {};
    const auto& [id, plan] = *plans.begin();
    EXPECT_TRUE(plan.unconfirmed);
    EXPECT_EQ(plan.sent_ms, static_cast<std::uint64_t>(clock_.wall_ms()));
    EXPECT_EQ(plan.sl_price, 0.11);
    EXPECT_TRUE(spot().order(kKey, "VEPUSDT", testbed::OrderRef{0, id}).has_value());
    return id;
  }

  // A new trade state read from the same data folder, as the next start has it.
  std::shared_ptr<TradeState> restart() {
    auto state = load_trade_state(dir_.path() / "risk_state.json", http_, trade_clock_);
    state->venue_timeout = 5s;
    state->origins = spec_origins(table_);
    state->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
    return state;
  }

  bool exits_rest(const std::string& id) {
    int legs = 0;
    for (const auto& o : spot().open_orders(kKey, "VEPUSDT")) {
      if (o.client_id == id + "-sl" || o.client_id == id + "-tp") ++legs;
    }
    return legs == 2;
  }
};

TEST_F(SpotExitPlanTest, UnsettledBuyIsResolvedByClientIdAtTheNextStart) {
  struct Case {
    const char* meanwhile;
    double qty;
    bool exits;
  };
  for (const Case c : {Case{"filled", 1000, true}, Case{"cancelled", 1100, false}}) {
    SCOPED_TRACE(c.meanwhile);
    trade_ = restart();  // each case's first run starts from what the previous one left on disk
    const std::string id = unsettled_buy(c.qty);
    ASSERT_FALSE(id.empty());
    if (c.exits) {
      spot().set_mark("VEPUSDT", dec("0.12"));  // the limit fills
      spot().set_mark("VEPUSDT", dec("0.13"));
    } else {
      ASSERT_TRUE(spot().cancel(kKey, "VEPUSDT", testbed::OrderRef{0, id}).ok());
    }
    auto again = restart();
    auto polled = run(venue_position(app_, *again, "VEPUSDT", "binance-spot"));
    ASSERT_TRUE(polled && polled->ok()) << (polled ? polled->error() : "no answer");
    ASSERT_TRUE(testbed::wait_for([&] { return stored_plans().empty(); }));
    EXPECT_EQ(exits_rest(id), c.exits);
    EXPECT_TRUE(again->spot_plans.copy().empty());
  }
  EXPECT_TRUE(app_.alerts().empty()) << ::testing::PrintToString(app_.alerts());
}

TEST_F(SpotExitPlanTest, ResumedFollowUpArmsTheExitsOnceTheRestingBuyFills) {
  const std::string id = unsettled_buy(1000);
  ASSERT_FALSE(id.empty());
  auto again = restart();
  auto polled = run(venue_position(app_, *again, "VEPUSDT", "binance-spot"));
  ASSERT_TRUE(polled && polled->ok()) << (polled ? polled->error() : "no answer");
  // Found live and created by the attempt: confirmed and followed, nothing placed yet.
  ASSERT_EQ(stored_plans().size(), 1u);
  EXPECT_FALSE(stored_plans().begin()->second.unconfirmed);
  EXPECT_FALSE(exits_rest(id));
  spot().set_mark("VEPUSDT", dec("0.12"));  // the limit fills
  ASSERT_TRUE(poll_until([&] { return exits_rest(id); }, 3s))
      << ::testing::PrintToString(app_.alerts());
  ASSERT_TRUE(testbed::wait_for([&] { return stored_plans().empty(); }));
  EXPECT_TRUE(app_.alerts().empty()) << ::testing::PrintToString(app_.alerts());
}

// Identical orders within one two-second bucket share a client id: after a failed send the look-up
// finds the earlier, cancelled order, which is no placement, and the earlier order's own plan
// stays as it was for its follow-up.
TEST_F(SpotExitPlanTest, EarlierCanceledOrderOfTheSameIdIsNoPlacement) {
  auto first = place_buy(1000);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string id = first->order_id;
  ASSERT_TRUE(spot().cancel(kKey, "VEPUSDT", testbed::OrderRef{0, id}).ok());
  spot_script("POST", "/api/v3/order", 503, R"({"code":-1001,"msg":"Internal error"})");
  auto second = place_buy(1000);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(spot().open_orders(kKey, "VEPUSDT").empty());
  auto plans = stored_plans();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans.begin()->first, id);
  EXPECT_FALSE(plans.begin()->second.unconfirmed);
  // The earlier order's follow-up finds it cancelled unfilled and lets the plan go.
  ASSERT_TRUE(poll_until([&] { return stored_plans().empty(); }, 3s));
  EXPECT_TRUE(spot().open_orders(kKey, "VEPUSDT").empty());
  EXPECT_TRUE(app_.alerts().empty()) << ::testing::PrintToString(app_.alerts());
}

}  // namespace
}  // namespace ht::entry_test::spot_exit_plans_test
