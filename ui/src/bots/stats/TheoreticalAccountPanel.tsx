// The theoretical account: the service replays the account's recorded trades at a start budget of
// $1000 and a risk of 2% per trade, skipping what the budget could not carry and entries the
// price never came back to. The terminal shows its tiles, curve, trade log and skipped lines.

import { useCallback, useEffect, useState } from "react";
import { Button, tr } from "@halvern/ui";
import { formatPnl, formatR } from "../../shared/format";
import { botsApi } from "../botsApi";
import type { TheoreticalPnlResponse } from "../botsTypes";

export const START_BUDGET = 1000;
export const RISK_PCT = 2;

const W = 640;
const H = 90;
const PAD = 4;

export interface CurveGeometry {
  points: string;
  baseY: number;
  up: boolean;
}

/** Points spaced evenly by index; the vertical range spans the start budget and every value (a
 *  flat range counts as 1). Null with fewer than two points. */
export function curveGeometry(
  curve: readonly { equity: number }[],
  startBudget: number,
): CurveGeometry | null {
  if (curve.length < 2) return null;
  const values = curve.map((p) => p.equity);
  const lo = Math.min(startBudget, ...values);
  const span = Math.max(startBudget, ...values) - lo || 1;
  const y = (v: number) => PAD + (1 - (v - lo) / span) * (H - 2 * PAD);
  const points = values
    .map((v, i) => `${PAD + (i / (values.length - 1)) * (W - 2 * PAD)},${y(v)}`)
    .join(" ");
  return {
    points,
    baseY: y(startBudget),
    up: (values[values.length - 1] as number) >= startBudget,
  };
}

const when = (seconds: number) => new Date(seconds * 1000).toLocaleString();
const usd2 = (v: number) => v.toFixed(2);
const tone = (v: number) => (v >= 0 ? "var(--bull)" : "var(--bear)");

function Tile({ label, value, color }: { label: string; value: string; color?: string }) {
  return (
    <div style={{ display: "grid", gap: 2, padding: 6, background: "var(--s2)", borderRadius: 4 }}>
      <span style={{ color: "var(--mid)", fontSize: 11 }}>{label}</span>
      <span data-tile={label} style={{ color }}>
        {value}
      </span>
    </div>
  );
}

export function TheoreticalAccountPanel() {
  const [reply, setReply] = useState<TheoreticalPnlResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [logOpen, setLogOpen] = useState(false);
  const [skipsOpen, setSkipsOpen] = useState(false);

  const load = useCallback(() => {
    setLoading(true);
    botsApi.getTheoreticalPnl(START_BUDGET, RISK_PCT).then(
      (r) => {
        setReply(r);
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        setError(e instanceof Error ? e.message : String(e));
        setLoading(false);
      },
    );
  }, []);
  // The first load, started once the panel is on screen.
  // eslint-disable-next-line react-hooks/set-state-in-effect
  useEffect(() => load(), [load]);

  let body;
  if (loading && reply === null) body = <span>{tr("loading…")}</span>;
  else if (error !== null) body = <span style={{ color: "var(--bear)" }}>{error}</span>;
  else if (reply === null || reply.tradesConsidered === 0)
    body = (
      <span style={{ color: "var(--low)" }}>
        {tr("no trades with real levels (sl/tps) yet - only those closed since today count")}
      </span>
    );
  else {
    const geometry = curveGeometry(reply.equityCurve, reply.startBudget);
    const skipped = reply.skippedBudget.length + reply.skippedEntryMissed.length;
    const ret = reply.totalReturnPct;
    body = (
      <>
        <div style={{ display: "grid", gridTemplateColumns: "repeat(6, 1fr)", gap: 6 }}>
          <Tile label={tr("equity")} value={`$${usd2(reply.finalEquity)}`} />
          <Tile
            label={tr("return")}
            value={`${ret > 0 ? "+" : ""}${ret.toFixed(2)}%`}
            color={tone(ret)}
          />
          <Tile label={tr("trades considered")} value={String(reply.tradesConsidered)} />
          <Tile label={tr("taken")} value={String(reply.tradesAccepted)} />
          <Tile label={tr("skipped (budget)")} value={String(reply.tradesSkippedBudget)} />
          <Tile label={tr("skipped (no entry)")} value={String(reply.tradesSkippedEntryMissed)} />
        </div>
        {geometry === null ? (
          <span style={{ color: "var(--low)" }}>
            {tr("not enough closed trades for an equity curve")}
          </span>
        ) : (
          <svg
            data-theoretical-curve
            viewBox={`0 0 ${W} ${H}`}
            preserveAspectRatio="none"
            style={{ width: "100%", height: H }}
          >
            <line
              x1={0}
              x2={W}
              y1={geometry.baseY}
              y2={geometry.baseY}
              stroke="var(--low)"
              strokeDasharray="4 3"
              vectorEffect="non-scaling-stroke"
            />
            <polyline
              points={geometry.points}
              fill="none"
              stroke={geometry.up ? "var(--bull)" : "var(--bear)"}
              strokeWidth={1.5}
              vectorEffect="non-scaling-stroke"
            />
          </svg>
        )}
        <button type="button" onClick={() => setLogOpen((o) => !o)}>
          {tr("trade log ({n})", { n: reply.trades.length })}
        </button>
        {logOpen && (
          <table data-theoretical-log style={{ width: "100%", fontSize: 12 }}>
            <tbody>
              {reply.trades.map((t) => (
                <tr key={t.id}>
                  <td>
                    {t.symbol}
                    {t.entryFallback && (
                      <span
                        style={{ color: "var(--warn)" }}
                        title={tr(
                          "replay could not resolve entry in the search window — real fill price/time used",
                        )}
                      >
                        {" ~"}
                      </span>
                    )}
                  </td>
                  <td>{t.side}</td>
                  <td>{t.entry}</td>
                  <td>{usd2(t.equityAtEntry)}</td>
                  <td>{usd2(t.riskUsd)}</td>
                  <td style={{ color: tone(t.pnlR) }}>{formatR(t.pnlR)}</td>
                  <td style={{ color: tone(t.theoreticalPnlUsd) }}>
                    {formatPnl(t.theoreticalPnlUsd).text}$
                  </td>
                  <td>{when(t.closeTs)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {skipped > 0 && (
          <button type="button" onClick={() => setSkipsOpen((o) => !o)}>
            {tr("skipped ({n})", { n: skipped })}
          </button>
        )}
        {skipsOpen && (
          <div data-theoretical-skips style={{ display: "grid", gap: 2, fontSize: 12 }}>
            {reply.skippedBudget.map((s) => (
              <div key={`b-${s.id}`}>
                {s.symbol} {s.side}
                {tr(
                  " at {time} - not enough budget: needed ${risk}, ${locked} of ${equity} already committed",
                  {
                    time: when(s.openTs),
                    risk: usd2(s.wouldRiskUsd),
                    locked: usd2(s.lockedAtTheTime),
                    equity: usd2(s.equityAtTheTime),
                  },
                )}
              </div>
            ))}
            {reply.skippedEntryMissed.map((s) => (
              <div key={`e-${s.id}`}>
                {s.symbol} {s.side}
                {tr(
                  " - theoretical limit at {entry} cancelled {time} - price moved >0.5% away before touching the entry",
                  { entry: s.entry, time: when(s.cancelledAt) },
                )}
              </div>
            ))}
          </div>
        )}
      </>
    );
  }

  return (
    <section data-theoretical style={{ display: "grid", gap: 6 }}>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <strong>
          {tr("Theoretical account - start ${budget}, risk {risk}% per trade", {
            budget: START_BUDGET,
            risk: RISK_PCT,
          })}
        </strong>
        <Button size="sm" variant="ghost" onClick={load}>
          {tr("refresh")}
        </Button>
      </div>
      {body}
    </section>
  );
}
