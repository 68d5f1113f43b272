#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/bots/bot_compile.h"

// Runs a compiled script's handlers: names, state, lets, control flow and operators here; every
// built-in (market data, orders, the account, logs) is the host's. The run engine is the host.
namespace ht::service {

// A value of the language: a number, a bool, an enum constant or a structure of values.
struct Value {
  enum class Kind { Number, Bool, Enum, Struct };
  Kind kind = Kind::Number;
  double number = 0;  // Number; Bool as 1 or 0
  std::string word;   // Enum
  std::shared_ptr<const std::map<std::string, Value, std::less<>>> fields;  // Struct

  static Value of(double n) { return Value{Kind::Number, n, {}, {}}; }
  static Value flag(bool b) { return Value{Kind::Bool, b ? 1.0 : 0.0, {}, {}}; }
  static Value constant(std::string w) { return Value{Kind::Enum, 0, std::move(w), {}}; }
  static Value record(std::map<std::string, Value, std::less<>> f) {
    return Value{Kind::Struct, 0, {}, std::make_shared<const decltype(f)>(std::move(f))};
  }
};

class BotHost {
 public:
  virtual ~BotHost() = default;
  // One built-in call with its arguments in declared order (named ones put in place) and, for
  // Log and Subscribe, the leading text. A failure ends the handler with its text.
  virtual Result<Value> call(std::string_view name, const std::vector<Value>& args,
                             const std::optional<std::string>& text) = 0;
};

// What one handler call may spend: statements and values evaluated, and a flag that ends it at
// the next one (the run was stopped). A script's loops have constant bounds but can still nest
// into billions of rounds; past the budget the handler ends and the run may not go on.
struct BotBudget {
  static constexpr std::uint64_t kHandlerSteps = 2'000'000;
  std::uint64_t steps = kHandlerSteps;
  const std::atomic<bool>* cancel = nullptr;
};

class BotRun {
 public:
  // `params` overrides the declared defaults by name.
  BotRun(std::shared_ptr<const CompiledScript> script, const std::map<std::string, double>& params);

  // Runs every handler of `event` in script order with its argument, if it takes one. A fault
  // (a host failure, a division by zero, a value of the wrong kind) ends that handler and is
  // returned with its line. A handler past its budget ends with "halted: <event> ran past its
  // budget" and the run is `halted()` from then on: no handler of it runs again.
  Status fire(std::string_view event, const std::optional<Value>& arg, BotHost& host,
              const BotBudget& budget = {});
  bool halted() const { return halted_; }

  std::optional<Value> state(std::string_view name) const;

 private:
  std::shared_ptr<const CompiledScript> script_;
  std::map<std::string, double, std::less<>> params_;
  std::map<std::string, Value, std::less<>> state_;
  bool halted_ = false;
};

}  // namespace ht::service
