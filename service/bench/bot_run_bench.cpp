// The run engine's share of one bar: the blank rules bot's OnBarClose through the interpreter
// (goal: 20 us or less), beside the same host calls and formulas written directly in C++ as the
// yard stick of the same run.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../tests/editor_texts.h"
#include "service/bots/bot_runtime.h"

namespace ht::service {
namespace {

// Fixed market figures, so every bar takes the entry path (the longest).
class FixedHost : public BotHost {
 public:
  Result<Value> call(std::string_view name, const std::vector<Value>& args,
                     const std::optional<std::string>&) override {
    benchmark::DoNotOptimize(args.data());
    if (name == "Position") return position_;
    if (name == "Candle") return candle_;
    if (name == "ATRPct") return Value::of(1.0);
    if (name == "RSI") return Value::of(25);
    if (name == "RiskQty") return Value::of(3.0);
    return Value::of(0);
  }

 private:
  Value position_ = Value::record({{"size", Value::of(0)}, {"side", Value::constant("NONE")}});
  Value candle_ = Value::record({{"open", Value::of(99)},
                                 {"high", Value::of(101)},
                                 {"low", Value::of(98)},
                                 {"close", Value::of(100)},
                                 {"volume", Value::of(10)}});
};

void InterpretedBar(benchmark::State& state) {
  auto script = std::make_shared<CompiledScript>(compile_script(test::kRulesTexts[0]));
  BotRun run(script, {});
  FixedHost host;
  for (auto _ : state) benchmark::DoNotOptimize(run.fire("OnBarClose", std::nullopt, host).ok());
}
BENCHMARK(InterpretedBar);

// The reference: the same calls in the same order, the same arithmetic, no interpreter.
void DirectBar(benchmark::State& state) {
  FixedHost host;
  const std::optional<std::string> none;
  for (auto _ : state) {
    const auto position = host.call("Position", {}, none);
    if (position->fields->at("size").number != 0) continue;
    if (host.call("PendingCount", {}, none)->number > 0) continue;
    const auto bar = host.call("Candle", {Value::constant("M15"), Value::of(0)}, none);
    const double atr = host.call("ATRPct", {Value::constant("H1"), Value::of(14)}, none)->number;
    if (atr < 0.15 || atr > 2.0) continue;
    if (host.call("RSI", {Value::constant("H1"), Value::of(14)}, none)->number < 30) {
      const double entry = bar->fields->at("close").number;
      const double sl = entry * (1.0 - 2.0 * atr / 100.0);
      const auto qty =
          host.call("RiskQty", {Value::of(entry), Value::of(sl), Value::of(0.5)}, none);
      benchmark::DoNotOptimize(host.call("OpenManagedAt",
                                         {Value::constant("LONG"), Value::of(entry), Value::of(sl),
                                          *qty, Value::of(1.0)},
                                         none)
                                   .ok());
      benchmark::DoNotOptimize(
          host.call("Log", {Value::of(entry)}, std::string("MyRulesBot: LONG entry")).ok());
    }
  }
}
BENCHMARK(DirectBar);

}  // namespace
}  // namespace ht::service
