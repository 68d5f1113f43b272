// The dock's positions panel: every open position of the account across symbols, largest
// notional first, with its liquidation distance and a hold-to-flatten button. In paper mode the
// list is the paper account's, and the live accounts' positions follow in a read-only "LIVE"
// group: paper mode sends nothing to an exchange, yet the trader keeps sight of what is real.

import { useEffect, useState } from "react";
import { Badge, EmptyState, HoldButton, tr } from "@halvern/ui";
import { formatPnl, formatPrice, formatQty, pnlColor } from "../../shared/format";
import { getSymbolFilters } from "../../shared/symbols";
import {
  allPositions,
  flattenSymbol,
  livePositions,
  startOrderStore,
  subscribeOrderStore,
  type LivePosition,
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
  venue,
}: {
  p: TrackedPosition;
  onOpenSymbol: (symbol: string) => void;
  /** A live position shown in paper mode: its venue instead of the flatten button. */
  venue?: string;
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
        {venue === undefined ? (
          <HoldButton size="sm" loading={busy} disabled={busy} onConfirm={flatten}>
            {tr("Flat")}
          </HoldButton>
        ) : (
          <Badge tone="neutral">{venue.toUpperCase()}</Badge>
        )}
      </td>
    </tr>
  );
}

export function PositionsPanel({ onOpenSymbol }: { onOpenSymbol: (symbol: string) => void }) {
  useEffect(startOrderStore, []);
  const rows = useStoreSnapshot(subscribeOrderStore, allPositions);
  const live = useStoreSnapshot(subscribeOrderStore, livePositions);
  if (rows.length === 0 && live.length === 0) {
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
      {rows.length > 0 && (
        <>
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
        </>
      )}
      {live.length > 0 && <LiveGroup live={live} onOpenSymbol={onOpenSymbol} />}
    </div>
  );
}

function LiveGroup({
  live,
  onOpenSymbol,
}: {
  live: readonly LivePosition[];
  onOpenSymbol: (symbol: string) => void;
}) {
  return (
    <div className="ht-pospanel__live" data-testid="live-positions">
      <div className="ht-pospanel__head">
        <span>{tr("LIVE")}</span>
        <span>{tr("read-only in paper mode")}</span>
      </div>
      <table className="ht-table">
        <tbody>
          {live.map((p) => (
            <PositionRow
              key={`${p.venue}|${p.symbol}`}
              p={p}
              venue={p.venue}
              onOpenSymbol={onOpenSymbol}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}
