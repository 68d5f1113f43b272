// A shared idea previewed on the chart while no position is open on its symbol: its plan as a
// display-only position block and a banner over the plot with the levels, the trade action and a
// way to put the preview away.

import type uPlot from "uplot";
import { priceDecimals } from "@halvern/chart";
import { tr } from "@halvern/ui";
import type { SituationHint } from "../../services/situation";
import { PositionOverlay, usePlotFrame } from "./PositionOverlay";
import "./situationBanner.css";

export interface SituationBannerProps {
  plot: uPlot;
  container: HTMLElement;
  hint: SituationHint;
  onDismiss?: () => void;
  onTrade?: () => void;
}

/** The hint's targets: its list, else its single target. */
export function hintTargets(hint: SituationHint): number[] {
  return hint.tps && hint.tps.length > 0 ? hint.tps : hint.tp !== null ? [hint.tp] : [];
}

/** The banner's chips: entry, targets ("TP" alone, else numbered) and stop, all at the entry's
 *  decimals. */
export function bannerChips(hint: SituationHint): { label: string; price: string }[] {
  const d = priceDecimals(hint.entry);
  const fmt = (v: number) => v.toFixed(d);
  const tps = hintTargets(hint);
  return [
    { label: "ENTRY", price: fmt(hint.entry) },
    ...tps.map((t, i) => ({ label: tps.length > 1 ? `TP${i + 1}` : "TP", price: fmt(t) })),
    ...(hint.sl !== null ? [{ label: "SL", price: fmt(hint.sl) }] : []),
  ];
}

export function SituationBanner({
  plot,
  container,
  hint,
  onDismiss,
  onTrade,
}: SituationBannerProps) {
  const frame = usePlotFrame(plot, container);
  const long = hint.side === "LONG";
  const tps = hintTargets(hint);
  const base = hint.symbol.endsWith("USDT") ? hint.symbol.slice(0, -4) : hint.symbol;
  return (
    <>
      <PositionOverlay
        plot={plot}
        container={container}
        entry={hint.entry}
        stop={hint.sl}
        tp={tps[0] ?? null}
        tpLevels={tps.length > 1 ? tps : undefined}
        side={long ? "BUY" : "SELL"}
        drawingActive={false}
      />
      <div
        className="ht-situation-banner"
        data-situation-banner={hint.symbol}
        style={{ top: frame.top + 8 }}
      >
        <b className={long ? "ht-situation-banner__long" : "ht-situation-banner__short"}>
          {long ? "LONG" : "SHORT"}
        </b>
        <span>
          {base}
          <span className="ht-situation-banner__dim">/USDT</span>
        </span>
        {bannerChips(hint).map((c) => (
          <span key={c.label} className="ht-situation-banner__chip">
            {c.label} <b>{c.price}</b>
          </span>
        ))}
        {hint.rr !== undefined && Number.isFinite(hint.rr) && (
          <span className="ht-situation-banner__chip">
            R:R <b>{hint.rr.toFixed(2)}</b>
          </span>
        )}
        {onTrade && (
          <button
            type="button"
            className="ht-situation-banner__trade"
            title={tr("Place a position using this plan and the ladder's current qty/order type")}
            onClick={onTrade}
          >
            {tr("TRADE")}
          </button>
        )}
        {onDismiss && (
          <button
            type="button"
            className="ht-situation-banner__close"
            aria-label={tr("Clear preview")}
            title={tr("Clear preview")}
            onClick={onDismiss}
          >
            ×
          </button>
        )}
      </div>
    </>
  );
}
