// The chart ticket with its plan: the entry, stop and legs the ticket edits, kept while it is open
// and reset when it closes, under the calculator locks of the trade settings, and drawn as a
// second position block whose lines drag the plan (entry, stop, each leg, or the whole zone).

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type uPlot from "uplot";
import { rFromTps, type TpInput } from "../../../trading/calculatorLocks";
import { loadSlBasis, subscribeSlBasis, type SlBasisSettings } from "../../../trading/riskSettings";
import { getInstrumentPrefs, subscribeInstrumentPrefs } from "../../../prefs/instrumentPrefs";
import { usePanelSettings } from "../../../prefs/panelSettings";
import { PositionOverlay } from "../PositionOverlay";
import { calculateRisk, tpPctFromPrice, type Direction } from "./chartRisk";
import { ChartRiskCalculator, type TicketSubmit } from "./ChartRiskCalculator";
import { legsInUse, snapPlanPrice, stopInUse, type PlanSettings } from "./ticketPlan";
import { useTrueAtr } from "../useTrueAtr";

export interface TicketPlan {
  direction: Direction;
  entry: number;
  stop: number;
  legs: TpInput[];
  planR: number[] | null;
  /** Opened without a price: the entry takes the first last price that arrives, unless the
   *  trader typed one first. */
  awaitingPrice: boolean;
}

/** A ticket's plan as the situation publisher takes it; unset prices are left out. */
export interface TicketPublish {
  side: "LONG" | "SHORT";
  entry?: number;
  sl?: number;
  tps: number[];
}

export interface ChartTicketProps {
  plot: uPlot;
  container: HTMLElement;
  symbol: string;
  plan: TicketPlan;
  onPlan: (plan: TicketPlan) => void;
  onClose: () => void;
  lastPrice: number | null;
  balance: number | null;
  leverage: number | null;
  onSetLeverage?: (leverage: number) => void;
  onApply?: (plan: { price: number; sl: number; tp: number; qty: number }) => void;
  onSubmit?: (order: TicketSubmit) => void;
  /** The situation publisher, seeded with the plan's prices on the tick. */
  onPublish?: (plan: TicketPublish) => void;
  qtyStep: number;
  tick: number;
  drawingActive: boolean;
}

/** The open ticket's plan of the chart's symbol. A plan is priced for its symbol, so a switch
 *  closes the ticket (switching back does not bring it back). */
export function useTicketPlan(
  symbol: string,
): [TicketPlan | null, (plan: TicketPlan | null) => void] {
  const [held, setHeld] = useState<{ symbol: string; plan: TicketPlan | null }>({
    symbol,
    plan: null,
  });
  if (held.symbol !== symbol) setHeld({ symbol, plan: null });
  const set = useCallback((plan: TicketPlan | null) => setHeld({ symbol, plan }), [symbol]);
  return [held.symbol === symbol ? held.plan : null, set];
}

/** The plan settings of the trade slice and the default stop. */
export function usePlanSettings(): [
  PlanSettings,
  (locks: PlanSettings["locks"]) => void,
  (r: number) => void,
  (multiples: number[]) => void,
] {
  const [trade, setTrade] = usePanelSettings("trade");
  // The stored basis is read afresh on every call: compared as text, so an unchanged basis is
  // the same snapshot.
  const basisText = useSyncExternalStore(subscribeSlBasis, () => JSON.stringify(loadSlBasis()));
  const slBasis = useMemo(() => JSON.parse(basisText) as SlBasisSettings, [basisText]);
  return [
    { previewRR: trade.previewRR, tpRMultiples: trade.tpRMultiples, locks: trade.locks, slBasis },
    (locks) => setTrade({ locks }),
    (previewRR) => setTrade({ previewRR }),
    (tpRMultiples) => setTrade({ tpRMultiples }),
  ];
}

export function ChartTicket(props: ChartTicketProps) {
  const { plan, onPlan } = props;
  const [settings, setLocks, setTargetR, setLadder] = usePlanSettings();
  const prefs = useSyncExternalStore(subscribeInstrumentPrefs, getInstrumentPrefs);
  const dir = plan.direction;
  const entry = plan.entry;
  const stop = stopInUse(settings, plan.stop, entry, dir);
  const legs = legsInUse(settings, plan.planR, plan.legs, entry, stop);
  const atr = useTrueAtr(props.symbol);
  const { lastPrice } = props;
  useEffect(() => {
    if (plan.awaitingPrice && lastPrice !== null && lastPrice > 0) {
      onPlan({ ...plan, entry: lastPrice, awaitingPrice: false });
    }
  }, [plan, lastPrice, onPlan]);
  const snap = (v: number) => snapPlanPrice(v, props.tick, lastPrice);
  const setLegs = (next: TpInput[]) => {
    // A locked ladder keeps the edit in the plan only; an unlocked one becomes the default.
    const multiples = rFromTps(next, entry, stop);
    if (settings.locks.tps) {
      onPlan({ ...plan, planR: multiples ?? plan.planR });
      return;
    }
    onPlan({ ...plan, legs: next });
    // Only a ladder of targets ahead of the entry becomes the default the ladders place with.
    if (
      multiples !== null &&
      multiples.every((r) => r > 0) &&
      multiples.join() !== settings.tpRMultiples.join()
    ) {
      setLadder(multiples);
    }
  };
  const preview = calculateRisk({
    account: 0,
    riskPct: 0,
    entry,
    stop,
    direction: dir,
    leverage: 1,
    tps: legs,
  });
  const levels = preview.computedTps.map((t) => t.price);

  return (
    <>
      {entry > 0 && (
        <PositionOverlay
          plot={props.plot}
          container={props.container}
          entry={entry}
          stop={stop > 0 ? stop : null}
          tp={null}
          tpLevels={levels}
          side={dir === "long" ? "BUY" : "SELL"}
          drawingActive={props.drawingActive}
          onModifyEntry={(p) => onPlan({ ...plan, entry: snap(p) })}
          onModifySl={
            settings.locks.sl ? undefined : (_side, p) => onPlan({ ...plan, stop: snap(p) })
          }
          onModifyTpLevel={(i, p) =>
            setLegs(
              legs.map((l, j) =>
                j === i ? { ...l, price: undefined, pct: tpPctFromPrice(p, entry, dir) } : l,
              ),
            )
          }
          onMoveAll={(delta) =>
            onPlan({ ...plan, entry: snap(entry + delta), stop: snap(plan.stop + delta) })
          }
        />
      )}
      <div className="ht-ticket__slot">
        <ChartRiskCalculator
          lastPrice={props.lastPrice}
          balance={props.balance}
          leverage={props.leverage}
          onSetLeverage={props.onSetLeverage}
          onApply={props.onApply}
          onClose={props.onClose}
          direction={dir}
          onDirection={(d) =>
            onPlan({
              ...plan,
              direction: d,
              stop: d !== dir && entry > 0 && plan.stop > 0 ? 2 * entry - plan.stop : plan.stop,
            })
          }
          onSubmit={props.onSubmit}
          onPublish={
            props.onPublish &&
            (() =>
              props.onPublish?.({
                side: dir === "long" ? "LONG" : "SHORT",
                entry: entry > 0 ? snap(entry) : undefined,
                sl: stop > 0 ? snap(stop) : undefined,
                tps: levels.filter((p) => p > 0).map(snap),
              }))
          }
          entry={entry}
          onEntry={(v) => onPlan({ ...plan, entry: v, awaitingPrice: false })}
          stop={stop}
          onStop={(v) => !settings.locks.sl && onPlan({ ...plan, stop: v })}
          legs={legs}
          onLegs={setLegs}
          qtyStep={props.qtyStep}
          commissionBps={prefs.commissionBps[props.symbol] ?? 0}
          locks={{ sl: settings.locks.sl, tps: settings.locks.tps }}
          atrStop={atr !== null && atr.atr > 0 ? atr.slDist : null}
          onToggleLock={(f) => setLocks({ ...settings.locks, [f]: !settings.locks[f] })}
          targetR={settings.previewRR}
          onTargetR={(r) => {
            setTargetR(r);
            const dist = Math.abs(entry - stop);
            if (entry > 0 && dist > 0 && r > 0 && legs.length >= 3) {
              const at = [r / 3, (2 * r) / 3, r];
              setLegs(
                legs.map((l, i) =>
                  i < 3 ? { ...l, price: undefined, pct: ((at[i]! * dist) / entry) * 100 } : l,
                ),
              );
            }
          }}
        />
      </div>
    </>
  );
}
