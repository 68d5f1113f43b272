/*
 * Interprets a compiled script by walking its statement and expression trees. A BotRun holds what
 * lasts between events, the parameters and the state variables, and fire() builds a new Frame for
 * each matching handler, which works on that state by reference. Inside a Frame, run() goes
 * through a block, step() carries out one statement and eval() computes one value, calling each
 * other recursively; built-in calls go out to the BotHost. Faults, a spent budget and a stop
 * travel as exceptions through that recursion, and fire() turns them into a failed Status.
 */
#include "service/bots/bot_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ht::service {
namespace {

// A fault inside one handler's run: it unwinds to fire(), which returns it as the run's failure.
struct Fault {
  std::string message;
};
// The handler spent its budget, or its run was stopped, in the middle of its work.
struct PastBudget {};
struct Cancelled {};

// Being noreturn, it lets the checks below end on a call to it without returning a value.
[[noreturn]] void fault(const Expr& at, std::string_view what) {
  throw Fault{fmt::format("line {}: {}", at.line, what)};
}

bool truthy(const Expr& at, const Value& v) {
  if (v.kind == Value::Kind::Bool || v.kind == Value::Kind::Number) return v.number != 0;
  fault(at, "a condition must be a bool or a number");
}

double number_value(const Expr& at, const Value& v) {
  if (v.kind == Value::Kind::Number || v.kind == Value::Kind::Bool) return v.number;
  fault(at, "a number is needed here");
}

// An enum equals only an enum with the same word, so comparing one with a number gives false
// rather than a fault. Bools and numbers compare by number, so true == 1 holds.
bool same(const Value& a, const Value& b) {
  if (a.kind == Value::Kind::Enum || b.kind == Value::Kind::Enum) {
    return a.kind == b.kind && a.word == b.word;
  }
  return a.number == b.number;
}

// One handler's run: its lets and loop variables over the run's state and parameters.
class Frame {
 public:
  Frame(std::map<std::string, Value, std::less<>>& state,
        const std::map<std::string, double, std::less<>>& params, BotHost& host,
        const BotBudget& budget)
      : state_(state), params_(params), host_(host), budget_(budget) {}

  // One flat map for the whole handler: blocks open no scope of their own, so a let inside an if
  // or a loop stays visible after it, and a repeated let overwrites the earlier value.
  std::map<std::string, Value, std::less<>> locals;

  // False once a return was reached.
  bool run(const std::vector<Stmt>& body) {
    for (const auto& stmt : body) {
      if (!step(stmt)) return false;
    }
    return true;
  }

 private:
  std::map<std::string, Value, std::less<>>& state_;
  const std::map<std::string, double, std::less<>>& params_;
  BotHost& host_;
  // A copy, so each handler counts down its own steps from the full allowance.
  BotBudget budget_;
  // The compile bounds the depth of blocks and of expressions; a run keeps the same bounds
  // whatever it is handed.
  int blocks_ = 0;
  int values_ = 0;

  // Every statement and every value evaluated is one step of the handler's budget.
  void spend() {
    // Tested before the decrement, so a budget of 4 allows exactly four steps. `let x = 1 + 2`
    // takes those four: the statement, the sum and its two numbers.
    if (budget_.steps-- == 0) throw PastBudget{};
    if (budget_.cancel != nullptr && budget_.cancel->load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
  }

  class Deeper {
   public:
    Deeper(int& depth, int line) : depth_(depth) {
      if (++depth_ > kMaxNesting) {
        // The destructor does not run when a constructor throws, so the count is restored here by
        // hand.
        --depth_;
        throw Fault{fmt::format("line {}: nesting deeper than {}", line, kMaxNesting)};
      }
    }
    ~Deeper() { --depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    int& depth_;
  };

  bool step(const Stmt& s) {
    spend();
    const Deeper deeper(blocks_, s.line);
    switch (s.kind) {
      case Stmt::Kind::Let:
        locals[s.name] = eval(s.exprs[0]);
        return true;
      case Stmt::Kind::Assign:
        state_[s.name] = eval(s.exprs[0]);
        return true;
      case Stmt::Kind::Return:
        return false;
      case Stmt::Kind::Call:
        eval(s.exprs[0]);
        return true;
      case Stmt::Kind::If:
        // The branch's result is passed up, so a return inside it ends the enclosing blocks too.
        return truthy(s.exprs[0], eval(s.exprs[0])) ? run(s.body) : run(s.otherwise);
      case Stmt::Kind::For: {
        // Bounds are whole numbers or parameters, so every loop ends; the upper one is excluded.
        const auto low = static_cast<long long>(number_value(s.exprs[0], eval(s.exprs[0])));
        const auto high = static_cast<long long>(number_value(s.exprs[1], eval(s.exprs[1])));
        // The count is kept in i, apart from the script's variable, so nothing the body does to
        // that name changes the number of rounds. Bounds 0 and 3 give 0, 1, 2; a low bound at or
        // above the high one gives no round.
        for (long long i = low; i < high; ++i) {
          locals[s.name] = Value::of(static_cast<double>(i));
          if (!run(s.body)) return false;
        }
        return true;
      }
    }
    return true;
  }

  // The order of lookup decides shadowing: a local hides a state variable of the same name, which
  // hides a parameter.
  Value name(const Expr& e) {
    if (auto it = locals.find(e.text); it != locals.end()) return it->second;
    if (auto it = state_.find(e.text); it != state_.end()) return it->second;
    if (auto it = params_.find(e.text); it != params_.end()) return Value::of(it->second);
    return Value::constant(e.text);  // the compile admitted only declared names and constants
  }

  Value binary(const Expr& e) {
    const auto& op = e.text;
    if (op == "and") {
      // The right side is evaluated only when the left is true, so `n != 0 and 10 / n > 1` does
      // not divide when n is 0. "or" likewise skips its right side when the left is true.
      return Value::flag(truthy(e.args[0], eval(e.args[0])) && truthy(e.args[1], eval(e.args[1])));
    }
    if (op == "or") {
      return Value::flag(truthy(e.args[0], eval(e.args[0])) || truthy(e.args[1], eval(e.args[1])));
    }
    const Value a = eval(e.args[0]);
    const Value b = eval(e.args[1]);
    // Equality comes before the number checks because enums may be compared this way, while the
    // operators below fault on them.
    if (op == "==") return Value::flag(same(a, b));
    if (op == "!=") return Value::flag(!same(a, b));
    const double x = number_value(e.args[0], a);
    const double y = number_value(e.args[1], b);
    if (op == "<") return Value::flag(x < y);
    if (op == "<=") return Value::flag(x <= y);
    if (op == ">") return Value::flag(x > y);
    if (op == ">=") return Value::flag(x >= y);
    if (op == "+") return Value::of(x + y);
    if (op == "-") return Value::of(x - y);
    if (op == "*") return Value::of(x * y);
    if (y == 0) fault(e, "division by zero");
    // fmod keeps the sign of the left operand: -7 and 3 give -1.
    return Value::of(op == "/" ? x / y : std::fmod(x, y));
  }

  Value call(const Expr& e) {
    const auto declared = function_arguments(e.text);
    // Slots that the call leaves out keep a default Value, the number 0. With declared arguments
    // a, b, c, a call passing 1 and c = 5 fills slots 0 and 2 and leaves b at 0.
    std::vector<Value> args(std::max(declared.size(), e.args.size()));
    std::size_t next = 0;
    for (std::size_t k = 0; k < e.args.size(); ++k) {
      // Named arguments advance the position as well, so an unnamed one goes by its place in the
      // call.
      std::size_t slot = next++;
      if (!e.arg_names[k].empty()) {
        slot = static_cast<std::size_t>(
            std::find(declared.begin(), declared.end(), e.arg_names[k]) - declared.begin());
      }
      args[slot] = eval(e.args[k]);
    }
    auto result = host_.call(e.text, args, e.literal);
    if (!result) fault(e, result.error());
    return std::move(*result);
  }

  Value eval(const Expr& e) {
    spend();
    const Deeper deeper(values_, e.line);
    switch (e.kind) {
      case Expr::Kind::Number:
        return Value::of(e.number);
      case Expr::Kind::Bool:
        return Value::flag(e.number != 0);
      case Expr::Kind::Name:
        return name(e);
      case Expr::Kind::Not:
        return Value::flag(!truthy(e.args[0], eval(e.args[0])));
      case Expr::Kind::Neg:
        return Value::of(-number_value(e.args[0], eval(e.args[0])));
      case Expr::Kind::Binary:
        return binary(e);
      case Expr::Kind::Call:
        return call(e);
      case Expr::Kind::Field: {
        const Value object = eval(e.args[0]);
        if (object.kind != Value::Kind::Struct) fault(e, "only a structure has fields");
        const auto it = object.fields->find(e.text);
        if (it == object.fields->end()) fault(e, fmt::format("no field {}", e.text));
        return it->second;
      }
    }
    return Value{};
  }
};

}  // namespace

BotRun::BotRun(std::shared_ptr<const CompiledScript> script,
               const std::map<std::string, double>& params)
    : script_(std::move(script)) {
  for (const auto& p : script_->params) {
    const auto it = params.find(p.name);
    // Only declared parameters are taken over; other names in `params` are ignored.
    params_[p.name] = it == params.end() ? p.default_value : it->second;
  }
  for (const auto& v : script_->state) {
    state_[v.name] = v.type == "bool" ? Value::flag(v.initial != 0) : Value::of(v.initial);
  }
}

Status BotRun::fire(std::string_view event, const std::optional<Value>& arg, BotHost& host,
                    const BotBudget& budget) {
  if (halted_) return fail("the run was halted");
  for (const auto& handler : script_->handlers) {
    if (handler.event != event) continue;
    // Lets end with the handler, while assignments to state are written straight through and
    // remain even if it later fails.
    Frame frame(state_, params_, host, budget);
    if (!handler.arg.empty() && arg) frame.locals[handler.arg] = *arg;
    try {
      frame.run(handler.body);
    } catch (const Fault& f) {
      // Returning here also skips any later handlers of the same event, but the run can be fired
      // again.
      return fail(f.message);
    } catch (const PastBudget&) {
      // Only a spent budget halts the run for good; a fault or a stop leaves this flag alone.
      halted_ = true;
      return fail(fmt::format("halted: {} ran past its budget", event));
    } catch (const Cancelled&) {
      return fail("stopped");
    }
  }
  return ok_status();
}

// Hands out a copy of a state variable; parameters and lets are not found here.
std::optional<Value> BotRun::state(std::string_view name) const {
  const auto it = state_.find(name);
  if (it == state_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ht::service
