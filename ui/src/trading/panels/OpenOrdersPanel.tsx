// The dock's open-orders panel: one card per coin with a position or resting orders, across
// every symbol. Collapsed a card is one line; opened it holds the position's close and cancel
// controls and the coin's order table. Every action goes through the window's order store, so
// the panel acts on the paper account in paper mode exactly as on the live one.

import { useEffect, useState, type ReactNode } from "react";
import { estimateTick } from "@halvern/chart";
import { Badge, Button, EmptyState, HoldButton, IconButton, tr } from "@halvern/ui";
import { useTradeMode } from "../../prefs/tradeMode";
import { usePanelSettings } from "../../prefs/panelSettings";
import { formatAge, formatPnl, formatPrice, formatQty, pnlColor } from "../../shared/format";
import { getSymbolFilters } from "../../shared/symbols";
import { fetchTickers24h } from "../../shared/tickers";
import { requestProtection } from "../protectiveEdits";
import {
  closesWholePosition,
  restingProtection,
  type RealOrder,
  type TrackedOrder,
  type TrackedPosition,
} from "../stores/openOrdersModel";
import {
  allOrders,
  allPositions,
  cancelAllFor,
  cancelOrder,
  closeFraction,
  flattenSymbol,
  startOrderStore,
  subscribeOrderStore,
} from "../stores/orderStore";
import { realOrders, startRealOrderStore, subscribeRealOrders } from "../stores/realOrderStore";
import { useStoreSnapshot } from "./useStoreSnapshot";

/** One-click partial closes; the custom field and "Close all" cover the whole position. */
export const PARTIALS = [25, 50, 75] as const;

const REDRAW_MS = 1000;
const TICKER_MS = 30_000;

export interface OpenOrdersPanelProps {
  onFocusSymbol: (symbol: string, price?: number) => void;
  activeSymbol: string | null;
  activePrice: number | null;
}

export interface CoinCard {
  symbol: string;
  position: TrackedPosition | null;
  orders: TrackedOrder[];
}

/** Positions' coins first in position order, then the coins with only orders in list order. */
export function coinCards(
  positions: readonly TrackedPosition[],
  orders: readonly TrackedOrder[],
): CoinCard[] {
  const cards = new Map<string, CoinCard>();
  for (const p of positions) cards.set(p.symbol, { symbol: p.symbol, position: p, orders: [] });
  for (const o of orders) {
    let card = cards.get(o.symbol);
    if (!card) {
      card = { symbol: o.symbol, position: null, orders: [] };
      cards.set(o.symbol, card);
    }
    card.orders.push(o);
  }
  return [...cards.values()];
}

/** Digits and points only, as typed into the custom-percent field. */
export const cleanPercent = (text: string): string => text.replace(/[^0-9.]/g, "");

/** The custom share as a fraction, or null when the field cannot be sent. */
export function customFraction(text: string): number | null {
  const v = text === "" ? NaN : Number(text);
  return Number.isFinite(v) && v > 0 && v <= 100 ? v / 100 : null;
}

const signedPct = (v: number): string => `${v >= 0 ? "+" : ""}${v.toFixed(2)}%`;

function typeClass(type: string): string {
  if (type.includes("TAKE_PROFIT")) return "ht-oopanel__type--tp";
  if (type.includes("STOP")) return "ht-oopanel__type--sl";
  return "ht-oopanel__type--limit";
}

function Level({
  label,
  level,
  price,
  tick,
  missing,
}: {
  label: string;
  level: number | null;
  price: number | null;
  tick: number;
  missing: ReactNode;
}) {
  return (
    <span className="ht-oopanel__level">
      {label}{" "}
      {level !== null && level > 0 ? (
        <>
          {formatPrice(level, tick)}
          {price !== null && ` (${(((level - price) / price) * 100).toFixed(2)}%)`}
        </>
      ) : (
        missing
      )}
    </span>
  );
}

/** A position's stop and take profit as the card shows them. */
interface Levels {
  sl: number | null;
  tp: number | null;
}

interface CardProps {
  card: CoinCard;
  levels: Levels;
  price: number | null;
  open: boolean;
  busy: string | null;
  now: number;
  confirmFlatten: boolean;
  custom: string;
  onCustom: (text: string) => void;
  onToggle: () => void;
  onFocusSymbol: (symbol: string, price?: number) => void;
  run: (key: string, action: () => Promise<unknown>) => void;
}

function Card(props: CardProps) {
  const { card, levels, price, open, busy, now, run } = props;
  const { symbol, position: p } = card;
  const filters = getSymbolFilters(symbol);
  const tick = filters?.tickSize ?? estimateTick(p?.entry ?? card.orders[0]?.price ?? price);
  const step = filters?.stepSize ?? 0.001;
  const cardBusy = busy === symbol;
  const fraction = customFraction(props.custom);
  const profit =
    p === null ? null : price !== null && price > 0 ? (price - p.entry) * p.size : p.unrealizedPnl;
  const none = <span className="ht-oopanel__warn">{tr("none")}</span>;
  return (
    <div className="ht-oopanel__card">
      <button
        type="button"
        className="ht-oopanel__hd"
        title={open ? tr("Collapse") : tr("Show everything for {s}", { s: symbol })}
        onClick={() => {
          props.onToggle();
          props.onFocusSymbol(symbol, p?.entry ?? card.orders[0]?.price);
        }}
      >
        <span>{open ? "▾" : "▸"}</span>
        {p !== null && (
          <Badge tone={p.size > 0 ? "bull" : "bear"}>{p.size > 0 ? "LONG" : "SHORT"}</Badge>
        )}
        <b>{symbol}</b>
        {p === null ? (
          <span>{tr("{n} orders", { n: card.orders.length })}</span>
        ) : (
          <>
            <span>
              {formatQty(Math.abs(p.size), step)} @ {formatPrice(p.entry, tick)}
            </span>
            {price !== null && price > 0 && (
              <span>
                · {tr("now")} {formatPrice(price, tick)}
              </span>
            )}
            {p.liqPrice > 0 && Math.abs(p.entry - p.liqPrice) / p.entry < 0.5 && (
              <span>
                · {tr("liq")} {formatPrice(p.liqPrice, tick)}
              </span>
            )}
            <Level label="SL" level={levels.sl} price={price} tick={tick} missing={none} />
            <Level label="TP" level={levels.tp} price={price} tick={tick} missing="—" />
            {profit !== null && (
              <span style={{ color: pnlColor(profit) }}>
                {formatPnl(profit).text}
                {price !== null &&
                  price > 0 &&
                  p.entry > 0 &&
                  ` ${signedPct(((price - p.entry) / p.entry) * 100 * Math.sign(p.size))}`}
              </span>
            )}
          </>
        )}
      </button>
      {open && p !== null && (
        <div className="ht-oopanel__controls">
          {!(levels.sl !== null && levels.sl > 0) && (
            <div className="ht-oopanel__protect">
              <span>
                SL <span className="ht-oopanel__warn">{tr("none")}</span>
              </span>
              <Button
                size="sm"
                variant="primary"
                disabled={cardBusy}
                onClick={() =>
                  requestProtection(symbol, () => props.onFocusSymbol(symbol, p.entry))
                }
              >
                {tr("Protect")}
              </Button>
              <Level label="TP" level={levels.tp} price={price} tick={tick} missing="—" />
            </div>
          )}
          <div className="ht-oopanel__closes">
            {PARTIALS.map((pct) => (
              <Button
                key={pct}
                size="sm"
                disabled={cardBusy}
                title={tr("Close {p}% of the position at market", { p: pct })}
                onClick={() => run(symbol, () => closeFraction(symbol, pct / 100, step))}
              >
                {pct}%
              </Button>
            ))}
            <input
              className="ht-oopanel__pct"
              placeholder="%"
              aria-label="%"
              value={props.custom}
              disabled={cardBusy}
              onChange={(e) => props.onCustom(cleanPercent(e.target.value))}
            />
            <Button
              size="sm"
              disabled={cardBusy || fraction === null}
              title={tr("Close this share of the position at market")}
              onClick={() => {
                if (fraction !== null) run(symbol, () => closeFraction(symbol, fraction, step));
              }}
            >
              {tr("Close")}
            </Button>
            {props.confirmFlatten ? (
              <HoldButton
                size="sm"
                disabled={cardBusy}
                title={tr("Hold to close the whole {s} position at market", { s: symbol })}
                onConfirm={() => run(symbol, () => flattenSymbol(symbol))}
              >
                {tr("Close all")}
              </HoldButton>
            ) : (
              <Button
                size="sm"
                variant="danger"
                disabled={cardBusy}
                onClick={() => run(symbol, () => flattenSymbol(symbol))}
              >
                {tr("Close all")}
              </Button>
            )}
            <HoldButton
              size="sm"
              disabled={cardBusy}
              title={tr(
                "Hold to cancel every order on this symbol — the stop and take profits too",
              )}
              onConfirm={() => run(symbol, () => cancelAllFor(symbol))}
            >
              {tr("Cancel orders")}
            </HoldButton>
          </div>
        </div>
      )}
      {open && card.orders.length > 0 && (
        <table className="ht-table ht-oopanel__orders">
          <thead>
            <tr>
              <th>{tr("Type")}</th>
              <th>{tr("Price")}</th>
              <th>{tr("Dist")}</th>
              <th>{tr("Qty")}</th>
              <th>{tr("Age")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {card.orders.map((o) => (
              <tr
                key={o.orderId}
                title={tr("Show {symbol} at {price}", {
                  symbol,
                  price: formatPrice(o.price, tick),
                })}
                onClick={(e) => {
                  if ((e.target as HTMLElement).closest("button")) return;
                  props.onFocusSymbol(symbol, o.price);
                }}
              >
                <td>
                  <span className={o.side === "BUY" ? "ht-oopanel__buy" : "ht-oopanel__sell"}>
                    {o.side}
                  </span>{" "}
                  <span className={typeClass(o.type)}>{o.type}</span>
                </td>
                <td>{formatPrice(o.price, tick)}</td>
                <td>
                  {price !== null && price > 0 ? signedPct(((o.price - price) / price) * 100) : "—"}
                </td>
                <td>{closesWholePosition(o) ? tr("all") : formatQty(o.qty, step)}</td>
                <td>{formatAge(Math.max(0, now - o.createdAt))}</td>
                <td>
                  {(o as RealOrder).protective !== true && (
                    <IconButton
                      label={tr("Cancel order")}
                      title={tr("Cancel order")}
                      disabled={busy === `${symbol}|${o.orderId}`}
                      onClick={() =>
                        run(`${symbol}|${o.orderId}`, () => cancelOrder(symbol, o.orderId))
                      }
                    >
                      ×
                    </IconButton>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function OpenOrdersPanel({
  onFocusSymbol,
  activeSymbol,
  activePrice,
}: OpenOrdersPanelProps) {
  useEffect(() => {
    startOrderStore();
    startRealOrderStore();
  }, []);
  const mode = useTradeMode();
  const positions = useStoreSnapshot(subscribeOrderStore, allPositions);
  const paperOrders = useStoreSnapshot(subscribeOrderStore, allOrders);
  const liveOrders = useStoreSnapshot(subscribeRealOrders, realOrders);
  const [trade] = usePanelSettings("trade");
  const [now, setNow] = useState(Date.now);
  const [tickers, setTickers] = useState<ReadonlyMap<string, number>>(new Map());
  const [busy, setBusy] = useState<string | null>(null);
  const [custom, setCustom] = useState<Record<string, string>>({});
  const [openCards, setOpenCards] = useState<Record<string, boolean>>({});

  // Ages and profits move without store events.
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), REDRAW_MS);
    return () => clearInterval(id);
  }, []);

  // A failed fetch keeps the prices held.
  useEffect(() => {
    let alive = true;
    const load = () => {
      fetchTickers24h()
        .then((rows) => {
          if (!alive) return;
          const prices = new Map<string, number>();
          for (const [s, t] of rows) if (Number.isFinite(t.last)) prices.set(s, t.last);
          setTickers(prices);
        })
        .catch(() => undefined);
    };
    load();
    const id = setInterval(load, TICKER_MS);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, []);

  const orders = mode === "virtual" ? paperOrders : liveOrders;
  if (positions.length === 0 && orders.length === 0) {
    return (
      <div className="ht-oopanel">
        <EmptyState
          title={tr("Nothing open")}
          detail={tr(
            "Positions and resting orders appear here — across every symbol, not just the active one.",
          )}
        />
      </div>
    );
  }

  const priceOf = (symbol: string): number | null =>
    symbol === activeSymbol && activePrice !== null ? activePrice : (tickers.get(symbol) ?? null);

  // One busy mark for the panel: the first action to settle clears it. The store has shown a
  // refusal to the trader already.
  const run = (key: string, action: () => Promise<unknown>) => {
    setBusy(key);
    action()
      .catch((e: unknown) => console.error("[orders]", e))
      .finally(() => setBusy(null));
  };
  // The live account's stop and take profit rest as conditional orders, listed in the real
  // orders for every coin, whether or not a ladder of it is open; the levels a session asked for
  // stand in until the exchange lists them, and are all there is on the paper account.
  const levelsOf = (p: TrackedPosition | null): Levels => {
    if (p === null) return { sl: null, tp: null };
    if (mode === "virtual") return { sl: p.sl, tp: p.tp };
    const resting = restingProtection(liveOrders, p.symbol, p.entry);
    return { sl: resting.sl ?? p.sl, tp: resting.tp ?? p.tp };
  };

  return (
    <div className="ht-oopanel">
      {coinCards(positions, orders).map((card) => (
        <Card
          key={card.symbol}
          card={card}
          levels={levelsOf(card.position)}
          price={priceOf(card.symbol)}
          open={openCards[card.symbol] === true}
          busy={busy}
          now={now}
          confirmFlatten={trade.confirmFlatten}
          custom={custom[card.symbol] ?? ""}
          onCustom={(text) => setCustom((c) => ({ ...c, [card.symbol]: text }))}
          onToggle={() => setOpenCards((o) => ({ ...o, [card.symbol]: o[card.symbol] !== true }))}
          onFocusSymbol={onFocusSymbol}
          run={run}
        />
      ))}
    </div>
  );
}
