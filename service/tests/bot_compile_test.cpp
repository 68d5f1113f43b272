// The service's compile of scripts as the terminal's editors print them: what passes and is
// certified, what is refused with its line and column, what the verifier turns into findings,
// and what the digest of the parse ignores.

#include "service/bot_compile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ht::service {
namespace {

// The rules editor's starter rule sets, printed by the pages' generator.
const char* const kRulesTexts[] = {
    // Blank: RSI dip (long)
    R"hs(# MyRulesBot — built in the rule builder (When -> Then -> Risk).
# Generated text: edit it in the Rules editor; changes made here are lost there.

strategy "MyRulesBot"

params:
    L1_RSI = 30.0
        label = "Long 1: RSI H1/14 below"
        min = 1.0
        max = 99.0
        step = 1.0
        group = "Long when"
        description = "Condition 1: RSI(H1, 14) must be below this value on the bar close."
    PENDING_BARS = 4.0
        label = "Resting entry lifetime, bars"
        min = 1.0
        max = 48.0
        step = 1.0
        group = "Entry"
        description = "An unfilled entry order is cancelled after this many bars."
    RISK_PCT = 0.5
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0
        step = 0.05
        group = "Risk"
        description = "Loss at the stop as a share of the balance."
    STOP_ATR = 2.0
        label = "Stop, x H1 ATR"
        min = 0.8
        max = 2.4
        step = 0.1
        group = "Risk"
        description = "Stop distance as a multiple of the ATR. Bounded so the widest stop stays under the 5% risk-gate limit."
    ATR_MIN = 0.15
        label = "Min H1 ATR, %"
        min = 0.15
        max = 1.08
        step = 0.01
        group = "Volatility filter"
        description = "Below this volatility the bot stands down: the stop would be too tight. Can only be raised."
    ATR_MAX = 2.0
        label = "Max H1 ATR, %"
        min = 1.08
        max = 2.0
        step = 0.01
        group = "Volatility filter"
        description = "Above this volatility the bot stands down: the stop would be too wide. Can only be lowered."

state:
    pend: float = 0.0

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M15)

OnBarClose():
    if Position().size != 0.0:
        pend = 0.0
        return
    if PendingCount() > 0:
        pend = pend + 1.0
        if pend >= PENDING_BARS:
            CancelAll()
            pend = 0.0
        return
    pend = 0.0
    let bar = Candle(M15, 0)
    let atr_pct = ATRPct(H1, 14)
    if atr_pct < ATR_MIN:
        return
    if atr_pct > ATR_MAX:
        return
    if RSI(H1, 14) < L1_RSI:
        let entry = bar.close
        let sl = entry * (1.0 - STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedAt(LONG, entry, sl, qty, 1.0)
        Log("MyRulesBot: LONG entry", entry)

OnStop():
    CancelAll()
)hs",
    // Trend pullback: EMA cross with ADX
    R"hs(# EMA Cross ADX — built in the rule builder (When -> Then -> Risk).
# Generated text: edit it in the Rules editor; changes made here are lost there.

strategy "EMA Cross ADX"

params:
    L2_ADX = 22.0
        label = "Long 2: ADX H1/14 above"
        min = 1.0
        max = 100.0
        step = 1.0
        group = "Long when"
        description = "Condition 2: ADX(H1, 14) must be above this value on the bar close."
    S2_ADX = 22.0
        label = "Short 2: ADX H1/14 above"
        min = 1.0
        max = 100.0
        step = 1.0
        group = "Short when"
        description = "Condition 2: ADX(H1, 14) must be above this value on the bar close."
    PENDING_BARS = 2.0
        label = "Resting entry lifetime, bars"
        min = 1.0
        max = 48.0
        step = 1.0
        group = "Entry"
        description = "An unfilled entry order is cancelled after this many bars."
    RISK_PCT = 0.5
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0
        step = 0.05
        group = "Risk"
        description = "Loss at the stop as a share of the balance."
    STOP_ATR = 2.0
        label = "Stop, x H1 ATR"
        min = 0.8
        max = 2.4
        step = 0.1
        group = "Risk"
        description = "Stop distance as a multiple of the ATR. Bounded so the widest stop stays under the 5% risk-gate limit."
    ATR_MIN = 0.15
        label = "Min H1 ATR, %"
        min = 0.15
        max = 1.08
        step = 0.01
        group = "Volatility filter"
        description = "Below this volatility the bot stands down: the stop would be too tight. Can only be raised."
    ATR_MAX = 2.0
        label = "Max H1 ATR, %"
        min = 1.08
        max = 2.0
        step = 0.01
        group = "Volatility filter"
        description = "Above this volatility the bot stands down: the stop would be too wide. Can only be lowered."

state:
    pend: float = 0.0
    l1_pf: float = 0.0
    l1_ps: float = 0.0
    l1_x: bool = false
    s1_pf: float = 0.0
    s1_ps: float = 0.0
    s1_x: bool = false

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M15)

OnBarClose():
    let l1_f = EMA(M15, 9)
    let l1_s = EMA(M15, 21)
    l1_x = false
    if l1_ps > 0.0 and l1_pf <= l1_ps and l1_f > l1_s:
        l1_x = true
    l1_pf = l1_f
    l1_ps = l1_s
    let s1_f = EMA(M15, 9)
    let s1_s = EMA(M15, 21)
    s1_x = false
    if s1_ps > 0.0 and s1_pf >= s1_ps and s1_f < s1_s:
        s1_x = true
    s1_pf = s1_f
    s1_ps = s1_s
    if Position().size != 0.0:
        pend = 0.0
        return
    if PendingCount() > 0:
        pend = pend + 1.0
        if pend >= PENDING_BARS:
            CancelAll()
            pend = 0.0
        return
    pend = 0.0
    let bar = Candle(M15, 0)
    let atr_pct = ATRPct(H1, 14)
    if atr_pct < ATR_MIN:
        return
    if atr_pct > ATR_MAX:
        return
    if l1_x and ADX(H1, 14) > L2_ADX and bar.close > SMA(H4, 50):
        let entry = bar.close
        let sl = entry * (1.0 - STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedAt(LONG, entry, sl, qty, 2.0)
        Log("EMA Cross ADX: LONG entry", entry)
        return
    if s1_x and ADX(H1, 14) > S2_ADX and bar.close < SMA(H4, 50):
        let entry = bar.close
        let sl = entry * (1.0 + STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedAt(SHORT, entry, sl, qty, 2.0)
        Log("EMA Cross ADX: SHORT entry", entry)

OnStop():
    CancelAll()
)hs",
    // Squeeze breakout with volume
    R"hs(# Squeeze Volume Breakout — built in the rule builder (When -> Then -> Risk).
# Generated text: edit it in the Rules editor; changes made here are lost there.

strategy "Squeeze Volume Breakout"

params:
    L2_RELVOL = 2.0
        label = "Long 2: RelVolume H1/20 above"
        min = 0.1
        max = 20.0
        step = 0.1
        group = "Long when"
        description = "Condition 2: RelVolume(H1, 20) must be above this value on the bar close."
    L3_CHG = 0.8
        label = "Long 3: ChangePct H1/1 above"
        min = -50.0
        max = 50.0
        step = 0.1
        group = "Long when"
        description = "Condition 3: ChangePct(H1, 1) must be above this value on the bar close."
    PENDING_BARS = 3.0
        label = "Resting entry lifetime, bars"
        min = 1.0
        max = 48.0
        step = 1.0
        group = "Entry"
        description = "An unfilled entry order is cancelled after this many bars."
    RISK_PCT = 0.5
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0
        step = 0.05
        group = "Risk"
        description = "Loss at the stop as a share of the balance."
    STOP_PCT = 1.5
        label = "Stop, % from entry"
        min = 0.12
        max = 4.9
        step = 0.05
        group = "Risk"
        description = "Stop distance from the entry price. Bounded under the 5% risk-gate limit."

state:
    pend: float = 0.0

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(H1)

OnBarClose():
    if Position().size != 0.0:
        pend = 0.0
        return
    if PendingCount() > 0:
        pend = pend + 1.0
        if pend >= PENDING_BARS:
            CancelAll()
            pend = 0.0
        return
    pend = 0.0
    let bar = Candle(H1, 0)
    if not (BBSqueeze(H1)) and RelVolume(H1, 20) > L2_RELVOL and ChangePct(H1, 1) > L3_CHG and Trend(H4) == UP:
        let entry = bar.high * 1.0005
        let sl = entry * (1.0 - STOP_PCT / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedAt(LONG, entry, sl, qty, 3.0)
        Log("Squeeze Volume Breakout: LONG entry", entry)

OnStop():
    CancelAll()
)hs",
    // VWAP fade in session hours, own targets
    R"hs(# VWAP Session Fade — built in the rule builder (When -> Then -> Risk).
# Generated text: edit it in the Rules editor; changes made here are lost there.

strategy "VWAP Session Fade"

params:
    L2_RSI = 28.0
        label = "Long 2: RSI M15/14 below"
        min = 1.0
        max = 99.0
        step = 1.0
        group = "Long when"
        description = "Condition 2: RSI(M15, 14) must be below this value on the bar close."
    L3_ATR = 1.5
        label = "Long 3: ATRPct H1/14 below"
        min = 0.01
        max = 20.0
        step = 0.01
        group = "Long when"
        description = "Condition 3: ATRPct(H1, 14) must be below this value on the bar close."
    S2_RSI = 72.0
        label = "Short 2: RSI M15/14 above"
        min = 1.0
        max = 99.0
        step = 1.0
        group = "Short when"
        description = "Condition 2: RSI(M15, 14) must be above this value on the bar close."
    S3_CHG = 1.2
        label = "Short 3: ROC M15/6 above"
        min = -50.0
        max = 50.0
        step = 0.1
        group = "Short when"
        description = "Condition 3: ROC(M15, 6) must be above this value on the bar close."
    PENDING_BARS = 6.0
        label = "Resting entry lifetime, bars"
        min = 1.0
        max = 48.0
        step = 1.0
        group = "Entry"
        description = "An unfilled entry order is cancelled after this many bars."
    RISK_PCT = 0.3
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0
        step = 0.05
        group = "Risk"
        description = "Loss at the stop as a share of the balance."
    STOP_ATR = 1.5
        label = "Stop, x M15 ATR"
        min = 1.2
        max = 4.0
        step = 0.1
        group = "Risk"
        description = "Stop distance as a multiple of the ATR. Bounded so the widest stop stays under the 5% risk-gate limit."
    ATR_MIN = 0.1
        label = "Min M15 ATR, %"
        min = 0.1
        max = 0.65
        step = 0.01
        group = "Volatility filter"
        description = "Below this volatility the bot stands down: the stop would be too tight. Can only be raised."
    ATR_MAX = 1.2
        label = "Max M15 ATR, %"
        min = 0.65
        max = 1.2
        step = 0.01
        group = "Volatility filter"
        description = "Above this volatility the bot stands down: the stop would be too wide. Can only be lowered."
    TP1_R = 1.0
        label = "Take-profit 1, R"
        min = 0.5
        max = 20.0
        step = 0.1
        group = "Targets"
        description = "Target 1 as a multiple of the stop distance."
    TP2_R = 2.0
        label = "Take-profit 2, R"
        min = 0.5
        max = 20.0
        step = 0.1
        group = "Targets"
        description = "Target 2 as a multiple of the stop distance."
    TP3_R = 4.0
        label = "Take-profit 3, R"
        min = 0.5
        max = 20.0
        step = 0.1
        group = "Targets"
        description = "Target 3 as a multiple of the stop distance."
    TP1_W = 0.5
        label = "Take-profit 1, share"
        min = 0.0
        max = 1.0
        step = 0.05
        group = "Targets"
        description = "Share of the position closed at target 1; shares are normalised to the whole position."
    TP2_W = 0.3
        label = "Take-profit 2, share"
        min = 0.0
        max = 1.0
        step = 0.05
        group = "Targets"
        description = "Share of the position closed at target 2; shares are normalised to the whole position."
    TP3_W = 0.2
        label = "Take-profit 3, share"
        min = 0.0
        max = 1.0
        step = 0.05
        group = "Targets"
        description = "Share of the position closed at target 3; shares are normalised to the whole position."

state:
    pend: float = 0.0

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M5)

OnBarClose():
    if Position().size != 0.0:
        pend = 0.0
        return
    if PendingCount() > 0:
        pend = pend + 1.0
        if pend >= PENDING_BARS:
            CancelAll()
            pend = 0.0
        return
    pend = 0.0
    let bar = Candle(M5, 0)
    let atr_pct = ATRPct(M15, 14)
    if atr_pct < ATR_MIN:
        return
    if atr_pct > ATR_MAX:
        return
    if bar.close < VWAP() and RSI(M15, 14) < L2_RSI and ATRPct(H1, 14) < L3_ATR and (HourUTC() >= 7 and HourUTC() < 20):
        let entry = bar.close * 0.999
        let sl = entry * (1.0 - STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedR(LONG, entry, sl, qty, TP1_R, TP2_R, TP3_R, TP1_W, TP2_W, TP3_W)
        Log("VWAP Session Fade: LONG entry", entry)
        return
    if bar.close > VWAP() and RSI(M15, 14) > S2_RSI and ROC(M15, 6) > S3_CHG and (HourUTC() >= 22 or HourUTC() < 6):
        let entry = bar.close * 1.001
        let sl = entry * (1.0 + STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedR(SHORT, entry, sl, qty, TP1_R, TP2_R, TP3_R, TP1_W, TP2_W, TP3_W)
        Log("VWAP Session Fade: SHORT entry", entry)

OnStop():
    CancelAll()
)hs",
};

// The node-graph editor's texts: the empty graph, a chain under OnInit, a guard, lets.
const char* const kGraphTexts[] = {
    "strategy \"MyBot\"\n\nOnTick(price):\n    return\n",
    "strategy \"MyBot\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetTimer(60.0)\n",
    "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1, 14) < 30.0)):\n        return\n"
    "    Log(\"dip\")\n",
    "strategy \"MyBot\"\n\nparams:\n    RISK = 1.0\n\nstate:\n    armed: bool = true\n"
    "    count: int = 0.0\n\nOnTick(price):\n    let p = price\n    Log(\"\")\n",
};

// Joins both arrays into one run, so the eight texts, four from the rules editor and four from the
// graph editor, must all pass the parser and the verifier alike. A change to the language or to a
// limit that an editor's output no longer meets shows up here first.
TEST(BotCompile, CertifiesTheEditorsTexts) {
  std::vector<const char*> texts(std::begin(kRulesTexts), std::end(kRulesTexts));
  // Both arrays hold pointers to string literals, which live as long as the program, so copying
  // only the pointers into the vector is enough.
  texts.insert(texts.end(), std::begin(kGraphTexts), std::end(kGraphTexts));
  for (const char* text : texts) {
    const auto compiled = compile_script(text);
    // The loop prints each error with its position and the whole script, because the texts carry
    // no case name that would tell which one failed. ADD_FAILURE does not stop the test, so the
    // remaining texts are still compiled.
    for (const auto& e : compiled.errors) {
      ADD_FAILURE() << e.line << ":" << e.col << " " << e.code << " " << e.message << "\n" << text;
    }
    // Findings are listed before the status is compared. The status alone would say that a text
    // was rejected, but not which rule it broke.
    for (const auto& v : compiled.violations) ADD_FAILURE() << v.code << " " << v.scenario;
    EXPECT_EQ(compiled.status(), "CERTIFIED");
    // Only the length of the digest is checked, not its value, so editing a starter text needs no
    // new constant here. A refused script has an empty digest, which this check would catch too.
    EXPECT_EQ(compiled.ast_hash.size(), 64u);
  }
}

// Reads back the first rules text, which declares L1_RSI, PENDING_BARS, RISK_PCT, STOP_ATR,
// ATR_MIN and ATR_MAX. The checks go by index, so they also hold that parameters come out in the
// order they were declared.
TEST(BotCompile, ReadsTheDeclaredParameters) {
  const auto compiled = compile_script(kRulesTexts[0]);
  // Must be an ASSERT: the lines below index elements 0 and 4, which would read past the end of a
  // shorter vector.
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
  // An exact comparison of doubles. It holds only if the script's "1.08" is parsed to the same
  // nearest double as the C++ literal. Checking a second parameter also shows that the attribute
  // lines were attached to their own parameter and not to a neighbour.
  EXPECT_EQ(compiled.params[4].max, 1.08);
  EXPECT_EQ(compiled.strategy_name, "MyRulesBot");
}

// One script that must be refused, with the code and position of its first error. The position
// counts from the top of the whole script, not from the top of the body.
struct Refusal {
  const char* name;
  std::string body;  // the handler's lines after "OnTick(price):"
  const char* code;
  // Counted from 1. The test puts three lines in front of the body (the strategy line, a blank one
  // and the handler's head), so the body's first line is 4 and its second is 5.
  int line;
  // Counted from 1 with the indentation included, so the first word after four spaces stands at
  // column 5.
  int col;
};

// Adds no state of its own. It exists so that each row of the table below runs and fails as a
// separate test.
class BotCompileRefusal : public testing::TestWithParam<Refusal> {};

// Wraps the body in a minimal valid script, so the fault can come only from the body. Just the
// first error is compared: a faulty line may cause further ones without failing the case.
TEST_P(BotCompileRefusal, RejectsWithLineAndColumn) {
  const auto& c = GetParam();
  const auto compiled = compile_script("strategy \"A\"\n\nOnTick(price):\n" + c.body);
  // Stops the case here when the script was accepted by mistake, since errors[0] would not exist.
  ASSERT_FALSE(compiled.errors.empty()) << c.name;
  EXPECT_EQ(compiled.status(), "REJECTED");
  EXPECT_EQ(compiled.errors[0].code, c.code) << compiled.errors[0].message;
  EXPECT_EQ(compiled.errors[0].line, c.line);
  EXPECT_EQ(compiled.errors[0].col, c.col);
  // A script with errors gets neither a digest nor findings. Callers can therefore take an empty
  // digest as a sign that there is no usable parse, and findings never mix with parse errors.
  EXPECT_TRUE(compiled.ast_hash.empty());
  EXPECT_TRUE(compiled.violations.empty());
}

// The column marks the spot an editor should underline. In the unclosed call, Log fills columns 5
// to 7 and the text ends at 11, so the missing bracket is reported at 12, the end of the line. A
// wrong argument count points at the function's name (13), an unknown named argument at that name
// (15), an unterminated text at its opening quote (9) and a computed loop bound at the bound (17).
// The two faults of block structure, an empty block and a stray indent, give column 1 whatever the
// indentation.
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
      // GoogleTest takes the returned text as part of the test's name and needs it to be unique
      // within the suite, so two rows must not have names that differ only in punctuation or
      // spaces.
      std::string name = info.param.name;
      // Spaces and hyphens are not accepted in such names: "a block that never opens" becomes
      // "a_block_that_never_opens". The cast in the loop matters because isalnum is undefined for
      // negative char values.
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// These two stand apart from the table because its fixed head always supplies a strategy name and
// an OnTick handler, and here the head itself is at fault. The order book is refused as a handler
// with the same code as a call to a book reader inside a body.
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

// One script that parses but breaks a trading limit. Unlike a refusal it holds the whole text,
// because some of the cases need a params block ahead of the handler.
struct Finding {
  const char* name;
  std::string text;
  const char* code;
  int line;
};

class BotVerifier : public testing::TestWithParam<Finding> {};

// Covers the second stage: the script has no errors, yet the verifier objects to it. The goal and
// the scenario are checked only for being filled in, so their wording can change freely, while the
// code and the line are fixed.
TEST_P(BotVerifier, TurnsAViolationIntoAReportItem) {
  const auto& c = GetParam();
  const auto compiled = compile_script(c.text);
  // GoogleTest evaluates the streamed message only when the check fails, and then there is at
  // least one error, so errors[0] is never read from an empty vector.
  EXPECT_TRUE(compiled.errors.empty()) << compiled.errors[0].message;
  // Exactly one finding per script: a single fault must not be reported twice or set off a second
  // rule. It also guards the indexing below.
  ASSERT_EQ(compiled.violations.size(), 1u) << c.name;
  EXPECT_EQ(compiled.violations[0].code, c.code);
  EXPECT_EQ(compiled.violations[0].line, c.line);
  EXPECT_FALSE(compiled.violations[0].goal.empty());
  EXPECT_FALSE(compiled.violations[0].scenario.empty());
  // Findings alone are enough for a rejection, even with the list of errors empty.
  EXPECT_EQ(compiled.status(), "REJECTED");
}

const std::string kHead = "strategy \"A\"\n\n";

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

// The counterpart of the NO_STOP cases. The stop is found by its name in BuyMarket, as the second
// argument in SellLimit and as the third in OpenManagedR, so the verifier has to know each
// function's own argument order. The stops lie below the price for the buy and above it for the
// two sells.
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
  // Leaves return at once and print bare, without brackets. Every other kind falls through to the
  // nested form below.
  switch (e.kind) {
    case Expr::Kind::Number:
      // Whole numbers print without a fraction, so 2.0 in a script appears as 2 in the expected
      // strings, while 0.99 stays as it is.
      return fmt::format("{}", e.number);
    case Expr::Kind::Bool:
      // A truth value is kept in the same numeric field as a number, with anything other than zero
      // meaning true.
      return e.number != 0 ? "true" : "false";
    case Expr::Kind::Name:
      return e.text;
    default:
      break;
  }
  // A minus sign in front of a value prints as "neg", which keeps it apart from the "-" of a
  // subtraction. A field gets a leading dot, so Position().size reads (.size (Position)) and
  // cannot be mistaken for a call. Operators and calls print their own text.
  std::string head = e.kind == Expr::Kind::Not     ? "not"
                     : e.kind == Expr::Kind::Neg   ? "neg"
                     : e.kind == Expr::Kind::Field ? "." + e.text
                                                   : e.text;
  // The brackets stay even when there are no arguments, which tells the call (Position) from a
  // plain name.
  std::string out = "(" + head;
  // A text is stored beside the arguments and not among them, so it always prints first, as in
  // (Log "tick" i), wherever it stood in the script.
  if (e.literal) out += " \"" + *e.literal + "\"";
  for (std::size_t k = 0; k < e.args.size(); ++k) {
    out += " ";
    // The index is checked first because arg_names may be shorter than args. An empty name marks
    // an argument given by position, which prints without a prefix.
    if (k < e.arg_names.size() && !e.arg_names[k].empty()) out += e.arg_names[k] + "=";
    out += tree(e.args[k]);
  }
  return out + ")";
}

// Fixes the shape of the parsed tree: operator precedence, the branches of an if, the bounds of a
// loop and the source lines. Comparing printed trees keeps each expectation to one line and covers
// every node of the expression.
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
  // As an ASSERT it ends the test before any indexing below, and its message reads errors[0] only
  // when there is an error to show.
  ASSERT_TRUE(compiled.errors.empty()) << compiled.errors[0].message;
  ASSERT_EQ(compiled.state.size(), 2u);
  EXPECT_EQ(compiled.state[0].name, "armed");
  // Initial values are numbers whatever the declared type: the bool true is held as 1.0 and the
  // int 3 as 3.0.
  EXPECT_EQ(compiled.state[0].initial, 1.0);
  EXPECT_EQ(compiled.state[1].initial, 3.0);
  ASSERT_EQ(compiled.handlers.size(), 1u);
  const auto& h = compiled.handlers[0];
  EXPECT_EQ(h.event, "OnTick");
  EXPECT_EQ(h.arg, "price");
  // The let, the if, the for and the return. The else branch is part of the if and does not count
  // as a statement of its own.
  ASSERT_EQ(h.body.size(), 4u);
  EXPECT_EQ(h.body[0].kind, Stmt::Kind::Let);
  // Multiplication binds tighter than addition, and operators of equal rank group from the left:
  // the sum 1 + (2 * 3) is built first, then the negated 4 is subtracted from it. The tree keeps
  // the operations as written instead of the computed 11.
  EXPECT_EQ(tree(h.body[0].exprs[0]), "(- (+ 1 (* 2 3)) (neg 4))");
  EXPECT_EQ(h.body[1].kind, Stmt::Kind::If);
  // Precedence from loosest to tightest is or, and, not, comparison. The not therefore covers the
  // whole of "Position().size > 0.0" and not just the size, and the and groups before the or
  // although it comes later in the line.
  EXPECT_EQ(tree(h.body[1].exprs[0]),
            "(or (> a 2) (and (< price 1) (not (> (.size (Position)) 0))))");
  // The statements taken when the condition holds are in body and those of the else in otherwise.
  // The condition itself is the if's first expression.
  ASSERT_EQ(h.body[1].body.size(), 1u);
  // Named arguments keep both their names and the order in which they were written.
  EXPECT_EQ(tree(h.body[1].body[0].exprs[0]), "(BuyMarket qty=1 sl=(* price 0.99))");
  ASSERT_EQ(h.body[1].otherwise.size(), 1u);
  // For an assignment the target is in the statement's name, not among its expressions.
  EXPECT_EQ(h.body[1].otherwise[0].kind, Stmt::Kind::Assign);
  EXPECT_EQ(h.body[1].otherwise[0].name, "armed");
  EXPECT_EQ(h.body[2].kind, Stmt::Kind::For);
  // A loop keeps its two bounds as separate expressions, start first. The ".." is added here by
  // the test and is not part of either tree.
  EXPECT_EQ(tree(h.body[2].exprs[0]) + ".." + tree(h.body[2].exprs[1]), "0..3");
  EXPECT_EQ(tree(h.body[2].body[0].exprs[0]), "(Log \"tick\" i)");
  EXPECT_EQ(h.body[3].kind, Stmt::Kind::Return);
  EXPECT_EQ(h.body[3].line, 15);
}

// Compares four spellings of the graph editor's guard script. The digest must depend on the parsed
// code alone, so that reformatting a script does not make it look like a different one.
TEST(BotCompile, DigestFollowsTheCodeNotItsSpelling) {
  const auto base = compile_script(kGraphTexts[2]).ast_hash;
  // The leading comment moves every statement down a line, so equality here also shows that line
  // numbers do not enter the digest, although the tree stores them. The std::string is needed
  // because two char pointers cannot be added.
  const auto commented =
      compile_script(std::string("# a note\n") + kGraphTexts[2] + "\n\n# end\n").ast_hash;
  // Drops the spaces inside the condition and adds trailing ones and a comment after the colon,
  // changing the columns while the tokens stay the same.
  const auto spaced = compile_script(
                          "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1,14)<30.0)):   "
                          "# dip\n        return\n"
                          "    Log(\"dip\")\n")
                          .ast_hash;
  const auto changed = compile_script(
                           "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1, 14) < "
                           "31.0)):\n        return\n"
                           "    Log(\"dip\")\n")
                           .ast_hash;
  EXPECT_EQ(base, commented);
  EXPECT_EQ(base, spaced);
  // A single constant, 31.0 for 30.0, has to give another digest. This also guards the two
  // equalities above: if all four scripts were refused, their digests would all be empty and
  // equal, and this line would fail.
  EXPECT_NE(base, changed);
}

}  // namespace
}  // namespace ht::service
