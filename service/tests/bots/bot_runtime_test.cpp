// Running compiled scripts against a recording host: the blank rules bot's bar handler enters
// with its stop and size from the printed formulas, rests its entry for its declared bars, takes
// parameter overrides, and a fault ends the handler with its line; the rules bot with own targets
// hands them to OpenManagedR in its argument order.

#include "service/bots/bot_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "editor_texts.h"

namespace ht::service {
namespace {

struct Call {
  std::string name;
  std::vector<Value> args;
  std::optional<std::string> text;
};

// Answers the built-ins the blank rules bot calls from fixed market figures and records every
// call.
class FakeHost : public BotHost {
 public:
  double rsi = 25;
  double pending = 0;
  std::vector<Call> calls;

  Result<Value> call(std::string_view name, const std::vector<Value>& args,
                     const std::optional<std::string>& text) override {
    calls.push_back({std::string(name), args, text});
    if (name == "Position") {
      return Value::record({{"size", Value::of(0)},
                            {"side", Value::constant("NONE")},
                            {"entry", Value::of(0)},
                            {"pnl_r", Value::of(0)}});
    }
    if (name == "PendingCount") return Value::of(pending);
    if (name == "Candle") {
      return Value::record({{"open", Value::of(99)},
                            {"high", Value::of(101)},
                            {"low", Value::of(98)},
                            {"close", Value::of(100)},
                            {"volume", Value::of(10)}});
    }
    if (name == "ATRPct") return Value::of(1.0);
    if (name == "RSI") return Value::of(rsi);
    if (name == "RiskQty") return Value::of(3.0);
    if (name == "Price") return Value::of(100);
    if (name == "VWAP") return Value::of(101);
    if (name == "HourUTC") return Value::of(10);
    if (name == "Fail") return fail("the feed is silent");
    return Value{};
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
  }
  const Call* find(std::string_view name) const {
    for (const auto& c : calls)
      if (c.name == name) return &c;
    return nullptr;
  }
};

std::vector<double> numbers(const std::vector<Value>& args) {
  std::vector<double> out;
  for (const auto& a : args) out.push_back(a.number);
  return out;
}

std::shared_ptr<const CompiledScript> compiled(const std::string& text) {
  auto script = std::make_shared<CompiledScript>(compile_script(text));
  EXPECT_TRUE(script->errors.empty()) << script->errors[0].message;
  return script;
}

TEST(BotRun, TheBlankRulesBotEntersWithItsStopAndSize) {
  BotRun run(compiled(test::kRulesTexts[0]), {});
  FakeHost host;
  ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, host).ok());
  const auto* risk = host.find("RiskQty");
  const auto* entry = host.find("OpenManagedAt");
  const auto* log = host.find("Log");
  ASSERT_TRUE(risk && entry && log);
  // A stop 2 ATR (1 %) below the close, the risk 0.5 % of the balance, a limit entry at the close.
  EXPECT_EQ(numbers(risk->args), (std::vector<double>{100, 98, 0.5}));
  EXPECT_EQ(entry->args[0].word, "LONG");
  EXPECT_EQ(numbers(entry->args), (std::vector<double>{0, 100, 98, 3, 1}));
  EXPECT_EQ(log->text, "MyRulesBot: LONG entry");
  EXPECT_EQ(numbers(log->args), (std::vector<double>{100}));

  FakeHost calm;
  calm.rsi = 35;
  ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, calm).ok());
  EXPECT_EQ(calm.find("OpenManagedAt"), nullptr);
}

TEST(BotRun, OwnTargetsReachTheEntryAsRAndSharePairs) {
  // The VWAP fade's long side (close under VWAP, RSI under 28, calm ATR, hours 7 to 20) with its
  // own targets (1R half, 2R 30 %, 4R 20 %): the built-in takes each target's R beside its share.
  BotRun run(compiled(test::kRulesTexts[3]), {});
  FakeHost host;
  ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, host).ok());
  const auto* entry = host.find("OpenManagedR");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->args[0].word, "LONG");
  const auto args = numbers(entry->args);
  EXPECT_EQ(std::vector<double>(args.begin() + 4, args.end()),
            (std::vector<double>{1, 0.5, 2, 0.3, 4, 0.2}));
}

TEST(BotRun, CancelsARestingEntryAfterItsDeclaredBars) {
  for (const auto& [overrides, cancel_at] :
       std::vector<std::pair<std::map<std::string, double>, int>>{{{}, 4},
                                                                  {{{"PENDING_BARS", 2}}, 2}}) {
    BotRun run(compiled(test::kRulesTexts[0]), overrides);
    for (int bar = 1; bar <= cancel_at; ++bar) {
      FakeHost host;
      host.pending = 1;
      ASSERT_TRUE(run.fire("OnBarClose", std::nullopt, host).ok());
      const bool cancelled = host.find("CancelAll") != nullptr;
      EXPECT_EQ(cancelled, bar == cancel_at) << "bar " << bar;
      EXPECT_EQ(run.state("pend")->number, bar == cancel_at ? 0 : bar);
    }
  }
}

TEST(BotRun, PutsNamedArgumentsInTheirPlaces) {
  BotRun run(compiled("strategy \"A\"\n\nOnTick(price):\n    BuyMarket(qty=2.0, sl=price * 0.99)\n"
                      "    for i in 0..3:\n        Log(\"i\", i)\n"),
             {});
  FakeHost host;
  ASSERT_TRUE(run.fire("OnTick", Value::of(200), host).ok());
  EXPECT_EQ(host.names(), (std::vector<std::string>{"BuyMarket", "Log", "Log", "Log"}));
  EXPECT_EQ(numbers(host.calls[0].args), (std::vector<double>{198, 2}));
  EXPECT_EQ(numbers(host.calls[3].args), (std::vector<double>{2}));
}

TEST(BotRun, AFaultEndsTheHandlerWithItsLine) {
  BotRun run(compiled("strategy \"A\"\n\nstate:\n    n: float = 0.0\n\nOnTick(price):\n"
                      "    n = n + 1.0\n    let x = price / (n - 1.0)\n    n = 10.0\n"),
             {});
  FakeHost host;
  const auto first = run.fire("OnTick", Value::of(1), host);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "line 8: division by zero");
  EXPECT_EQ(run.state("n")->number, 1);
  EXPECT_TRUE(run.fire("OnTick", Value::of(1), host).ok());
  EXPECT_EQ(run.state("n")->number, 10);
}

// Two nested loops of 100,000 rounds: certified (every loop has constant bounds), yet billions
// of steps. The handler ends at its budget and the run stays halted; a stop from another thread
// ends a handler in the middle of its work.
constexpr const char* kRunaway =
    "strategy \"Loop\"\n\nOnInit():\n    Log(\"start\")\n    for i in 0..100000:\n"
    "        for j in 0..100000:\n            let x = i * j\n\nOnTick(price):\n"
    "    Log(\"tick\")\n";

TEST(BotRun, AHandlerPastItsBudgetHaltsTheRun) {
  BotRun run(compiled(kRunaway), {});
  FakeHost host;
  const auto fired = run.fire("OnInit", std::nullopt, host, BotBudget{10'000});
  ASSERT_FALSE(fired.ok());
  EXPECT_EQ(fired.error(), "halted: OnInit ran past its budget");
  EXPECT_TRUE(run.halted());
  EXPECT_FALSE(run.fire("OnTick", Value::of(1), host).ok());
  EXPECT_EQ(host.names(), std::vector<std::string>{"Log"});
}

// Answers Log by telling the test the handler is under way.
class StartedHost : public BotHost {
 public:
  std::promise<void> started;
  Result<Value> call(std::string_view, const std::vector<Value>&,
                     const std::optional<std::string>&) override {
    started.set_value();
    return Value{};
  }
};

TEST(BotRun, AStopEndsTheRunningHandlerAtOnce) {
  BotRun run(compiled(kRunaway), {});
  StartedHost host;
  std::atomic<bool> stop{false};
  auto started = host.started.get_future();
  auto fired = std::async(std::launch::async, [&] {
    return run.fire("OnInit", std::nullopt, host,
                    BotBudget{std::numeric_limits<std::uint64_t>::max(), &stop});
  });
  started.wait();
  stop = true;
  // Without the stop this handler would run for hours.
  ASSERT_EQ(fired.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto result = fired.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "stopped");
  EXPECT_FALSE(run.halted());
}

}  // namespace
}  // namespace ht::service
