// A PAPER run end to end without the network: the blank rules bot's handlers through the
// interpreter and the paper host, on falling hourly bars that put RSI under 30 with a 1.5 % ATR.

#include "service/bot_paper_host.h"

#include <gtest/gtest.h>

#include <memory>

#include "editor_texts.h"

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

TEST(PaperHost, StandsDownWithoutEnoughBarsAndNamesWhatItDoesNotRun) {
  auto script = std::make_shared<CompiledScript>(
      compile_script("strategy \"A\"\n\nOnTick(price):\n    let v = VWAP()\n"));
  BotRun run(script, {});
  PaperHost host(10'000);
  host.set_market({{"M1", falling(5, 100)}}, 0);
  EXPECT_EQ(run.fire("OnTick", Value::of(100), host).error(),
            "line 4: VWAP is not run by this service yet");

  BotRun rules(std::make_shared<CompiledScript>(compile_script(test::kRulesTexts[0])), {});
  host.set_market({{"M15", falling(20, 100)}, {"H1", falling(10, 100)}}, 0);
  EXPECT_EQ(rules.fire("OnBarClose", std::nullopt, host).error(),
            "line 69: not enough H1 bars for ATRPct");
  EXPECT_EQ(host.broker().pending_count(), 0);
}

}  // namespace
}  // namespace ht::service
