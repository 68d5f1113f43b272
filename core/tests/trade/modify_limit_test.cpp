// Moving a resting limit entry on Binance USD-M futures against the stand-in: the amend in place,
// the waiting bracket that follows it by the rounded distance, its file, and the risk gate's cap
// for a quantity raise.

#include "trade/modify_limit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "entry_fixture.h"

namespace ht::entry_test::modify_limit_test {
namespace {

class ModifyLimitTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    mark("ETHUSDT", "105");  // a BUY limit at 100 rests
  }

  // A resting LIMIT BUY of 0.05 ETHUSDT at 100 with a stop at 98 and two targets.
  std::string rest_entry() {
    EntryRequest r;
    r.symbol = "ETHUSDT";
    r.side = "BUY";
    r.order_type = "LIMIT";
    r.price = 100;
    r.qty = 0.05;
    r.sl = 98;
    r.tps = std::vector<TpLegInput>{{102, 0.02}, {103, 0}};
    r.qty_step = 0.001;
    r.price_tick = 0.05;
    auto placed = place(r);
    EXPECT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->sl_status, "pending_fill");
    return placed ? placed->order_id : std::string();
  }

  Status amend(const std::string& id, double qty, double price, std::optional<double> old_price,
               double tick = 0.05) {
    auto done =
        run(modify_limit(*trade_, "ETHUSDT", id, "BUY", qty, price, old_price, tick, 0.001));
    if (!done) return fail("modify_limit did not end in time");
    return std::move(*done);
  }

  testbed::Order resting(const std::string& id) {
    auto o = testbed_.binance().market(Product::futures).order(kKey, "ETHUSDT", {0, id});
    EXPECT_TRUE(o.has_value());
    return o.value_or(testbed::Order{});
  }

  PendingSl bracket(const std::string& id) { return trade_->pending.copy().at(id); }
};

TEST_F(ModifyLimitTest, TheEntryMovesToTheTickAndItsBracketByTheRoundedDistance) {
  const std::string id = rest_entry();
  auto moved = amend(id, 0.05, 100.07, 100);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(resting(id).price, dec("100.05"));  // the nearest tick of 0.05
  EXPECT_EQ(resting(id).qty, dec("0.05"));
  const PendingSl shifted = bracket(id);
  EXPECT_DOUBLE_EQ(*shifted.sl_price, 98.05);  // by 0.05, not by the 0.07 asked
  ASSERT_TRUE(shifted.tp_legs);
  EXPECT_DOUBLE_EQ(shifted.tp_legs->at(0).price, 102.05);
  EXPECT_DOUBLE_EQ(shifted.tp_legs->at(0).qty, 0.02);  // quantities stay
  EXPECT_DOUBLE_EQ(shifted.tp_legs->at(1).price, 103.05);
  EXPECT_EQ(load_pending_brackets(trade_->pending_path), trade_->pending.copy());

  // Without an old price (or with 0) the order moves, the bracket stays and no file is written.
  std::filesystem::remove(trade_->pending_path);
  for (const std::optional<double> old : {std::optional<double>(), std::optional<double>(0.0)}) {
    const double to = old ? 100.8 : 100.08;
    auto sent = amend(id, 0.05, to, old);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(resting(id).price, old ? dec("100.8") : dec("100.1"));
    EXPECT_EQ(bracket(id), shifted);
    EXPECT_FALSE(std::filesystem::exists(trade_->pending_path));
  }
}

TEST_F(ModifyLimitTest, ARefusedAmendMovesNothing) {
  const std::string id = rest_entry();
  mark("ETHUSDT", "99");  // the entry fills
  const PendingSl before = bracket(id);
  std::filesystem::remove(trade_->pending_path);
  auto refused = amend(id, 0.05, 99.5, 100);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "binance 400 Bad Request: Order does not exist. (code=Some(-2013))");
  EXPECT_EQ(bracket(id), before);
  EXPECT_FALSE(std::filesystem::exists(trade_->pending_path));

  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  EXPECT_EQ(amend(id, 0.05, 99.5, 100).error(), "API keys are not set");
}

TEST_F(ModifyLimitTest, AQuantityRaiseMustPassThePositionCapLikeANewEntry) {
  const std::string id = rest_entry();
  open_position("ETHUSDT", testbed::Side::buy, "0.02");  // 0.02 at 105, worth 2.00 at 100
  trade_->risk.with([](RiskState& risk) { risk.config.max_position_usd = 10; });

  auto refused = amend(id, 0.09, 100, std::nullopt);  // 9.00 to fill beside 2.00 held
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "position $11.00 exceeds the $10.00 limit");
  EXPECT_EQ(resting(id).qty, dec("0.05"));

  auto within = amend(id, 0.08, 100, std::nullopt);  // 8.00 + 2.00: the cap itself passes
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_EQ(resting(id).qty, dec("0.08"));

  // A smaller or equal quantity adds nothing: the cap does not apply.
  trade_->risk.with([](RiskState& risk) { risk.config.max_position_usd = 1; });
  auto lower = amend(id, 0.0729, 100.2, std::nullopt);
  ASSERT_TRUE(lower.ok()) << lower.error();
  EXPECT_EQ(resting(id).qty, dec("0.072"));  // down to the lot step
}

TEST_F(ModifyLimitTest, TheAmendGoesOutInItsOwnParameterOrder) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("GET", "/fapi/v1/order", R"({"origQty":"0.012","executedQty":"0"})");
  peer.answer("PUT", "/fapi/v1/order", R"({"status":"NEW"})");
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, peer.origin()}; });
  auto sent = run(modify_limit(*trade_, "BTCUSDT", "ht-abc", "SELL", 0.0129, 100.08, std::nullopt,
                               0.05, 0.001));
  ASSERT_TRUE(sent && sent->ok());
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(names(seen[1]),
            (std::vector<std::string>{"symbol", "origClientOrderId", "side", "quantity", "price",
                                      "timestamp", "signature"}));
  EXPECT_EQ(param(seen[1], "origClientOrderId"), "ht-abc");
  EXPECT_EQ(param(seen[1], "side"), "SELL");
  EXPECT_EQ(param(seen[1], "quantity"), "0.012");
  EXPECT_EQ(param(seen[1], "price"), "100.1");
  EXPECT_TRUE(seen[1].signature_valid);
}

}  // namespace
}  // namespace ht::entry_test::modify_limit_test
