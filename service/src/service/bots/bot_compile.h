#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The service's compile of a HalvernScript text: the parse of the language as the terminal's
// editors print it, then the verifier's checks of what every run must respect (an entry always
// carries a stop; declared tunable ranges stay inside the risk limits). The compile is the only
// judge of a script: the terminal's own checks only help before the text is sent.
namespace ht::service {

// A fault of the text itself, at a 1-based line and column.
struct CompileError {
  std::string code;
  std::string message;
  int line = 0;
  int col = 0;
};

// A property the verifier found violated, with the scenario that breaks it.
struct ReportItem {
  std::string code;
  std::string goal;
  int line = 0;
  int col = 0;
  std::string scenario;
};

// One entry of the script's "params:" block with its declared attributes.
struct ScriptParam {
  std::string name;
  double default_value = 0;
  std::optional<std::string> label, description, group;
  std::optional<double> min, max, step;
};

// The parsed program, for the run engine. Expressions and statements are plain trees.
struct Expr {
  enum class Kind { Number, Bool, Name, Field, Call, Not, Neg, Binary };
  Kind kind = Kind::Number;
  double number = 0;  // Number; Bool as 1 or 0
  // Name: the name; Field: the field; Call: the function; Binary: the operator.
  std::string text;
  // Field: the object; Call: the arguments after any leading text; Not, Neg, Binary: operands.
  std::vector<Expr> args;
  std::vector<std::string> arg_names;  // Call: each argument's name, empty when positional
  std::optional<std::string> literal;  // Call of Log or Subscribe: the leading text
  int line = 0;
  int col = 0;
  // The depth of this tree: how deep any walk over it (the run's evaluation among them) recurses.
  int height = 1;
};

struct Stmt {
  enum class Kind { Let, Assign, If, For, Return, Call };
  Kind kind = Kind::Call;
  std::string name;         // Let and Assign: the target; For: the loop variable
  std::vector<Expr> exprs;  // Let, Assign: the value; If: the condition; For: the bounds; Call
  std::vector<Stmt> body;   // If: when true; For: each round
  std::vector<Stmt> otherwise;
  int line = 0;
  int col = 0;
};

struct StateVar {
  std::string name;
  std::string type;  // "float", "int" or "bool"
  double initial = 0;
};

struct Handler {
  std::string event;  // OnInit, OnTick, OnOrderFilled, OnTimer, OnStop, OnBarClose
  std::string arg;    // the handler's argument name, empty when none
  std::vector<Stmt> body;
};

struct CompiledScript {
  std::vector<CompileError> errors;
  std::vector<ReportItem> violations;
  std::vector<ScriptParam> params;
  std::vector<StateVar> state;
  std::vector<Handler> handlers;
  // A digest of the parsed tokens and their structure: comments and spacing do not change it.
  std::string ast_hash;
  std::string strategy_name;

  bool parsed() const { return errors.empty(); }
  // "CERTIFIED" or "REJECTED".
  std::string_view status() const {
    return errors.empty() && violations.empty() ? "CERTIFIED" : "REJECTED";
  }
};

// The compile refuses a text longer than this, and any expression or block nested deeper than
// kMaxNesting (CompileError "NESTING"), so neither the compile nor a run can exhaust its stack.
inline constexpr std::size_t kMaxScriptBytes = 256 * 1024;
inline constexpr int kMaxNesting = 256;

CompiledScript compile_script(std::string_view source);

// The declared argument names of a built-in after any leading text, in call order; empty for an
// unknown name. Log takes further values after these.
std::vector<std::string_view> function_arguments(std::string_view name);

// The built-ins a certified script may call: every one but those reading the live order book. The
// run host must answer each of them (a test holds it to that), so a certified script never meets
// a built-in the service does not run.
std::vector<std::string_view> certifiable_functions();

// The widest risk per trade and percent stop a declared range may reach.
inline constexpr double kMaxRiskPct = 1.0;
inline constexpr double kMaxStopPct = 4.9;

}  // namespace ht::service
