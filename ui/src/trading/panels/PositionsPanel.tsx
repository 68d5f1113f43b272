// The dock's positions panel: every open position of the account across symbols, largest
// notional first, with its liquidation distance and a hold-to-flatten button.

import { useEffect, useState } from "react";
import { Badge, EmptyState, HoldButton, tr } from "@halvern/ui";
import { formatPnl, formatPrice, formatQty, pnlColor } from "../../shared/format";
import { getSymbolFilters } from "../../shared/symbols";
import {
  allPositions,
  flattenSymbol,
  startOrderStore,
  subscribeOrderStore,
} from "../stores/orderStore";
import type { TrackedPosition } from "../stores/openOrdersModel";
import { impliedMarkPrice, liqDistancePct } from "./liqDistance";
import { useStoreSnapshot } from "./useStoreSnapshot";

// The positions list estimates its tick from the entry alone.
const tickOf = (p: TrackedPosition): number =>
  getSymbolFilters(p.symbol)?.tickSize ?? (p.entry < 1 ? 0.0001 : 0.01);
const stepOf = (symbol: string): number => getSymbolFilters(symbol)?.stepSize ?? 0.001;

function PositionRow({
  p,
  onOpenSymbol,
}: {
  p: TrackedPosition;
  onOpenSymbol: (symbol: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const tick = tickOf(p);
  const dist = liqDistancePct(p.liqPrice, impliedMarkPrice(p.entry, p.size, p.unrealizedPnl));
  const pnl = formatPnl(p.unrealizedPnl);
  const flatten = () => {
    setBusy(true);
    flattenSymbol(p.symbol)
      .catch((e: unknown) => console.error("[flatten]", e))
      .finally(() => setBusy(false));
  };
  return (
    <tr
      className="ht-pospanel__row"
      title={tr("Open this position in a window")}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest("button")) return;
        onOpenSymbol(p.symbol);
      }}
    >
      <td>
        <Badge tone={p.size > 0 ? "bull" : "bear"}>{p.size > 0 ? "L" : "S"}</Badge>{" "}
        {p.symbol.replace(/USDT$/, "")}
      </td>
      <td>{formatQty(Math.abs(p.size), stepOf(p.symbol))}</td>
      <td>{formatPrice(p.entry, tick)}</td>
      <td>
        {p.liqPrice > 0 ? formatPrice(p.liqPrice, tick) : "—"}
        {dist !== null && (
          <span className="ht-pospanel__dist" title={tr("% distance from mark to liquidation")}>
            {" "}
            ({Math.abs(dist).toFixed(1)}%)
          </span>
        )}
      </td>
      <td style={{ color: pnlColor(pnl.sign) }}>{pnl.text}</td>
      <td>
        <HoldButton size="sm" loading={busy} disabled={busy} onConfirm={flatten}>
          {tr("Flat")}
        </HoldButton>
      </td>
    </tr>
  );
}

export function PositionsPanel({ onOpenSymbol }: { onOpenSymbol: (symbol: string) => void }) {
  useEffect(startOrderStore, []);
  const rows = useStoreSnapshot(subscribeOrderStore, allPositions);
  if (rows.length === 0) {
    return (
      <div className="ht-pospanel">
        <EmptyState
          title={tr("No open positions")}
          detail={tr("A position appears here after a fill, on any coin.")}
        />
      </div>
    );
  }
  const total = formatPnl(rows.reduce((s, p) => s + p.unrealizedPnl, 0));
  return (
    <div className="ht-pospanel">
      <div className="ht-pospanel__head">
        <span>
          {rows.length} {tr("OPEN")}
        </span>
        <span>
          {tr("total uPnL")} <b style={{ color: pnlColor(total.sign) }}>{total.text}</b>
        </span>
      </div>
      <table className="ht-table">
        <thead>
          <tr>
            <th>{tr("Coin")}</th>
            <th>{tr("Size")}</th>
            <th>{tr("Entry")}</th>
            <th>{tr("Liq.")}</th>
            <th>{tr("uPnL")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((p) => (
            <PositionRow key={p.symbol} p={p} onOpenSymbol={onOpenSymbol} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
