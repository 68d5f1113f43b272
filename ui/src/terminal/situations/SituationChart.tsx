// The detail view's chart of an idea, on a timeframe the reader picks: the author's markup and
// studies on the full chart panel, read-only, when the idea carries them; otherwise the symbol's
// candles in a light thumbnail with the plan's entry, stop and targets drawn across them.

import { lazy, Suspense, useMemo, useState } from "react";
import { Segmented, tr } from "@halvern/ui";
import { TIMEFRAMES } from "../../market/candles/klines";
import { authorMarkup, fmtPrice, type Situation } from "./model";
import { ReadOnlyPlanChart } from "./PlanChart";
import { targetsOf } from "./SituationCard";

// The chart library comes with the first chart in its own chunk, not with the main window.
const MiniChart = lazy(() => import("../grid/MiniChart").then((m) => ({ default: m.MiniChart })));

export const SITUATION_CHART_HEIGHT = 380;
type Timeframe = (typeof TIMEFRAMES)[number];

export function SituationChart({ situation: s }: { situation: Situation }) {
  const [interval, setTf] = useState<Timeframe>("15m");
  const [bars, setBars] = useState(0);
  const { savedDrawings, indicators } = s;
  const markup = useMemo(
    () => authorMarkup({ savedDrawings, indicators }),
    [savedDrawings, indicators],
  );
  const targets = targetsOf(s);
  return (
    <div className="st-chart">
      <div className="st-row">
        <span className="st-dim">{tr("AUTHOR'S CHART")}</span>
        <span className="st-dim">{tr("· drawings saved at publish · switch TF")}</span>
        <span className="st-grow" />
        <Segmented
          label={tr("Timeframe")}
          value={interval}
          options={TIMEFRAMES.map((t) => ({ value: t, label: t }))}
          onChange={setTf}
        />
      </div>
      {markup !== null ? (
        <ReadOnlyPlanChart
          key={s.id}
          symbol={s.symbol}
          interval={interval}
          plan={{ side: s.side, entry: s.entry, sl: s.sl, tps: targets }}
          drawings={markup.drawings}
          studies={markup.studies}
          height={SITUATION_CHART_HEIGHT}
        />
      ) : (
        <div className="st-chart__plot">
          <Suspense fallback={null}>
            <MiniChart
              symbol={s.symbol}
              interval={interval}
              venue={s.venue || undefined}
              bare
              height={SITUATION_CHART_HEIGHT}
              showLabels
              markers={{ entry: s.entry, sl: s.sl, tps: targets }}
              onBars={setBars}
            />
          </Suspense>
          {/* A symbol no venue has candles for (or a core that cannot be reached) still gets the
              plan: its levels on a plain price scale over the empty plot. */}
          {bars === 0 && <LevelsView situation={s} />}
        </div>
      )}
    </div>
  );
}

/** The plan's levels on a plain price scale, for when there are no candles to draw them over. */
export function LevelsView({ situation: s }: { situation: Situation }) {
  const targets = targetsOf(s);
  const levels: { label: string; price: number; tone: string }[] = [
    { label: tr("ENTRY"), price: s.entry, tone: "hi" },
    ...(s.sl !== null ? [{ label: "SL", price: s.sl, tone: "bear" }] : []),
    ...targets.map((t, i) => ({
      label: targets.length > 1 ? `TP${i + 1}` : "TP",
      price: t,
      tone: "bull",
    })),
  ];
  if (s.current !== null) levels.push({ label: tr("NOW"), price: s.current, tone: "acc" });
  const prices = levels.map((l) => l.price);
  const hi = Math.max(...prices);
  const lo = Math.min(...prices);
  const span = hi - lo || 1;
  return (
    <div className="st-levels" aria-label={tr("Plan levels")}>
      {levels.map((l, i) => (
        <div
          key={i}
          className={`st-level st-tone-${l.tone}`}
          style={{ top: `${((hi - l.price) / span) * 88 + 4}%` }}
        >
          <span>{l.label}</span>
          <span>{fmtPrice(l.price)}</span>
        </div>
      ))}
    </div>
  );
}
