#pragma once

// The terminal's editors' texts as the pages print them: the rules editor's starter rule sets
// (the first is the blank one) and node graphs (the empty graph, a chain under OnInit, a guard,
// lets with params and state).

namespace ht::service::test {

// The rules editor's starter rule sets, printed by the pages' generator.
inline const char* const kRulesTexts[] = {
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
        OpenManagedR(LONG, entry, sl, qty, TP1_R, TP1_W, TP2_R, TP2_W, TP3_R, TP3_W)
        Log("VWAP Session Fade: LONG entry", entry)
        return
    if bar.close > VWAP() and RSI(M15, 14) > S2_RSI and ROC(M15, 6) > S3_CHG and (HourUTC() >= 22 or HourUTC() < 6):
        let entry = bar.close * 1.001
        let sl = entry * (1.0 + STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedR(SHORT, entry, sl, qty, TP1_R, TP1_W, TP2_R, TP2_W, TP3_R, TP3_W)
        Log("VWAP Session Fade: SHORT entry", entry)

OnStop():
    CancelAll()
)hs",
};

// The node-graph editor's texts: the empty graph, a chain under OnInit, a guard, lets.
inline const char* const kGraphTexts[] = {
    "strategy \"MyBot\"\n\nOnTick(price):\n    return\n",
    "strategy \"MyBot\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetTimer(60.0)\n",
    "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1, 14) < 30.0)):\n        return\n"
    "    Log(\"dip\")\n",
    "strategy \"MyBot\"\n\nparams:\n    RISK = 1.0\n\nstate:\n    armed: bool = true\n"
    "    count: int = 0.0\n\nOnTick(price):\n    let p = price\n    Log(\"\")\n",
};

}  // namespace ht::service::test
