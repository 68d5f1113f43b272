// cancel_order and cancel_all against the stand-ins: the Binance USD-M fallback from a plain to a
// conditional cancel, the waiting brackets that leave only once their entry's cancel is
// confirmed, and the other venues' own cancels.

#include "trade/cancel_orders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "exchange/binance/orders.h"
#include "management_fixture.h"

namespace ht::entry_test::cancel_orders_test {
namespace {

using testbed::Side;

constexpr const char* kUnknown = "binance 400 Bad Request: Unknown order sent. (code=Some(-2011))";

class CancelTest : public ManagementTest {
 protected:
  Status cancel(const std::string& symbol, const std::string& id,
                std::optional<std::string> venue = std::nullopt) {
    auto done = run(cancel_order(*trade_, symbol, id, std::move(venue)));
    return done ? std::move(*done) : Status(fail("cancel_order did not end in time"));
  }
  Status cancel_every(const std::string& symbol, std::optional<std::string> venue,
                      std::optional<bool> include_protective = std::nullopt) {
    auto done = run(cancel_all(*trade_, symbol, std::move(venue), include_protective));
    return done ? std::move(*done) : Status(fail("cancel_all did not end in time"));
  }

  // A conditional STOP_MARKET order of BTCUSDT resting under `id`.
  void conditional(const std::string& id) {
    auto placed =
        run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY", id, 0.1, 150));
    ASSERT_TRUE(placed && placed->ok()) << id;
  }
  std::vector<std::string> conditional_ids() {
    std::vector<std::string> ids;
    for (const auto& c : open_conditionals("BTCUSDT")) ids.push_back(c.client_id);
    return ids;
  }

  // A resting LIMIT BUY entry of BTCUSDT below the mark, with its stop-loss waiting.
  std::string resting_entry(double price) {
    EntryRequest r = market_buy();
    r.order_type = "LIMIT";
    r.price = price;
    r.sl = price - 5;
    auto placed = place(r);
    EXPECT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->sl_status, "pending_fill");
    clock_.advance(2s);  // the next entry gets an id of its own
    return placed->order_id;
  }
};

TEST_F(CancelTest, BinanceTriesTheConditionalCancelOnlyWhenThePlainOrderIsUnknown) {
  conditional("ht-cond-1");
  conditional("ht-cond-2");
  conditional("hta-entry-1");

  // -2011 on the plain cancel, then the conditional cancel takes it.
  ASSERT_TRUE(cancel("BTCUSDT", "ht-cond-1").ok());
  // An "hta-" id is a conditional order and nothing else.
  ASSERT_TRUE(cancel("BTCUSDT", "hta-entry-1").ok());
  EXPECT_EQ(conditional_ids(), std::vector<std::string>{"ht-cond-2"});

  // Neither endpoint knows it: both texts, the plain one first.
  auto unknown = cancel("BTCUSDT", "ht-nothing");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), std::string(kUnknown) + " / algo: " + kUnknown);
  auto unknown_algo = cancel("BTCUSDT", "hta-nothing");
  ASSERT_FALSE(unknown_algo.ok());
  EXPECT_EQ(unknown_algo.error(), kUnknown);

  // Any other refusal of the plain cancel is the answer, and no conditional cancel follows.
  script("DELETE", "/fapi/v1/order", 400, R"({"code":-1121,"msg":"Invalid symbol."})");
  auto refused = cancel("BTCUSDT", "ht-cond-2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "binance 400 Bad Request: Invalid symbol. (code=Some(-1121))");
  EXPECT_EQ(conditional_ids(), std::vector<std::string>{"ht-cond-2"});
}

TEST_F(CancelTest, AnEntrysBracketLeavesOnlyWithAConfirmedCancel) {
  const std::string first = resting_entry(95);
  const std::string second = resting_entry(80);
  ASSERT_EQ(trade_->pending.copy().size(), 2u);

  // The cancel times out: the entry may still rest, so its bracket stays, on disk too.
  testbed::Fault hold;
  hold.scope = testbed::binance::kFuturesScope;
  hold.method = "DELETE";
  hold.path = "/fapi/v1/order";
  hold.action = testbed::Fault::Action::hold;
  testbed_.faults().add(hold);
  trade_->venue_timeout = 300ms;
  auto timed_out = cancel("BTCUSDT", first);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "network: exchange request timed out");
  EXPECT_EQ(trade_->pending.copy().count(first), 1u);
  EXPECT_EQ(saved_brackets().count(first), 1u);
  // ... and when that entry fills after all, its stop-loss is placed.
  mark("BTCUSDT", "94");
  stream_sees_fill(first);
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);

  // A confirmed cancel drops the bracket and rewrites the file.
  trade_->venue_timeout = 5s;
  ASSERT_TRUE(cancel("BTCUSDT", second).ok());
  EXPECT_TRUE(trade_->pending.copy().empty());
  EXPECT_TRUE(saved_brackets().empty());
  EXPECT_TRUE(testbed_.binance().market(Product::futures).open_orders(kKey, "BTCUSDT").empty());
}

TEST_F(CancelTest, AnUnknownOrAPartlyFilledEntryKeepsItsBracket) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("DELETE", "/fapi/v1/order",
              R"({"clientOrderId":"ht-part","status":"CANCELED","executedQty":"0.004"})");
  peer.answer("DELETE", "/fapi/v1/algoOrder", R"({"code":-2011,"msg":"Unknown order sent."})", 400);
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, peer.origin()}; });
  wait_bracket("ht-part", "BTCUSDT");
  wait_bracket("hta-gone", "BTCUSDT");
  // What filled needs its stop-loss: the account stream arms it from the kept bracket.
  ASSERT_TRUE(cancel("BTCUSDT", "ht-part").ok());
  // -2011 is also Binance's answer for an entry that has already triggered or filled.
  ASSERT_FALSE(cancel("BTCUSDT", "hta-gone").ok());
  EXPECT_EQ(trade_->pending.copy().size(), 2u);
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(names(seen[0]),
            (std::vector<std::string>{"symbol", "origClientOrderId", "timestamp", "signature"}));
  EXPECT_EQ(names(seen[1]), (std::vector<std::string>{"clientAlgoId", "timestamp", "signature"}));
}

TEST_F(CancelTest, WithoutKeysNothingIsSentOrWritten) {
  wait_bracket("ht-kept", "BTCUSDT");
  const auto path = dir_.path() / "pending_brackets.json";
  const auto before = std::filesystem::last_write_time(path);
  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  for (const auto& venue : {std::optional<std::string>(), std::optional<std::string>("Binance")}) {
    EXPECT_EQ(cancel("BTCUSDT", "ht-kept", venue).error(), "API keys are not set");
    EXPECT_EQ(cancel_every("BTCUSDT", venue).error(), "API keys are not set");
  }
  EXPECT_EQ(cancel("BTCUSDT", "ht-kept", "BINANCE-SPOT").error(), "Binance API keys are not set");
  EXPECT_EQ(cancel("BTCUSDT", "ht-kept", "Kraken").error(),
            "trading on kraken is not implemented yet");
  EXPECT_EQ(trade_->pending.copy().size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(CancelTest, CancelAllOnBinanceKeepsTheProtectionOfThePositionUnlessAsked) {
  const std::string entry = resting_entry(95);
  EntryRequest stop = market_buy();
  stop.order_type = "STOP_MARKET";
  stop.price = 150;
  auto stop_entry = place(stop);
  ASSERT_TRUE(stop_entry.ok()) << stop_entry.error();
  conditional("ht-protective");
  wait_bracket("ht-other-symbol", "ETHUSDT");
  wait_bracket("ht-lower-case", "btcusdt");
  ASSERT_EQ(trade_->pending.copy().size(), 4u);

  // A failed cancel-all answers its error and keeps every bracket.
  script("DELETE", "/fapi/v1/allOpenOrders", 500, R"({"code":-1001,"msg":"Internal error"})");
  auto failed = cancel_every("BTCUSDT", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "binance 500 Internal Server Error: Internal error (code=Some(-1001))");
  EXPECT_EQ(trade_->pending.copy().size(), 4u);

  ASSERT_TRUE(cancel_every("BTCUSDT", std::nullopt).ok());
  EXPECT_TRUE(testbed_.binance().market(Product::futures).open_orders(kKey, "BTCUSDT").empty());
  EXPECT_EQ(conditional_ids(), std::vector<std::string>{"ht-protective"});
  std::vector<std::string> left;
  for (const auto& [id, bracket] : saved_brackets()) left.push_back(id);
  EXPECT_EQ(left, (std::vector<std::string>{"ht-lower-case", "ht-other-symbol"}));

  ASSERT_TRUE(cancel_every("BTCUSDT", "binance", true).ok());
  EXPECT_TRUE(conditional_ids().empty());
  EXPECT_EQ(trade_->pending.copy().size(), 2u);
  (void)entry;
}

TEST_F(CancelTest, CancelAllKeepsTheBracketsOfEntriesThatFilledBeforeIt) {
  const std::string filled = resting_entry(95);
  const std::string resting = resting_entry(80);
  EntryRequest stop = market_buy();
  stop.order_type = "STOP_MARKET";
  stop.price = 150;
  auto stop_entry = place(stop);
  ASSERT_TRUE(stop_entry.ok()) << stop_entry.error();
  const std::string triggered = stop_entry->order_id;
  ASSERT_EQ(trade_->pending.copy().size(), 3u);

  // The venue fills the first entry and triggers the stop entry before the account stream has
  // told of either; the cancel-all that follows confirms only the resting entry's end.
  mark("BTCUSDT", "94");
  mark("BTCUSDT", "150");
  ASSERT_TRUE(cancel_every("BTCUSDT", std::nullopt, true).ok());
  std::vector<std::string> kept;
  for (const auto& [id, bracket] : saved_brackets()) kept.push_back(id);
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected{filled, triggered};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);

  // The late fill frame still finds its bracket and the position gets its stop-loss.
  stream_sees_fill(filled);
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  (void)resting;
}

TEST_F(CancelTest, TheOtherVenuesCancelByClientIdAndAllOfASymbol) {
  spot().set_balance(kKey, "MGS", dec("3"));
  struct Case {
    const char* venue;
    testbed::Market& market;
    std::string account;
    std::string symbol;  // the stand-in's name
    std::string asked;   // the terminal's name
    const char* qty;
    Side side;
  };
  const Case cases[] = {
      {"BINANCE-SPOT", spot(), kKey, "MGSUSDT", "MGSUSDT", "1", Side::sell},
      {"okx", testbed_.okx().market(), kMgOkxKey, "MGA-USDT-SWAP", "MGAUSDT", "0.05", Side::buy},
      {"Bybit", testbed_.bybit().market(), kMgBybitKey, "MGBUSDT", "MGBUSDT", "0.1", Side::buy},
      {"bitget", testbed_.bitget().market(), kMgBitgetKey, "MGCUSDT", "MGCUSDT", "0.01", Side::buy},
  };
  wait_bracket("mgorder1", "MGSUSDT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    const char* price = c.side == Side::buy ? "90" : "120";
    place_on(c.market, c.account, c.symbol, c.side, c.qty, price, "mgorder1");
    place_on(c.market, c.account, c.symbol, c.side, c.qty, price, "mgorder2");
    place_on(c.market, c.account, c.symbol, c.side, c.qty, price, "mgorder3");
    ASSERT_TRUE(cancel(c.asked, "mgorder1", c.venue).ok());
    auto open = c.market.open_orders(c.account, c.symbol);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].client_id, "mgorder2");
    EXPECT_FALSE(cancel(c.asked, "mgorder1", c.venue).ok());  // the venue's own refusal
    ASSERT_TRUE(cancel_every(c.asked, c.venue).ok());
    EXPECT_TRUE(c.market.open_orders(c.account, c.symbol).empty());
    // Nothing open: still success.
    EXPECT_TRUE(cancel_every(c.asked, c.venue).ok());
  }
  // The waiting brackets belong to Binance USD-M alone.
  EXPECT_EQ(trade_->pending.copy().size(), 1u);
}

}  // namespace
}  // namespace ht::entry_test::cancel_orders_test
