#include "trade/account_frames.h"

#include <gtest/gtest.h>

#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::account_frames_test {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string order_frame(const std::string& fields) {
  return R"({"e":"ORDER_TRADE_UPDATE","o":{)" + fields + "}}";
}

std::vector<std::string> names(const std::vector<FrameEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

class AccountFrames : public ::testing::Test {
 protected:
  FrameWork read(const std::string& text, bool testnet = false, std::uint64_t now = kNow) {
    auto work = read_account_frame(text, *trade_.state, now, testnet);
    EXPECT_TRUE(work.has_value()) << text;
    return work.value_or(FrameWork{});
  }
  void pend(const std::string& id, const std::string& side = "BUY") {
    trade_.state->pending.with([&](PendingMap& p) {
      p[id] = PendingSl{"BTCUSDT", side, 60600, std::nullopt, 0.1, 0.001};
    });
  }
  bool pending(const std::string& id) { return trade_.state->pending.copy().contains(id); }

  test_support::TempDir dir_;
  test_support::TradeStateAt trade_{dir_.path() / "risk_state.json"};
};

TEST_F(AccountFrames, UnreadableAndUnknownFramesOnlyWriteTheirLine) {
  EXPECT_FALSE(read_account_frame("{not json", *trade_.state, kNow, false));
  for (const char* text : {"{}", R"({"e":"MARGIN_CALL"})", "[1,2]"}) {
    const auto work = read(text);
    EXPECT_TRUE(work.events.empty() && work.after.empty() && work.arm.empty()) << text;
  }
}

TEST_F(AccountFrames, AlgoUpdateReadsAoOrElseO) {
  const char* body = R"({"s":"BTCUSDT","caid":"hta-1","o":"STOP_MARKET","X":"NEW"})";
  const auto under_ao = read(std::string(R"({"e":"ALGO_UPDATE","ao":)") + body + "}");
  const auto under_o = read(std::string(R"({"e":"ALGO_UPDATE","o":)") + body + "}");
  ASSERT_EQ(under_ao.events.size(), 1u);
  EXPECT_EQ(under_ao.events[0].name, "algoUpdate");
  EXPECT_EQ(
      under_ao.events[0].payload,
      R"({"clientAlgoId":"hta-1","orderType":"STOP_MARKET","status":"NEW","symbol":"BTCUSDT"})");
  EXPECT_EQ(under_o.events[0].payload, under_ao.events[0].payload);
}

TEST_F(AccountFrames, AccountUpdateBalancePositionsSweepsAndHedgeReconciles) {
  auto work =
      read(R"({"e":"ACCOUNT_UPDATE","a":{"B":[{"a":"BNB","wb":"1"},{"a":"USDT","wb":"950.5"}],
    "P":[{"s":"BTCUSDT","pa":"0","ep":"0","up":"0","ps":"BOTH"},
         {"s":"ETHUSDT","pa":"0.5","ep":"2000","up":"1.5","ps":"LONG"},
         {"s":"ETHUSDT","pa":"-0.2","ep":"2100","up":"2","ps":"SHORT"},
         {"s":"SOLUSDT","pa":"2","ep":"x","up":"1"}]}})");
  EXPECT_EQ(names(work.events),
            (std::vector<std::string>{"balanceUpdate", "positionUpdate", "positionUpdate"}));
  EXPECT_EQ(work.events[0].payload, R"({"balanceUsd":950.5})");
  EXPECT_EQ(work.events[2].payload,
            R"({"symbol":"SOLUSDT","size":2.0,"entry":0.0,"unrealizedPnl":1.0,"liqPrice":0.0})");
  EXPECT_EQ(work.reconcile, std::vector<std::string>{"ETHUSDT"});
  EXPECT_TRUE(work.sweeps.empty());  // a first report of 0 is no change to flat
  work = read(R"({"e":"ACCOUNT_UPDATE","a":{"B":[{"a":"BNB","wb":"1"}],
    "P":[{"s":"SOLUSDT","pa":"0","ep":"0","up":"0"},{"s":"BTCUSDT","pa":"0"}]}})");
  EXPECT_EQ(work.sweeps, std::vector<std::string>{"SOLUSDT"});
  EXPECT_EQ(names(work.events), (std::vector<std::string>{"positionUpdate", "positionUpdate"}));
  EXPECT_TRUE(read(R"({"e":"ACCOUNT_UPDATE","a":{"P":{}}})").events.empty());
}

TEST_F(AccountFrames, RealizedProfitCountsOncePerFillAndNeverOnTestnet) {
  const auto close = order_frame(
      R"("s":"BTCUSDT","c":"ht-x","S":"SELL","o":"MARKET","X":"FILLED","p":"0","q":"0.01",)"
      R"("z":"0.01","ap":"59000","rp":"-12.5","l":"0.01","L":"59000","n":"0.02","R":true)");
  auto work = read(close);
  EXPECT_EQ(names(work.events), std::vector<std::string>{"tradeClosed"});
  EXPECT_EQ(work.events[0].payload,
            R"({"avgPrice":59000.0,"closeSide":"SELL","commission":0.02,"lastFillPrice":59000.0,)"
            R"("lastFillQty":0.01,"rp":-12.5,"symbol":"BTCUSDT","ts":1700000000000})");
  EXPECT_EQ(names(work.after), std::vector<std::string>{"orderUpdate"});
  EXPECT_EQ(work.after[0].payload,
            R"({"symbol":"BTCUSDT","clientOrderId":"ht-x","status":"FILLED","side":"SELL",)"
            R"("price":0.0,"qty":0.01,"filledQty":0.01,"avgPrice":59000.0,"orderType":"MARKET"})");
  EXPECT_EQ(work.tilt_checks, std::vector<std::string>{"BTCUSDT"});
  EXPECT_EQ(trade_.state->risk.copy().realized_loss_today_usd, 12.5);
  // The same fill seen by a second stream task: neither counted nor announced again.
  work = read(close);
  EXPECT_TRUE(work.events.empty() && work.tilt_checks.empty());
  EXPECT_EQ(trade_.state->risk.copy().realized_loss_today_usd, 12.5);

  // A test account announces the close and leaves the risk record alone.
  const auto before = trade_.state->risk.copy();
  work = read(order_frame(R"("s":"BTCUSDT","c":"ht-y","S":"SELL","X":"FILLED","z":"1","rp":"-3")"),
              true);
  EXPECT_EQ(names(work.events), std::vector<std::string>{"tradeClosed"});
  EXPECT_TRUE(work.tilt_checks.empty());
  EXPECT_EQ(trade_.state->risk.copy(), before);
  // At exactly zero profit only an exit's fill is a close: an entry's fill reads the same "rp".
  const struct {
    const char* fields;
    bool closes;
  } zero_profit[] = {
      {R"("c":"ht-z","X":"FILLED","z":"1","l":"1","rp":"0")", false},
      {R"("c":"ht-z1","X":"FILLED","z":"1","l":"1","rp":"0","R":true)", true},
      {R"("c":"ht-z2","X":"FILLED","z":"1","l":"1","rp":"0","cp":true)", true},
      {R"("c":"ht-z3","X":"NEW","z":"0","l":"0","rp":"0","R":true)", false},
  };
  for (const auto& c : zero_profit) {
    EXPECT_EQ(names(read(order_frame(c.fields), true).events),
              c.closes ? std::vector<std::string>{"tradeClosed"} : std::vector<std::string>{})
        << c.fields;
  }

  // With the venue's time of the fill in the frame, the close carries that time (the one its
  // trade list and the service's journal row of the same close carry).
  work = read(order_frame(R"("s":"BTCUSDT","c":"ht-w","S":"SELL","X":"FILLED","z":"1","rp":"-3",)"
                          R"("T":1699999999123)"),
              true);
  ASSERT_EQ(names(work.events), std::vector<std::string>{"tradeClosed"});
  EXPECT_NE(work.events[0].payload.find(R"("ts":1699999999123)"), std::string::npos)
      << work.events[0].payload;
}

TEST_F(AccountFrames, EntryFillsTakeTheirOwnBracketOrNoteAnEarlyFill) {
  pend("ht-a");
  auto work =
      read(order_frame(R"("s":"BTCUSDT","c":"ht-a","S":"BUY","X":"PARTIALLY_FILLED","z":"0.001")"));
  ASSERT_EQ(work.arm.size(), 1u);
  EXPECT_FALSE(pending("ht-a"));
  work = read(order_frame(R"("s":"BTCUSDT","c":"ht-b","S":"BUY","X":"FILLED","z":"0.001")"));
  EXPECT_TRUE(work.arm.empty());
  EXPECT_TRUE(trade_.state->early_fills.copy().contains("ht-b"));
  // A note 60 s old goes when the next one is made.
  read(order_frame(R"("s":"BTCUSDT","c":"ht-c","S":"BUY","X":"FILLED","z":"1")"), false,
       kNow + 60'000);
  EXPECT_EQ(trade_.state->early_fills.copy(),
            (std::map<std::string, EarlyFill>{{"ht-c", {kNow + 60'000, 0}}}));
}

TEST_F(AccountFrames, EndedEntriesDropTheirBracketAfterArmingWhatFilled) {
  pend("ht-gone");
  pend("ht-part");
  auto work = read(order_frame(R"("s":"BTCUSDT","c":"ht-gone","S":"BUY","X":"CANCELED","z":"0")"));
  EXPECT_TRUE(work.arm.empty());
  EXPECT_FALSE(pending("ht-gone"));
  work = read(order_frame(R"("s":"BTCUSDT","c":"ht-part","S":"BUY","X":"EXPIRED","z":"0.004")"));
  EXPECT_EQ(work.arm.size(), 1u);
  EXPECT_FALSE(pending("ht-part"));
}

// A resting stop entry's bracket waits for the entry itself: neither a reduce-only fill nor an
// entry fill of the same side takes it until the venue reports the stop entry triggered.
TEST_F(AccountFrames, StopEntryBracketArmsOnlyAfterItsEntryTriggered) {
  pend("hta-stop");
  auto work =
      read(order_frame(R"("s":"BTCUSDT","c":"x-exit","S":"BUY","X":"FILLED","z":"1","R":true)"));
  EXPECT_TRUE(work.arm.empty());
  EXPECT_TRUE(trade_.state->early_fills.copy().empty());
  work = read(order_frame(R"("s":"BTCUSDT","c":"manual","S":"BUY","X":"FILLED","z":"1")"));
  EXPECT_TRUE(work.arm.empty());
  EXPECT_TRUE(pending("hta-stop"));
  read(
      R"({"e":"ALGO_UPDATE","ao":{"s":"BTCUSDT","caid":"hta-stop","o":"STOP_MARKET","X":"TRIGGERED"}})");
  work = read(order_frame(R"("s":"BTCUSDT","c":"triggered-1","S":"SELL","X":"FILLED","z":"1")"));
  EXPECT_TRUE(work.arm.empty());  // the other side
  work = read(order_frame(R"("s":"BTCUSDT","c":"triggered-1","S":"BUY","X":"FILLED","z":"1")"));
  ASSERT_EQ(work.arm.size(), 1u);
  EXPECT_EQ(work.arm[0].sl_price, 60600);
  EXPECT_FALSE(pending("hta-stop"));
  EXPECT_FALSE(trade_.state->early_fills.copy().contains("triggered-1"));
  // The triggered mark went with its bracket: a later bracket under the same id (a reused id
  // within its time bucket) waits for its own trigger again.
  EXPECT_TRUE(trade_.state->triggered_stop_entries.copy().empty());
  pend("hta-stop");
  EXPECT_TRUE(
      read(order_frame(R"("s":"BTCUSDT","c":"m2","S":"BUY","X":"FILLED","z":"1")")).arm.empty());
  // A cancelled stop entry's bracket is dropped at once, and with it a mark it may have.
  pend("hta-off");
  read(R"({"e":"ALGO_UPDATE","ao":{"s":"BTCUSDT","caid":"hta-off","X":"TRIGGERING"}})");
  read(R"({"e":"ALGO_UPDATE","ao":{"s":"BTCUSDT","caid":"hta-off","X":"CANCELED"}})");
  EXPECT_FALSE(pending("hta-off"));
  EXPECT_TRUE(trade_.state->triggered_stop_entries.copy().empty());
}

// A client id names every order of its two-second bucket. Once the bracket knows its entry's venue
// order id (1002 here), an update of another order under the same client id (1001, an earlier
// entry cancelled and sent again) neither takes nor drops it; its own order's update does, and an
// update naming no order id is matched by the client id alone, as before.
TEST_F(AccountFrames, UpdatesOfAnotherOrderUnderTheSameIdLeaveTheBracket) {
  struct Case {
    const char* name;
    std::string frame;
    bool taken;  // the bracket left the pending map
    bool armed;  // and was handed on to be placed
  };
  const auto plain = [](const char* order_id, const char* status, const char* filled) {
    return order_frame(std::string(R"("s":"BTCUSDT","c":"ht-e","S":"BUY","o":"LIMIT",)") +
                       order_id + R"("X":")" + status + R"(","z":")" + filled + R"(")");
  };
  const auto algo = [](const char* algo_id, const char* status) {
    return std::string(R"({"e":"ALGO_UPDATE","ao":{"s":"BTCUSDT","caid":"hta-e",)") + algo_id +
           R"("o":"STOP_MARKET","X":")" + status + R"("}})";
  };
  const Case cases[] = {
      {"another order filled", plain(R"("i":1001,)", "FILLED", "0.1"), false, false},
      {"another order partly filled", plain(R"("i":1001,)", "PARTIALLY_FILLED", "0.05"), false,
       false},
      {"another order cancelled", plain(R"("i":1001,)", "CANCELED", "0"), false, false},
      {"another order cancelled part filled", plain(R"("i":1001,)", "CANCELED", "0.05"), false,
       false},
      {"its own order filled", plain(R"("i":1002,)", "FILLED", "0.1"), true, true},
      {"its own order cancelled", plain(R"("i":1002,)", "CANCELED", "0"), true, false},
      {"an update without an order id", plain("", "FILLED", "0.1"), true, true},
      {"another stop entry cancelled", algo(R"("aid":1001,)", "CANCELED"), false, false},
      {"its own stop entry cancelled", algo(R"("aid":1002,)", "CANCELED"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trade_.state->pending.with([](PendingMap& p) {
      p.clear();
      for (const char* id : {"ht-e", "hta-e"}) {
        p[id] = PendingSl{"BTCUSDT", "BUY", 60600, std::nullopt, 0.1, 0.001};
        p[id].order_id = 1002;
      }
    });
    save_pending_brackets(*trade_.state);
    const auto work = read(c.frame);
    const auto pending = trade_.state->pending.copy();
    EXPECT_EQ(pending.size(), c.taken ? 1u : 2u);
    EXPECT_EQ(work.arm.size(), c.armed ? 1u : 0u);
    EXPECT_EQ(load_pending_brackets(dir_.path() / "pending_brackets.json").size(),
              c.taken ? 1u : 2u);
    trade_.state->early_fills.with([](auto& fills) { fills.clear(); });
  }
  // A stop entry's trigger under another algo id marks nothing, so no fill takes its bracket.
  pend("hta-e");
  trade_.state->pending.with([](PendingMap& p) { p.at("hta-e").order_id = 1002; });
  read(R"({"e":"ALGO_UPDATE","ao":{"s":"BTCUSDT","caid":"hta-e","aid":1001,"X":"TRIGGERED"}})");
  EXPECT_TRUE(trade_.state->triggered_stop_entries.copy().empty());
  read(R"({"e":"ALGO_UPDATE","ao":{"s":"BTCUSDT","caid":"hta-e","aid":1002,"X":"TRIGGERED"}})");
  EXPECT_EQ(trade_.state->triggered_stop_entries.copy(), std::set<std::string>{"hta-e"});
}

}  // namespace
}  // namespace ht::account_frames_test
