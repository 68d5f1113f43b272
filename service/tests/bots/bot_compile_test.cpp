// The service's compile of scripts as the terminal's editors print them: what passes and is
// certified, what is refused with its line and column, what the verifier turns into findings,
// and what the digest of the parse ignores.

#include "service/bots/bot_compile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_texts.h"

namespace ht::service {
namespace {

using test::kGraphTexts;
using test::kRulesTexts;

// Every text of both sets goes through one loop, and a fault is added as a non-fatal failure
// together with the script itself, so a single run shows all broken texts and where each one
// breaks.
TEST(BotCompile, CertifiesTheEditorsTexts) {
  std::vector<const char*> texts(std::begin(kRulesTexts), std::end(kRulesTexts));
  texts.insert(texts.end(), std::begin(kGraphTexts), std::end(kGraphTexts));
  for (const char* text : texts) {
    const auto compiled = compile_script(text);
    for (const auto& e : compiled.errors) {
      ADD_FAILURE() << e.line << ":" << e.col << " " << e.code << " " << e.message << "\n" << text;
    }
    for (const auto& v : compiled.violations) ADD_FAILURE() << v.code << " " << v.scenario;
    EXPECT_EQ(compiled.status(), "CERTIFIED");
    // The digest of a text that passes is 64 characters long; a refused text leaves it empty, as
    // the refusal tests below check.
    EXPECT_EQ(compiled.ast_hash.size(), 64u);
  }
}

// The expected values are those written in the first rules text, and the parameters are looked up
// by position, so they must come out in a fixed order. Editing or reordering that text's
// parameters means changing this test too.
TEST(BotCompile, ReadsTheDeclaredParameters) {
  const auto compiled = compile_script(kRulesTexts[0]);
  // Fatal on purpose: the lines below index elements 0 and 4, which must not be read from a
  // shorter list.
  ASSERT_EQ(compiled.params.size(), 6u);
  const auto& rsi = compiled.params[0];
  EXPECT_EQ(rsi.name, "L1_RSI");
  EXPECT_EQ(rsi.default_value, 30.0);
  EXPECT_EQ(rsi.label, "Long 1: RSI H1/14 below");
  EXPECT_EQ(rsi.min, 1.0);
  EXPECT_EQ(rsi.max, 99.0);
  EXPECT_EQ(rsi.step, 1.0);
  EXPECT_EQ(rsi.group, "Long when");
  EXPECT_EQ(compiled.params[4].name, "ATR_MIN");
  EXPECT_EQ(compiled.params[4].max, 1.08);
  EXPECT_EQ(compiled.strategy_name, "MyRulesBot");
}

// One faulty handler body and the first error it must bring. Line and column count from 1 over the
// whole script, not over the body.
struct Refusal {
  const char* name;
  std::string body;  // the handler's lines after "OnTick(price):"
  const char* code;
  int line;
  int col;
};

class BotCompileRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(BotCompileRefusal, RejectsWithLineAndColumn) {
  const auto& c = GetParam();
  const auto compiled = compile_script("strategy \"A\"\n\nOnTick(price):\n" + c.body);
  ASSERT_FALSE(compiled.errors.empty()) << c.name;
  EXPECT_EQ(compiled.status(), "REJECTED");
  EXPECT_EQ(compiled.errors[0].code, c.code) << compiled.errors[0].message;
  EXPECT_EQ(compiled.errors[0].line, c.line);
  EXPECT_EQ(compiled.errors[0].col, c.col);
  // A refused text gets no digest, and no findings are listed beside its errors.
  EXPECT_TRUE(compiled.ast_hash.empty());
  EXPECT_TRUE(compiled.violations.empty());
}

// Columns point at the offending token: in "    let a = pricee + 1.0" four spaces and "let a = "
// fill columns 1 to 12, so the unknown name is at 13. A missing token is reported just past the
// end of the line, which gives 12 for the unclosed call. The two block-structure cases use column
// 1: the empty block names the line of its "if", the stray indentation the line that is indented
// too far.
INSTANTIATE_TEST_SUITE_P(
    Texts, BotCompileRefusal,
    testing::Values(
        Refusal{"unclosed call", "    Log(\"x\"\n", "EXPECTED", 4, 12},
        Refusal{"while loop", "    while price > 1.0:\n        return\n", "WHILE", 4, 5},
        Refusal{"book reader", "    let w = FindWall (ASK, 1.0)\n", "BOOK_UNSUPPORTED", 4, 13},
        Refusal{"unknown function", "    Teleport()\n", "UNKNOWN_FUNCTION", 4, 5},
        Refusal{"unknown name", "    let a = pricee + 1.0\n", "UNKNOWN_NAME", 4, 13},
        Refusal{"wrong argument count", "    let r = RSI(H1)\n", "ARG_COUNT", 4, 13},
        Refusal{"unknown named argument", "    BuyMarket(stop=1.0, qty=1.0)\n", "UNKNOWN_ARGUMENT",
                4, 15},
        Refusal{"unterminated text", "    Log(\"x)\n", "UNTERMINATED_STRING", 4, 9},
        Refusal{"a value as a statement", "    price + 1.0\n", "EXPECTED_STATEMENT", 4, 5},
        Refusal{"assignment to a non-state name", "    price = 1.0\n", "UNKNOWN_NAME", 4, 5},
        Refusal{"loop with a computed bound", "    for i in 0..Price():\n        return\n",
                "LOOP_BOUND", 4, 17},
        Refusal{"a block that never opens", "    if price > 1.0:\n", "EMPTY_BLOCK", 4, 1},
        Refusal{"stray indentation", "    let a = 1.0\n      let b = 2.0\n", "UNEXPECTED_INDENT", 5,
                1},
        Refusal{"text outside Log", "    let a = \"x\"\n", "TEXT_NOT_ALLOWED", 4, 13}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "unclosed call" becomes
      // "unclosed_call". Two case names that differ only in punctuation would collide after this.
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      // The cast to unsigned char above matters because isalnum is undefined for negative char
      // values.
      return name;
    });

// Both bodies are a plain "return", so the refusal can come only from the handler's kind in the
// first script and from the absent strategy line in the second.
TEST(BotCompile, RefusesTheBookHandlerAndAScriptWithoutName) {
  const auto book = compile_script("strategy \"A\"\n\nOnOrderBookUpdate(book):\n    return\n");
  ASSERT_FALSE(book.errors.empty());
  EXPECT_EQ(book.errors[0].code, "BOOK_UNSUPPORTED");
  const auto nameless = compile_script("OnTick(price):\n    return\n");
  ASSERT_FALSE(nameless.errors.empty());
  EXPECT_EQ(nameless.errors[0].code, "MISSING_STRATEGY");
}

TEST(BotCompile, ReportsEveryFaultyLine) {
  const auto compiled = compile_script(
      "strategy \"A\"\n\nOnTick(price):\n    Teleport()\n    let a = 1.0\n    while 1:\n        "
      "return\n");
  ASSERT_EQ(compiled.errors.size(), 2u);
  EXPECT_EQ(compiled.errors[0].line, 4);
  EXPECT_EQ(compiled.errors[1].line, 6);
}

// Unlike a refusal case, this holds the whole script, which must parse without errors and break
// exactly one rule.
struct Finding {
  const char* name;
  std::string text;
  const char* code;
  int line;
};

class BotVerifier : public testing::TestWithParam<Finding> {};

TEST_P(BotVerifier, TurnsAViolationIntoAReportItem) {
  const auto& c = GetParam();
  const auto compiled = compile_script(c.text);
  // The message is read only when the check fails, that is when the list has a first element.
  EXPECT_TRUE(compiled.errors.empty()) << compiled.errors[0].message;
  ASSERT_EQ(compiled.violations.size(), 1u) << c.name;
  EXPECT_EQ(compiled.violations[0].code, c.code);
  EXPECT_EQ(compiled.violations[0].line, c.line);
  EXPECT_FALSE(compiled.violations[0].goal.empty());
  EXPECT_FALSE(compiled.violations[0].scenario.empty());
  // A violation alone is enough to reject a script that has no errors.
  EXPECT_EQ(compiled.status(), "REJECTED");
}

const std::string kHead = "strategy \"A\"\n\n";

// A parameter is judged by its range as well as its default: RISK_PCT = 0.5 is within 1 %, yet max
// = 2.0 makes it a finding. The finding names the line of the parameter (4), not that of the max
// beneath it. Tests are named by index, so reordering the cases renames them.
INSTANTIATE_TEST_SUITE_P(
    Scripts, BotVerifier,
    testing::Values(
        Finding{"market entry without stop", kHead + "OnTick(price):\n    BuyMarket(1.0)\n",
                "NO_STOP", 4},
        Finding{"managed entry without stop",
                kHead + "OnTick(price):\n    OpenManaged(LONG, price, 1.0)\n", "NO_STOP", 4},
        Finding{"risk range past 1 %",
                kHead + "params:\n    RISK_PCT = 0.5\n        max = 2.0\n\nOnInit():\n    return\n",
                "RISK_LIMIT", 4},
        Finding{"risk default past 1 %",
                kHead + "params:\n    RISK_PCT = 1.5\n\nOnInit():\n    return\n", "RISK_LIMIT", 4},
        Finding{"percent stop past 4.9 %",
                kHead + "params:\n    STOP_PCT = 1.0\n        min = 0.12\n        max = "
                        "5.0\n\nOnInit():\n    return\n",
                "STOP_LIMIT", 4}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The stop is found by its name even when it follows the quantity, and otherwise by its place:
// second in SellLimit, third in OpenManagedR.
TEST(BotCompile, PassesStopsGivenByNameOrPosition) {
  const auto compiled = compile_script(
      kHead +
      "OnTick(price):\n    BuyMarket(qty=1.0, sl=price * 0.99)\n"
      "    SellLimit(price, price * 1.01, 1.0)\n"
      "    OpenManagedR(SHORT, price, price * 1.01, 1.0, 1.0, 0.5, 2.0, 0.3, 4.0, 0.2)\n");
  EXPECT_TRUE(compiled.errors.empty());
  EXPECT_TRUE(compiled.violations.empty());
}

// The tree the run engine reads, printed as nested lists.
std::string tree(const Expr& e) {
  // Numbers, booleans and names are leaves and return at once; the other kinds go on to the list
  // form below. A boolean is kept in the number field, and 1.0 prints as "1".
  switch (e.kind) {
    case Expr::Kind::Number:
      return fmt::format("{}", e.number);
    case Expr::Kind::Bool:
      return e.number != 0 ? "true" : "false";
    case Expr::Kind::Name:
      return e.text;
    default:
      break;
  }
  // Operators and calls carry their own text as the head. A field gets a dot, so Position().size
  // prints as "(.size (Position))".
  std::string head = e.kind == Expr::Kind::Not     ? "not"
                     : e.kind == Expr::Kind::Neg   ? "neg"
                     : e.kind == Expr::Kind::Field ? "." + e.text
                                                   : e.text;
  std::string out = "(" + head;
  if (e.literal) out += " \"" + *e.literal + "\"";
  for (std::size_t k = 0; k < e.args.size(); ++k) {
    out += " ";
    // The index is checked first because the list of names may be shorter than the arguments; an
    // empty name marks an argument given by position.
    if (k < e.arg_names.size() && !e.arg_names[k].empty()) out += e.arg_names[k] + "=";
    out += tree(e.args[k]);
  }
  return out + ")";
}

TEST(BotCompile, BuildsTheTreeTheRunEngineReads) {
  const auto compiled = compile_script(
      "strategy \"T\"\n\nstate:\n    armed: bool = true\n    n: int = 3\n\nOnTick(price):\n"
      "    let a = 1.0 + 2.0 * 3.0 - -4.0\n"
      "    if a > 2.0 or price < 1.0 and not Position().size > 0.0:\n"
      "        BuyMarket(qty=1.0, sl=price * 0.99)\n"
      "    else:\n"
      "        armed = false\n"
      "    for i in 0..3:\n"
      "        Log(\"tick\", i)\n"
      "    return\n");
  ASSERT_TRUE(compiled.errors.empty()) << compiled.errors[0].message;
  ASSERT_EQ(compiled.state.size(), 2u);
  EXPECT_EQ(compiled.state[0].name, "armed");
  // State values are held as numbers: true becomes 1.0 and the int 3 becomes 3.0.
  EXPECT_EQ(compiled.state[0].initial, 1.0);
  EXPECT_EQ(compiled.state[1].initial, 3.0);
  ASSERT_EQ(compiled.handlers.size(), 1u);
  const auto& h = compiled.handlers[0];
  EXPECT_EQ(h.event, "OnTick");
  EXPECT_EQ(h.arg, "price");
  // Four statements, since the else branch belongs to its "if" and is not counted separately.
  ASSERT_EQ(h.body.size(), 4u);
  EXPECT_EQ(h.body[0].kind, Stmt::Kind::Let);
  // Multiplication binds tighter than addition, and equal ranks group from the left, so the
  // subtraction is outermost and the second minus is a negation of 4.
  EXPECT_EQ(tree(h.body[0].exprs[0]), "(- (+ 1 (* 2 3)) (neg 4))");
  EXPECT_EQ(h.body[1].kind, Stmt::Kind::If);
  // "and" binds tighter than "or", and "not" takes in the whole comparison after it, not just
  // Position().size.
  EXPECT_EQ(tree(h.body[1].exprs[0]),
            "(or (> a 2) (and (< price 1) (not (> (.size (Position)) 0))))");
  ASSERT_EQ(h.body[1].body.size(), 1u);
  EXPECT_EQ(tree(h.body[1].body[0].exprs[0]), "(BuyMarket qty=1 sl=(* price 0.99))");
  ASSERT_EQ(h.body[1].otherwise.size(), 1u);
  EXPECT_EQ(h.body[1].otherwise[0].kind, Stmt::Kind::Assign);
  EXPECT_EQ(h.body[1].otherwise[0].name, "armed");
  EXPECT_EQ(h.body[2].kind, Stmt::Kind::For);
  // A loop keeps its two bounds as its first and second expressions.
  EXPECT_EQ(tree(h.body[2].exprs[0]) + ".." + tree(h.body[2].exprs[1]), "0..3");
  EXPECT_EQ(tree(h.body[2].body[0].exprs[0]), "(Log \"tick\" i)");
  EXPECT_EQ(h.body[3].kind, Stmt::Kind::Return);
  EXPECT_EQ(h.body[3].line, 15);
}

// Comments, blank lines and spacing must leave the digest alone, while a changed number must alter
// it. The spaced script is the third graph text retyped, so the two have to be edited together.
TEST(BotCompile, DigestFollowsTheCodeNotItsSpelling) {
  const auto base = compile_script(kGraphTexts[2]).ast_hash;
  const auto commented =
      compile_script(std::string("# a note\n") + kGraphTexts[2] + "\n\n# end\n").ast_hash;
  const auto spaced = compile_script(
                          "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1,14)<30.0)):   "
                          "# dip\n        return\n"
                          "    Log(\"dip\")\n")
                          .ast_hash;
  // Only the threshold differs in meaning, 31.0 for 30.0.
  const auto changed = compile_script(
                           "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1, 14) < "
                           "31.0)):\n        return\n"
                           "    Log(\"dip\")\n")
                           .ast_hash;
  EXPECT_EQ(base, commented);
  EXPECT_EQ(base, spaced);
  // This also keeps the equalities above from passing on nothing: if all the scripts were refused,
  // their empty digests would be equal and this check would fail.
  EXPECT_NE(base, changed);
}

}  // namespace
}  // namespace ht::service
