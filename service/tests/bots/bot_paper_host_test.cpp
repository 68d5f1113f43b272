// A PAPER run end to end without the network: the blank rules bot's handlers through the
// interpreter and the paper host, on falling hourly bars that put RSI under 30 with a 1.5 % ATR;
// a managed entry with own targets taken at their R with their shares; the plain orders with
// their ids, cancel and stop move; the market figures beside the period indicators.

#include "service/bots/bot_paper_host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "editor_texts.h"
#include "service/bots/bot_compile.h"

namespace ht::service {
namespace {

std::vector<Bar> falling(int n, double last) {
  std::vector<Bar> bars;
  for (int i = n - 1; i >= 0; --i) {
    const double c = last + i;
    bars.push_back({c + 1, c + 0.5, c - 0.5, c, 10});
  }
  return bars;
}

TEST(PaperHost, RunsTheBlankRulesBotFromSignalToFill) {
  auto script = std::make_shared<CompiledScript>(compile_script(test::kRulesTexts[0]));
  ASSERT_TRUE(script->errors.empty());
  BotRun run(script, {});
  PaperHost host(10'000);
  host.set_market({{"M15", falling(20, 100)}, {"H1", falling(30, 100)}}, 1'700'000'000'000);

  ASSERT_TRUE(run.fire("OnInit", std::nullopt, host).ok());
  EXPECT_EQ(host.bar_timeframe(), "M15");
  ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, host).ok());
  EXPECT_EQ(host.take_logs(), (std::vector<std::string>{"MyRulesBot: LONG entry 100"}));
  ASSERT_EQ(host.broker().pending_count(), 1);

  // The next bar comes down to the resting limit: 0.5 % of 10,000 at a 3 % stop (2 × 1.5 % ATR).
  const auto fills = host.broker().on_bar({100.2, 100.4, 99.5, 100, 10}, 1'700'000'900'000);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_DOUBLE_EQ(fills[0].price, 100);
  EXPECT_NEAR(fills[0].qty, 50.0 / 3.0, 1e-9);
  EXPECT_DOUBLE_EQ(host.broker().open_trade()->sl, 97);

  // With a position open the handler stands aside.
  ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, host).ok());
  EXPECT_TRUE(host.take_logs().empty());
  EXPECT_EQ(run.state("pend")->number, 0);
}

TEST(PaperHost, StandsDownWithoutEnoughBars) {
  auto script = std::make_shared<CompiledScript>(
      compile_script("strategy \"A\"\n\nOnTick(price):\n    let v = PrevDayLevel(BID)\n"));
  BotRun run(script, {});
  PaperHost host(10'000);
  host.set_market({{"M1", falling(5, 100)}}, 0);
  EXPECT_EQ(run.fire("OnTick", Value::of(100), host).error(),
            "line 4: PrevDayLevel: no closed D1 bar for yesterday yet");

  BotRun rules(std::make_shared<CompiledScript>(compile_script(test::kRulesTexts[0])), {});
  host.set_market({{"M15", falling(20, 100)}, {"H1", falling(10, 100)}}, 0);
  EXPECT_EQ(rules.fire("OnBarClose", std::nullopt, host).error(),
            "line 69: not enough H1 bars for ATRPct");
  EXPECT_EQ(host.broker().pending_count(), 0);
}

// Runs one handler body (indented by four) under OnBarClose on the given market.
Status fire_body(PaperHost& host, const std::string& body,
                 std::map<std::string, std::vector<Bar>, std::less<>> market) {
  auto script =
      std::make_shared<CompiledScript>(compile_script("strategy \"T\"\n\nOnBarClose():\n" + body));
  if (!script->errors.empty()) return fail("compile: " + script->errors.front().message);
  host.set_market(std::move(market), 1'700'000'000'000);
  BotRun run(script, {});
  return run.fire("OnBarClose", std::nullopt, host);
}

Bar range(double high, double low) { return {low, high, low, (high + low) / 2, 1}; }

TEST(PaperHost, OpenManagedRTakesEachTargetAtItsRWithItsShare) {
  PaperHost host(10'000);
  // Targets as (R, share) pairs: 1R half, 2R 30 %, 4R 20 %; a risk of 1 on an entry of 100.
  ASSERT_TRUE(fire_body(host,
                        "    OpenManagedR(LONG, 100.0, 99.0, 10.0, 1.0, 0.5, 2.0, 0.3, 4.0, 0.2)\n",
                        {{"M1", falling(3, 100)}})
                  .ok());
  // Own targets rest as a limit entry.
  ASSERT_EQ(host.broker().pending_count(), 1);
  ASSERT_EQ(host.broker().on_bar(range(100.6, 99.9), 1).size(), 1u);

  struct Step {
    Bar bar;
    double price;
    double qty;
  };
  const Step steps[] = {
      {range(101.2, 100.1), 101, 5}, {range(102.4, 101), 102, 3}, {range(104.5, 102), 104, 2}};
  std::int64_t ts = 2;
  for (const auto& step : steps) {
    const auto fills = host.broker().on_bar(step.bar, ts++);
    ASSERT_EQ(fills.size(), 1u) << step.price;
    EXPECT_FALSE(fills[0].buy);
    EXPECT_DOUBLE_EQ(fills[0].price, step.price);
    EXPECT_NEAR(fills[0].qty, step.qty, 1e-9);
  }
  const auto& t = host.broker().trades().back();
  EXPECT_EQ(t.close_reason, "targets");
  EXPECT_NEAR(t.pnl_r, 0.5 * 1 + 0.3 * 2 + 0.2 * 4, 1e-9);
  ASSERT_EQ(t.targets.size(), 3u);
  EXPECT_NEAR(t.targets[1].weight, 0.3, 1e-12);
  // After the first target the stop sits at the entry.
  EXPECT_EQ(t.sl_path.back().price, 100);
}

TEST(PaperHost, RefusesEntriesItCannotPlaceWithTheReason) {
  const struct {
    const char* call;
    const char* error;
    const char* paused = nullptr;  // why entries are paused, if they are
  } cases[] = {
      {"OpenManagedR(LONG, 100.0, 99.0, 1.0, 1.0, 0.0, 2.0, 0.0, 4.0, 0.0)",
       "line 4: OpenManagedR: the targets' shares cannot all be zero"},
      {"OpenManagedR(LONG, 100.0, 99.0, 1.0, 0.0, 0.5, 2.0, 0.3, 4.0, 0.2)",
       "line 4: OpenManagedR: each target needs an R above 0 and a share of at least 0"},
      {"OpenManagedR(UP, 100.0, 99.0, 1.0, 1.0, 0.5, 2.0, 0.3, 4.0, 0.2)",
       "line 4: the side is LONG or SHORT"},
      {"BuyLimit(100.0, 101.0, 1.0)", "line 4: the stop must be on the losing side of the entry"},
      {"ModifySL(95.0)", "line 4: no open position to move the stop of"},
      {"BuyMarket(99.0, 1.0)", "line 4: new entries are paused: the feed is silent",
       "the feed is silent"},
      {"OpenManagedAt(SHORT, 101.0, 102.0, 1.0, 1)", "line 4: new entries are paused: no prints",
       "no prints"},
  };
  for (const auto& c : cases) {
    PaperHost host(10'000);
    if (c.paused) host.pause_entries(c.paused);
    const auto fired =
        fire_body(host, std::string("    ") + c.call + "\n", {{"M1", falling(3, 100)}});
    EXPECT_EQ(fired.ok() ? "" : fired.error(), c.error) << c.call;
    EXPECT_EQ(host.broker().pending_count(), 0) << c.call;
  }
}

TEST(PaperHost, PlainOrdersAnswerTheirIdsAndKeepOnlyTheStop) {
  PaperHost host(10'000);
  // A resting buy limit, cancelled by its id; then a market sell at the last close with its stop,
  // moved by ModifySL.
  ASSERT_TRUE(fire_body(host,
                        "    let id = BuyLimit(95.0, 94.0, 1.0)\n"
                        "    Log(\"limit\", id)\n"
                        "    OrderCancel(id)\n"
                        "    let sold = SellMarket(103.0, 2.0)\n"
                        "    Log(\"market\", sold)\n"
                        "    ModifySL(101.0)\n",
                        {{"M1", falling(3, 100)}})
                  .ok());
  EXPECT_EQ(host.take_logs(), (std::vector<std::string>{"limit 1", "market 2"}));
  const auto fills = host.take_fills();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_FALSE(fills[0].buy);
  EXPECT_DOUBLE_EQ(fills[0].price, 100);
  EXPECT_TRUE(fills[0].entry);
  const auto* t = host.broker().open_trade();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->targets.empty());
  EXPECT_EQ(t->sl_path.back().price, 101);
  // Without targets only the stop (or the script) ends it.
  EXPECT_TRUE(host.broker().on_bar(range(99, 90), 5).empty());
  const auto stopped = host.broker().on_bar(range(101.5, 99), 6);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_DOUBLE_EQ(stopped[0].price, 101);
  EXPECT_EQ(host.broker().trades().back().close_reason, "stop");
}

TEST(PaperHost, ReadsTheMarketFiguresFromTheirTimeframes) {
  // A bullish gap between 101 and 103 on M15; closed days of range 2 and today's five-minute bars
  // from 100 to 103 (1.5 true ATRs); the day's VWAP of typical prices 101 and 102 at volumes 1, 3.
  const std::vector<Bar> gap = {{100, 101, 99, 100, 1},
                                {100, 106, 100, 106, 1},
                                {106, 108, 103, 107, 1},
                                {107, 108, 102.5, 107, 1}};
  std::vector<Bar> days(5, Bar{100, 101, 99, 100, 1});
  const std::int64_t today = 1'700'000'000'000 / 86'400'000 * 86'400'000;
  std::vector<Bar> fives = {
      {100, 100, 100, 100, 5}, {100, 102, 100, 101, 1}, {101, 103, 100.5, 102.5, 3}};
  fives[0].time = today - 300'000;  // yesterday's last bar counts for neither
  fives[1].time = today;
  fives[2].time = today + 300'000;
  PaperHost host(10'000);
  ASSERT_TRUE(fire_body(host,
                        "    let g = FVG(M15, UP)\n"
                        "    Log(\"fvg\", g.ce, g.top, g.bottom)\n"
                        "    Log(\"none\", FVG(M15, DOWN).ce)\n"
                        "    Log(\"traveled\", TraveledATR())\n"
                        "    Log(\"vwap\", VWAP())\n"
                        "    Log(\"low\", NBarExtreme(M15, 3, DOWN).price)\n",
                        {{"M15", gap}, {"D1", days}, {"M5", fives}})
                  .ok());
  EXPECT_EQ(host.take_logs(), (std::vector<std::string>{"fvg 102 103 101", "none 0", "traveled 1.5",
                                                        "vwap 101.75", "low 100"}));
}

TEST(PaperHost, AnswersEveryBuiltInACertifiedScriptMayCall) {
  // Each built-in with plain arguments on a few bars of every timeframe: too few bars is a fair
  // answer, a built-in the host does not know is not.
  std::map<std::string, std::vector<Bar>, std::less<>> market;
  for (const auto* tf : {"M1", "M5", "M15", "H1", "H4", "D1", "W1"}) market[tf] = falling(3, 100);
  for (const auto name : certifiable_functions()) {
    PaperHost host(10'000);
    host.set_market(market, 1'700'000'000'000);
    const bool level = name == "NearestLevel" || name == "PrevDayLevel";
    std::vector<Value> args;
    for (const auto arg : function_arguments(name)) {
      if (arg == "tf")
        args.push_back(Value::constant("M1"));
      else if (arg == "side")
        args.push_back(Value::constant(level ? "BID" : "LONG"));
      else if (arg == "dir")
        args.push_back(Value::constant("UP"));
      else if (arg == "sl")
        args.push_back(Value::of(90));
      else if (arg == "kind")
        args.push_back(Value::of(2));
      else
        args.push_back(Value::of(arg == "price" || arg == "entry" ? 100 : 2));
    }
    const auto answer = host.call(name, args, "text");
    EXPECT_TRUE(answer.ok() || answer.error().find("not run") == std::string::npos)
        << name << ": " << answer.error();
  }
}

TEST(PaperHost, ReadsThePreviousDayFromTheLastClosedDay) {
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t today = now / 86'400'000 * 86'400'000;
  Bar yesterday{100, 105, 95, 101, 1};
  yesterday.time = today - 86'400'000;
  const auto five = [&](int k, double high, double low) {
    Bar b{100, high, low, 100, 1};
    b.time = today + k * 300'000;
    return b;
  };
  Bar before = five(-1, 110, 90);  // yesterday's own bars sweep nothing
  const struct {
    std::vector<Bar> fives;
    const char* swept;
  } cases[] = {
      {{before, five(0, 104, 96)}, "NONE"},
      {{before, five(0, 105.5, 96)}, "SWEPT_HIGH"},
      {{before, five(0, 104, 94.5)}, "SWEPT_LOW"},
      // Both taken: the later one is what the market did last.
      {{before, five(0, 104, 94.5), five(1, 106, 97)}, "SWEPT_HIGH"},
  };
  for (const auto& c : cases) {
    PaperHost host(10'000);
    auto script = std::make_shared<CompiledScript>(
        compile_script("strategy \"T\"\n\nOnBarClose():\n"
                       "    Log(\"day\", PrevDayLevel(ASK), PrevDayLevel(BID), PrevDaySweep())\n"));
    host.set_market({{"D1", {yesterday}}, {"M5", c.fives}}, now);
    BotRun run(script, {});
    ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, host).ok()) << c.swept;
    EXPECT_EQ(host.take_logs(), std::vector<std::string>{fmt::format("day 105 95 {}", c.swept)});
  }
  // A D1 series whose last closed day is not yesterday (the venue has not served it) is no answer.
  PaperHost host(10'000);
  yesterday.time -= 86'400'000;
  EXPECT_EQ(fire_body(host, "    Log(\"v\", PrevDayLevel(ASK))\n", {{"D1", {yesterday}}}).error(),
            "line 4: PrevDayLevel: no closed D1 bar for yesterday yet");
}

// A saw between `low` and `high` with a turn every five bars: its tops and bottoms land on one
// price each, so each is a level of as many touches as it has turns inside the pivot window.
std::vector<Bar> saw(int n, double low, double high) {
  std::vector<Bar> bars;
  const double step = (high - low) / 5;
  for (int i = 0; i < n; ++i) {
    const int phase = i % 10;
    const double mid = low + step * std::min(phase, 10 - phase);
    Bar b{mid, mid + 1, mid - 1, mid, 1};
    b.time = i;
    bars.push_back(b);
  }
  return bars;
}

TEST(PaperHost, PicksTheNearestAndTheStrongestLevels) {
  // D1: 3 tops at 105 and 3 bottoms at 95 (score 3 × 5); H4: 7 tops at 111 and 7 bottoms at 89
  // (score 7 × 4). Price is H4's last close, 102.
  PaperHost host(10'000);
  ASSERT_TRUE(
      fire_body(host,
                "    let up = NearestLevel(ASK)\n"
                "    let down = NearestLevel(BID)\n"
                "    let near = GetGlobalLevels(1)\n"
                "    let strong = GetGlobalLevels(4)\n"
                "    Log(\"up\", up.price, up.tf, up.touches, up.score)\n"
                "    Log(\"down\", down.price, down.tf)\n"
                "    Log(\"near\", near.price, near.tf)\n"
                "    Log(\"strong\", strong.price, strong.tf, strong.touches, strong.score)\n",
                {{"D1", saw(38, 96, 104)}, {"H4", saw(78, 90, 110)}})
          .ok());
  EXPECT_EQ(host.take_logs(), (std::vector<std::string>{"up 105 D1 3 15", "down 95 D1",
                                                        "near 105 D1", "strong 111 H4 7 28"}));
  // Nothing above the highest level: an empty level, not a made-up one.
  PaperHost flat(10'000);
  ASSERT_TRUE(fire_body(flat, "    Log(\"up\", NearestLevel(ASK).price, NearestLevel(ASK).tf)\n",
                        {{"H4", saw(78, 90, 110)}, {"M1", {Bar{120, 121, 119, 120, 1}}}})
                  .ok());
  EXPECT_EQ(flat.take_logs(), std::vector<std::string>{"up 0 NONE"});
}

}  // namespace
}  // namespace ht::service
