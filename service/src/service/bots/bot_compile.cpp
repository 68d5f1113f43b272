#include "service/bots/bot_compile.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

namespace ht::service {
namespace {

// The built-in functions with their arguments in call order. "*" lets further arguments follow
// (Log's values); the first argument of Subscribe and Log is a text literal.
struct Function {
  std::string_view name;
  std::string_view args;
  bool entry = false;  // opens a position: must carry a stop
  bool book = false;   // reads the live order book, which this service does not run
};

constexpr Function kFunctions[] = {
    {"EMA", "tf,period"},
    {"SMA", "tf,period"},
    {"RSI", "tf,period"},
    {"ATRPct", "tf,period"},
    {"RelVolume", "tf,period"},
    {"Trend", "tf"},
    {"ChangePct", "tf,period"},
    {"VWAP", ""},
    {"Price", ""},
    {"Candle", "tf,index"},
    {"GetTierDensity", "side,fromPct,toPct", false, true},
    {"DensityAt", "price,side", false, true},
    {"FindWall", "side,bandPct", false, true},
    {"BookImbalance", "bandPct", false, true},
    {"Liquidations", "windowSec", false, true},
    {"GetGlobalLevels", "count"},
    {"NearestLevel", "side"},
    {"GetSqueezeZones", ""},
    {"GetAccumBoxes", "tf"},
    {"PrevDaySweep", ""},
    {"BBWidthPct", "tf,period"},
    {"BBSqueeze", "tf"},
    {"BuyMarket", "sl,qty", true},
    {"SellMarket", "sl,qty", true},
    {"BuyLimit", "price,sl,qty", true},
    {"SellLimit", "price,sl,qty", true},
    {"BuyStop", "price,sl,qty", true},
    {"SellStop", "price,sl,qty", true},
    {"OpenManaged", "side,entry,sl,qty", true},
    {"OrderCancel", "orderId"},
    {"CancelAll", ""},
    {"ModifySL", "sl"},
    {"ClosePosition", ""},
    {"Position", ""},
    {"PendingCount", ""},
    {"RiskQty", "entry,sl,riskPct"},
    {"Account", ""},
    {"SetTimer", "sec"},
    {"Subscribe", "symbol"},
    {"Log", "text,*"},
    {"HourUTC", ""},
    {"TraveledATR", ""},
    {"FVG", "tf,dir"},
    {"ROC", "tf,period"},
    {"NBarExtreme", "tf,count,dir"},
    {"MedianRange", "tf,lookback"},
    {"PrevDayLevel", "side"},
    {"ADX", "tf,period"},
    {"OpenManagedR", "side,entry,sl,qty,r1,w1,r2,w2,r3,w3", true},
    {"OpenManagedAt", "side,entry,sl,qty,kind", true},
    {"SetBarTimeframe", "tf"},
};

constexpr std::string_view kEnums[] = {"BID",   "ASK",  "LONG",       "SHORT",     "UP", "DOWN",
                                       "RANGE", "NONE", "SWEPT_HIGH", "SWEPT_LOW", "M1", "M5",
                                       "M15",   "H1",   "H4",         "D1",        "W1"};
constexpr std::string_view kKeywords[] = {"strategy", "params", "state", "if",     "else",
                                          "for",      "in",     "let",   "return", "not",
                                          "and",      "or",     "true",  "false",  "while"};
constexpr std::string_view kHandlers[] = {"OnInit",  "OnTick", "OnOrderFilled",
                                          "OnTimer", "OnStop", "OnBarClose"};

template <class List>
bool listed(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

const Function* find_function(std::string_view name) {
  for (const auto& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<std::string_view> split_args(std::string_view args) {
  std::vector<std::string_view> out;
  while (!args.empty()) {
    const auto comma = args.find(',');
    out.push_back(args.substr(0, comma));
    if (comma == std::string_view::npos) break;
    args.remove_prefix(comma + 1);
  }
  return out;
}

enum class Tok { Ident, Number, String, Op, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int col = 0;
};

struct Line {
  int number = 0;
  int indent = 0;
  std::vector<Token> toks;  // always ends with an End token
};

// A fault found inside one line. The parser drops that line (and the block it opens) and goes
// on, so one compile reports the faults of every line, not only the first.
struct LineFault {
  std::string code;
  std::string message;
  int col = 0;
};

[[noreturn]] void fault(std::string code, std::string message, int col) {
  throw LineFault{std::move(code), std::move(message), col};
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The tokens of one line after its indentation, up to a comment.
std::vector<Token> lex(std::string_view text, int start) {
  std::vector<Token> toks;
  std::size_t i = static_cast<std::size_t>(start);
  while (i < text.size()) {
    const char c = text[i];
    const int col = static_cast<int>(i) + 1;
    if (c == ' ' || c == '\r') {
      ++i;
    } else if (c == '\t') {
      fault("TAB", "tabs are not allowed: indent with spaces", col);
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      const auto close = text.find('"', i + 1);
      if (close == std::string_view::npos)
        fault("UNTERMINATED_STRING", "the text has no closing quote", col);
      toks.push_back({Tok::String, std::string(text.substr(i + 1, close - i - 1)), col});
      i = close + 1;
    } else if (digit(c)) {
      std::size_t j = i;
      while (j < text.size() && digit(text[j])) ++j;
      // "0..N" is a range, not the number "0.".
      if (j + 1 < text.size() && text[j] == '.' && digit(text[j + 1])) {
        ++j;
        while (j < text.size() && digit(text[j])) ++j;
      }
      toks.push_back({Tok::Number, std::string(text.substr(i, j - i)), col});
      i = j;
    } else if (ident_start(c)) {
      std::size_t j = i;
      while (j < text.size() && ident_char(text[j])) ++j;
      toks.push_back({Tok::Ident, std::string(text.substr(i, j - i)), col});
      i = j;
    } else {
      static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", ".."};
      const auto two = text.substr(i, 2);
      if (two.size() == 2 && listed(kTwo, two)) {
        toks.push_back({Tok::Op, std::string(two), col});
        i += 2;
      } else if (std::string_view("<>+-*/%=.,:()").find(c) != std::string_view::npos) {
        toks.push_back({Tok::Op, std::string(1, c), col});
        ++i;
      } else {
        fault("UNEXPECTED_CHARACTER", fmt::format("unexpected character '{}'", c), col);
      }
    }
  }
  toks.push_back({Tok::End, "", static_cast<int>(text.size()) + 1});
  return toks;
}

class Parser {
 public:
  explicit Parser(std::string_view source) {
    int number = 0;
    while (true) {
      const auto nl = source.find('\n');
      const auto text = source.substr(0, nl);
      ++number;
      std::size_t indent = 0;
      while (indent < text.size() && text[indent] == ' ') ++indent;
      try {
        Line line{number, static_cast<int>(indent), lex(text, static_cast<int>(indent))};
        if (line.toks.size() > 1) lines_.push_back(std::move(line));
      } catch (const LineFault& f) {
        error(f, number);
      }
      if (nl == std::string_view::npos) break;
      source.remove_prefix(nl + 1);
    }
  }

  CompiledScript run() {
    for (const auto& e : kEnums) names_global_.emplace(e);
    bool strategy = false;
    bool handler = false;
    while (at_ < lines_.size()) {
      const Line& line = lines_[at_];
      const auto& first = line.toks[0];
      try {
        if (line.indent != 0) fault("UNEXPECTED_INDENT", "unexpected indentation", 1);
        if (first.text == "strategy" && first.kind == Tok::Ident) {
          if (strategy) fault("DUPLICATE_STRATEGY", "the strategy is named twice", first.col);
          strategy_line(line);
          strategy = true;
          ++at_;
        } else if (first.text == "params" && line.toks[1].text == ":") {
          expect_end(line, 2);
          hash_line(line, 0);
          ++at_;
          params_block();
        } else if (first.text == "state" && line.toks[1].text == ":") {
          expect_end(line, 2);
          hash_line(line, 0);
          ++at_;
          state_block();
        } else {
          out_.handlers.push_back(handler_head(line));
          handler = true;
          ++at_;
          block(0, 1, out_.handlers.back().body);
        }
      } catch (const LineFault& f) {
        error(f, line.number);
        skip_deeper(line.indent);
      }
    }
    if (!strategy)
      error({"MISSING_STRATEGY", "the script must name its strategy: strategy \"Name\"", 1}, 1);
    if (!handler)
      error({"NO_HANDLER", "the script has no event handler (OnInit, OnTick, ...)", 1}, 1);
    verify_params();
    if (out_.errors.empty()) {
      std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
      SHA256(reinterpret_cast<const unsigned char*>(hash_text_.data()), hash_text_.size(),
             digest.data());
      static constexpr char kHex[] = "0123456789abcdef";
      for (const auto b : digest) {
        out_.ast_hash += kHex[b >> 4];
        out_.ast_hash += kHex[b & 0x0f];
      }
    } else {
      out_.violations.clear();
    }
    return std::move(out_);
  }

 private:
  std::vector<Line> lines_;
  std::size_t at_ = 0;
  CompiledScript out_;
  std::set<std::string, std::less<>> names_global_;  // enums, params, state
  std::set<std::string, std::less<>> state_;
  std::set<std::string, std::less<>> params_;
  std::set<std::string, std::less<>> locals_;
  std::string hash_text_;
  std::vector<int> param_lines_;
  // How deep the expression being read sits in its line: the parse of "(((...)))", "- - x" or
  // "not not x" recurses once per level, so the level is bounded before the stack is.
  int nesting_ = 0;

  // One level deeper for the life of the guard, refused past the limit at `at`'s column.
  class Deeper {
   public:
    Deeper(int& nesting, const Token& at) : nesting_(nesting) {
      if (++nesting_ > kMaxNesting) {
        --nesting_;
        too_deep(at.col);
      }
    }
    ~Deeper() { --nesting_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    int& nesting_;
  };

  [[noreturn]] static void too_deep(int col) {
    fault("NESTING", fmt::format("nesting deeper than {}", kMaxNesting), col);
  }

  // A node over its operands: its height is checked as the tree grows, so a long chain such as
  // "1 + 1 + ... + 1", which the parse reads without recursing, is bounded too.
  static void grown(Expr& e) {
    int below = 0;
    for (const auto& arg : e.args) below = std::max(below, arg.height);
    e.height = below + 1;
    if (e.height > kMaxNesting) too_deep(e.col);
  }

  void error(const LineFault& f, int line) {
    if (out_.errors.size() < 50) out_.errors.push_back({f.code, f.message, line, f.col});
  }

  // The structure, not the spelling: the depth and the tokens of each line.
  void hash_line(const Line& line, int depth) {
    hash_text_ += std::to_string(depth);
    for (const auto& t : line.toks) {
      hash_text_ += '\x1f';
      hash_text_ += static_cast<char>('0' + static_cast<int>(t.kind));
      hash_text_ += t.text;
    }
    hash_text_ += '\n';
  }

  void skip_deeper(int indent) {
    ++at_;
    while (at_ < lines_.size() && lines_[at_].indent > indent) ++at_;
  }

  static void expect_end(const Line& line, std::size_t i) {
    const auto& t = line.toks[i];
    if (t.kind != Tok::End)
      fault("UNEXPECTED_TOKEN", fmt::format("unexpected '{}'", t.text), t.col);
  }

  static const Token& expect_op(const Line& line, std::size_t i, std::string_view op) {
    const auto& t = line.toks[i];
    if (t.kind != Tok::Op || t.text != op) {
      fault("EXPECTED", fmt::format("expected '{}'", op), t.col);
    }
    return t;
  }

  static const Token& expect_name(const Line& line, std::size_t i) {
    const auto& t = line.toks[i];
    if (t.kind != Tok::Ident || listed(kKeywords, t.text))
      fault("EXPECTED_NAME", "expected a name", t.col);
    return t;
  }

  // A number with an optional leading minus; returns it and moves `i` past it.
  static double number_at(const Line& line, std::size_t& i) {
    bool negative = false;
    if (line.toks[i].kind == Tok::Op && line.toks[i].text == "-") {
      negative = true;
      ++i;
    }
    const auto& t = line.toks[i];
    if (t.kind != Tok::Number) fault("EXPECTED_NUMBER", "expected a number", t.col);
    double value = 0;
    std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
    ++i;
    return negative ? -value : value;
  }

  void strategy_line(const Line& line) {
    const auto& name = line.toks[1];
    if (name.kind != Tok::String)
      fault("EXPECTED_STRING", "expected the strategy's name in quotes", name.col);
    expect_end(line, 2);
    out_.strategy_name = name.text;
    hash_line(line, 0);
  }

  // The indentation of the block that opens after a header at `parent`; without one the fault
  // is recorded at the line where the block should be.
  std::optional<int> open_block(int parent) {
    if (at_ < lines_.size() && lines_[at_].indent > parent) return lines_[at_].indent;
    const int line = at_ < lines_.size() ? lines_[at_].number : lines_.back().number;
    error({"EMPTY_BLOCK", "expected an indented block", 1}, line);
    return std::nullopt;
  }

  void params_block() {
    const auto opened = open_block(0);
    if (!opened) return;
    const int indent = *opened;
    while (at_ < lines_.size() && lines_[at_].indent >= indent) {
      const Line& line = lines_[at_];
      try {
        if (line.indent != indent) fault("UNEXPECTED_INDENT", "unexpected indentation", 1);
        ScriptParam param;
        param.name = expect_name(line, 0).text;
        if (names_global_.contains(param.name)) {
          fault("NAME_TAKEN", fmt::format("{} is declared twice", param.name), line.toks[0].col);
        }
        expect_op(line, 1, "=");
        std::size_t i = 2;
        param.default_value = number_at(line, i);
        expect_end(line, i);
        hash_line(line, 1);
        ++at_;
        while (at_ < lines_.size() && lines_[at_].indent > indent) {
          const Line& attr = lines_[at_++];
          try {
            attribute(attr, param);
          } catch (const LineFault& f) {
            error(f, attr.number);
          }
        }
        names_global_.insert(param.name);
        params_.insert(param.name);
        param_lines_.push_back(line.number);
        out_.params.push_back(std::move(param));
      } catch (const LineFault& f) {
        error(f, line.number);
        skip_deeper(line.indent);
      }
    }
  }

  void attribute(const Line& line, ScriptParam& param) {
    const auto& key = line.toks[0];
    expect_op(line, 1, "=");
    hash_line(line, 2);
    const auto& value = line.toks[2];
    if (key.text == "label" || key.text == "description" || key.text == "group") {
      if (value.kind != Tok::String)
        fault("EXPECTED_STRING", "expected a text in quotes", value.col);
      expect_end(line, 3);
      auto& slot = key.text == "label"   ? param.label
                   : key.text == "group" ? param.group
                                         : param.description;
      slot = value.text;
    } else if (key.text == "min" || key.text == "max" || key.text == "step") {
      std::size_t i = 2;
      const double number = number_at(line, i);
      expect_end(line, i);
      auto& slot = key.text == "min" ? param.min : key.text == "max" ? param.max : param.step;
      slot = number;
    } else {
      fault("UNKNOWN_ATTRIBUTE", fmt::format("unknown parameter attribute {}", key.text), key.col);
    }
  }

  void state_block() {
    const auto opened = open_block(0);
    if (!opened) return;
    const int indent = *opened;
    while (at_ < lines_.size() && lines_[at_].indent >= indent) {
      const Line& line = lines_[at_++];
      try {
        if (line.indent != indent) fault("UNEXPECTED_INDENT", "unexpected indentation", 1);
        const auto& name = expect_name(line, 0);
        if (names_global_.contains(name.text)) {
          fault("NAME_TAKEN", fmt::format("{} is declared twice", name.text), name.col);
        }
        expect_op(line, 1, ":");
        const auto& type = line.toks[2];
        if (type.text != "float" && type.text != "int" && type.text != "bool") {
          fault("UNKNOWN_TYPE", "a state variable is float, int or bool", type.col);
        }
        expect_op(line, 3, "=");
        std::size_t i = 4;
        StateVar var{name.text, type.text, 0};
        if (type.text == "bool") {
          const auto& v = line.toks[4];
          if (v.text != "true" && v.text != "false")
            fault("EXPECTED_BOOL", "expected true or false", v.col);
          var.initial = v.text == "true" ? 1 : 0;
          ++i;
        } else {
          var.initial = number_at(line, i);
        }
        expect_end(line, i);
        out_.state.push_back(std::move(var));
        hash_line(line, 1);
        names_global_.insert(name.text);
        state_.insert(name.text);
      } catch (const LineFault& f) {
        error(f, line.number);
      }
    }
  }

  Handler handler_head(const Line& line) {
    const auto& name = line.toks[0];
    if (name.kind != Tok::Ident)
      fault("UNEXPECTED_TOKEN", fmt::format("unexpected '{}'", name.text), name.col);
    if (name.text == "OnOrderBookUpdate") {
      fault("BOOK_UNSUPPORTED",
            "OnOrderBookUpdate reads the live order book, which this service does not run",
            name.col);
    }
    if (!listed(kHandlers, name.text)) {
      fault("UNKNOWN_HANDLER", fmt::format("unknown event handler {}", name.text), name.col);
    }
    expect_op(line, 1, "(");
    locals_.clear();
    Handler handler{name.text, "", {}};
    std::size_t i = 2;
    if (line.toks[i].kind == Tok::Ident) {
      handler.arg = expect_name(line, i++).text;
      locals_.insert(handler.arg);
    }
    expect_op(line, i, ")");
    expect_op(line, i + 1, ":");
    expect_end(line, i + 2);
    hash_line(line, 0);
    return handler;
  }

  // The statements of a block deeper than `parent`, into `into`.
  void block(int parent, int depth, std::vector<Stmt>& into) {
    const auto opened = open_block(parent);
    if (!opened) return;
    const int indent = *opened;
    if (depth > kMaxNesting) {
      error({"NESTING", fmt::format("nesting deeper than {}", kMaxNesting), indent + 1},
            lines_[at_].number);
      while (at_ < lines_.size() && lines_[at_].indent >= indent) ++at_;
      return;
    }
    while (at_ < lines_.size() && lines_[at_].indent >= indent) {
      const Line& line = lines_[at_];
      try {
        if (line.indent != indent) fault("UNEXPECTED_INDENT", "unexpected indentation", 1);
        into.push_back(statement(line, indent, depth));
      } catch (const LineFault& f) {
        error(f, line.number);
        skip_deeper(line.indent);
      }
    }
  }

  Stmt statement(const Line& line, int indent, int depth) {
    const auto& first = line.toks[0];
    hash_line(line, depth);
    Stmt stmt;
    stmt.line = line.number;
    stmt.col = first.col;
    if (first.kind == Tok::Ident && first.text == "while") {
      fault("WHILE",
            "while does not exist in HalvernScript - only `for i in 0..N:` with constant bounds",
            first.col);
    }
    if (first.kind == Tok::Ident && first.text == "let") {
      const auto& name = expect_name(line, 1);
      if (names_global_.contains(name.text)) {
        fault("NAME_TAKEN", fmt::format("{} is already declared", name.text), name.col);
      }
      expect_op(line, 2, "=");
      std::size_t i = 3;
      stmt.kind = Stmt::Kind::Let;
      stmt.name = name.text;
      stmt.exprs.push_back(expression(line, i));
      expect_end(line, i);
      locals_.insert(name.text);
      ++at_;
      return stmt;
    }
    if (first.kind == Tok::Ident && first.text == "return") {
      expect_end(line, 1);
      stmt.kind = Stmt::Kind::Return;
      ++at_;
      return stmt;
    }
    if (first.kind == Tok::Ident && first.text == "if") {
      std::size_t i = 1;
      stmt.kind = Stmt::Kind::If;
      stmt.exprs.push_back(expression(line, i));
      expect_op(line, i, ":");
      expect_end(line, i + 1);
      ++at_;
      block(indent, depth + 1, stmt.body);
      if (at_ < lines_.size() && lines_[at_].indent == indent &&
          lines_[at_].toks[0].text == "else") {
        const Line& other = lines_[at_];
        expect_op(other, 1, ":");
        expect_end(other, 2);
        hash_line(other, depth);
        ++at_;
        block(indent, depth + 1, stmt.otherwise);
      }
      return stmt;
    }
    if (first.kind == Tok::Ident && first.text == "else")
      fault("ELSE_WITHOUT_IF", "else without if", first.col);
    if (first.kind == Tok::Ident && first.text == "for") {
      const auto& var = expect_name(line, 1);
      if (line.toks[2].text != "in") fault("EXPECTED", "expected 'in'", line.toks[2].col);
      std::size_t i = 3;
      stmt.kind = Stmt::Kind::For;
      stmt.name = var.text;
      stmt.exprs.push_back(bound(line, i));
      expect_op(line, i++, "..");
      stmt.exprs.push_back(bound(line, i));
      expect_op(line, i, ":");
      expect_end(line, i + 1);
      locals_.insert(var.text);
      ++at_;
      block(indent, depth + 1, stmt.body);
      return stmt;
    }
    if (first.kind == Tok::Ident && line.toks[1].kind == Tok::Op && line.toks[1].text == "=") {
      if (!state_.contains(first.text)) {
        fault("UNKNOWN_NAME",
              fmt::format("cannot assign to {}: it is not a state variable", first.text),
              first.col);
      }
      std::size_t i = 2;
      stmt.kind = Stmt::Kind::Assign;
      stmt.name = first.text;
      stmt.exprs.push_back(expression(line, i));
      expect_end(line, i);
      ++at_;
      return stmt;
    }
    std::size_t i = 0;
    auto call = expression(line, i);
    if (call.kind != Expr::Kind::Call) {
      fault("EXPECTED_STATEMENT", "a statement is a call, let, an assignment, if, for or return",
            first.col);
    }
    expect_end(line, i);
    stmt.kind = Stmt::Kind::Call;
    stmt.exprs.push_back(std::move(call));
    ++at_;
    return stmt;
  }

  static Expr leaf(Expr::Kind kind, const Token& t, int line) {
    Expr e;
    e.kind = kind;
    e.line = line;
    e.col = t.col;
    return e;
  }

  static double number_of(const Token& t) {
    double value = 0;
    std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
    return value;
  }

  // A loop bound: a whole number or a parameter, so every loop ends.
  Expr bound(const Line& line, std::size_t& i) {
    const auto& t = line.toks[i];
    if (t.kind == Tok::Number && t.text.find('.') == std::string::npos) {
      ++i;
      auto e = leaf(Expr::Kind::Number, t, line.number);
      e.number = number_of(t);
      return e;
    }
    if (t.kind == Tok::Ident && params_.contains(t.text)) {
      ++i;
      auto e = leaf(Expr::Kind::Name, t, line.number);
      e.text = t.text;
      return e;
    }
    fault("LOOP_BOUND", "a loop bound is a whole number or a parameter", t.col);
  }

  static bool is_op(const Token& t, std::string_view op) {
    return t.kind == Tok::Op && t.text == op;
  }
  static bool is_word(const Token& t, std::string_view w) {
    return t.kind == Tok::Ident && t.text == w;
  }

  // Binary operators by level, loosest first: or, and, comparisons (which do not chain), sums,
  // products. "not" sits between "and" and the comparisons.
  static bool binary_at(const Token& t, int level) {
    static constexpr std::string_view kCmp[] = {"==", "!=", "<", "<=", ">", ">="};
    switch (level) {
      case 0:
        return is_word(t, "or");
      case 1:
        return is_word(t, "and");
      case 2:
        return t.kind == Tok::Op && listed(kCmp, t.text);
      case 3:
        return is_op(t, "+") || is_op(t, "-");
      default:
        return is_op(t, "*") || is_op(t, "/") || is_op(t, "%");
    }
  }

  Expr binary(const Line& line, std::size_t& i, int level) {
    if (level > 4) return unary(line, i);
    if (level == 2 && is_word(line.toks[i], "not")) {
      const Deeper deeper(nesting_, line.toks[i]);
      auto e = leaf(Expr::Kind::Not, line.toks[i], line.number);
      ++i;
      e.args.push_back(binary(line, i, 2));
      grown(e);
      return e;
    }
    Expr left = binary(line, i, level + 1);
    while (binary_at(line.toks[i], level)) {
      auto e = leaf(Expr::Kind::Binary, line.toks[i], line.number);
      e.text = line.toks[i].text;
      ++i;
      e.args.push_back(std::move(left));
      e.args.push_back(binary(line, i, level + 1));
      grown(e);
      left = std::move(e);
      if (level == 2) break;
    }
    return left;
  }

  Expr expression(const Line& line, std::size_t& i) {
    const Deeper deeper(nesting_, line.toks[i]);
    return binary(line, i, 0);
  }

  Expr unary(const Line& line, std::size_t& i) {
    if (is_op(line.toks[i], "-")) {
      const Deeper deeper(nesting_, line.toks[i]);
      auto e = leaf(Expr::Kind::Neg, line.toks[i], line.number);
      ++i;
      e.args.push_back(unary(line, i));
      grown(e);
      return e;
    }
    Expr e = primary(line, i);
    while (is_op(line.toks[i], ".")) {
      ++i;
      const auto& field = line.toks[i];
      if (field.kind != Tok::Ident) fault("EXPECTED_NAME", "expected a field name", field.col);
      auto access = leaf(Expr::Kind::Field, field, line.number);
      access.text = field.text;
      access.args.push_back(std::move(e));
      grown(access);
      e = std::move(access);
      ++i;
    }
    return e;
  }

  Expr primary(const Line& line, std::size_t& i) {
    const auto& t = line.toks[i];
    if (t.kind == Tok::Number) {
      ++i;
      auto e = leaf(Expr::Kind::Number, t, line.number);
      e.number = number_of(t);
      return e;
    }
    if (is_op(t, "(")) {
      ++i;
      auto inner = expression(line, i);
      expect_op(line, i++, ")");
      return inner;
    }
    if (t.kind == Tok::String) {
      fault("TEXT_NOT_ALLOWED", "a text in quotes can only open a Log or Subscribe call", t.col);
    }
    if (t.kind != Tok::Ident) {
      fault("EXPECTED_VALUE",
            t.kind == Tok::End ? "the line ends where a value is expected"
                               : fmt::format("unexpected '{}'", t.text),
            t.col);
    }
    if (is_op(line.toks[i + 1], "(")) return call(line, i);
    ++i;
    if (t.text == "true" || t.text == "false") {
      auto e = leaf(Expr::Kind::Bool, t, line.number);
      e.number = t.text == "true" ? 1 : 0;
      return e;
    }
    if (!names_global_.contains(t.text) && !locals_.contains(t.text)) {
      fault("UNKNOWN_NAME", fmt::format("unknown name {}", t.text), t.col);
    }
    auto e = leaf(Expr::Kind::Name, t, line.number);
    e.text = t.text;
    return e;
  }

  Expr call(const Line& line, std::size_t& i) {
    const auto& name = line.toks[i];
    const Function* fn = find_function(name.text);
    if (fn == nullptr)
      fault("UNKNOWN_FUNCTION", fmt::format("unknown function {}", name.text), name.col);
    if (fn->book) {
      fault("BOOK_UNSUPPORTED",
            fmt::format("{} reads the live order book, which this service does not run", name.text),
            name.col);
    }
    auto e = leaf(Expr::Kind::Call, name, line.number);
    e.text = name.text;
    i += 2;
    const auto names = split_args(fn->args);
    const bool variadic = !names.empty() && names.back() == "*";
    const std::size_t arity = names.size() - (variadic ? 1 : 0);
    const bool text_first = fn->name == "Log" || fn->name == "Subscribe";
    std::size_t count = 0;
    std::set<std::string, std::less<>> named;
    while (!is_op(line.toks[i], ")")) {
      if (count > 0) expect_op(line, i++, ",");
      const auto& t = line.toks[i];
      if (text_first && count == 0) {
        if (t.kind != Tok::String) {
          fault("EXPECTED_STRING", fmt::format("{} starts with a text in quotes", fn->name), t.col);
        }
        e.literal = t.text;
        ++i;
        ++count;
        continue;
      }
      std::string arg_name;
      if (t.kind == Tok::Ident && is_op(line.toks[i + 1], "=")) {
        if (t.text == "*" || std::find(names.begin(), names.end(), t.text) == names.end()) {
          fault("UNKNOWN_ARGUMENT", fmt::format("{} has no argument {}", fn->name, t.text), t.col);
        }
        if (!named.insert(t.text).second) {
          fault("DUPLICATE_ARGUMENT", fmt::format("argument {} is given twice", t.text), t.col);
        }
        arg_name = t.text;
        i += 2;
      } else if (!named.empty()) {
        fault("POSITIONAL_AFTER_NAMED", "a positional argument cannot follow a named one", t.col);
      }
      e.args.push_back(expression(line, i));
      e.arg_names.push_back(std::move(arg_name));
      ++count;
      if (line.toks[i].kind == Tok::End) fault("EXPECTED", "expected ')'", line.toks[i].col);
    }
    ++i;
    if (text_first && count == 0) {
      fault("EXPECTED_STRING", fmt::format("{} starts with a text in quotes", fn->name), name.col);
    }
    // One argument short and no stop named: the stop is what is missing. That is the verifier's
    // finding (a property of the strategy), not a fault of the text.
    if (fn->entry && !named.contains("sl") && count + 1 == arity) {
      out_.violations.push_back(
          {"NO_STOP", "every entry carries a stop-loss", line.number, name.col,
           fmt::format("{} opens a position without a stop-loss argument", fn->name)});
    } else if (variadic ? count < arity : count != arity) {
      fault("ARG_COUNT",
            fmt::format("{} takes {} argument{}", fn->name, arity, arity == 1 ? "" : "s"),
            name.col);
    }
    grown(e);
    return e;
  }

  // Ranges the run panel lets the trader reach must stay inside the risk limits.
  void verify_params() {
    for (std::size_t k = 0; k < out_.params.size(); ++k) {
      const auto& p = out_.params[k];
      const int line = param_lines_[k];
      if (p.min && p.max &&
          (*p.min > *p.max || p.default_value < *p.min || p.default_value > *p.max)) {
        error({"PARAM_RANGE", fmt::format("{}: the default lies outside min to max", p.name), 5},
              line);
      }
      const double reach = p.max.value_or(p.default_value);
      if (p.name == "RISK_PCT" && reach > kMaxRiskPct) {
        out_.violations.push_back(
            {"RISK_LIMIT", "risk per trade stays at or under 1 %", line, 5,
             fmt::format("RISK_PCT can be set to {} % of the balance", reach)});
      }
      if (p.name == "STOP_PCT" && reach > kMaxStopPct) {
        out_.violations.push_back(
            {"STOP_LIMIT", "a percent stop stays at or under 4.9 %", line, 5,
             fmt::format("STOP_PCT can be set to {} % from the entry", reach)});
      }
    }
  }
};

}  // namespace

CompiledScript compile_script(std::string_view source) {
  if (source.size() > kMaxScriptBytes) {
    CompiledScript refused;
    refused.errors.push_back(
        {"TOO_LARGE", fmt::format("a script is at most {} KiB", kMaxScriptBytes / 1024), 1, 1});
    return refused;
  }
  return Parser(source).run();
}

std::vector<std::string_view> certifiable_functions() {
  std::vector<std::string_view> names;
  for (const auto& f : kFunctions)
    if (!f.book) names.push_back(f.name);
  return names;
}

std::vector<std::string_view> function_arguments(std::string_view name) {
  const Function* fn = find_function(name);
  if (fn == nullptr) return {};
  auto names = split_args(fn->args);
  std::erase(names, std::string_view("*"));
  if (fn->name == "Log" || fn->name == "Subscribe") names.erase(names.begin());
  return names;
}

}  // namespace ht::service
