// The market page's larger blocks: the whale table, the supply card and the unlock calendar. Each
// shows its own unavailable or empty text when the service had nothing to give.

import { tr } from "@halvern/ui";
import {
  DASH,
  baseOf,
  circBarPct,
  emissionText,
  fmtNum,
  fmtPct,
  fmtPx,
  fmtUsd,
  present,
  shortAddr,
  supplyDeltaTone,
  unlockDays,
  unlockTone,
} from "./format";
import type { Supply, SupplyDelta, Unlock, WhalePosition } from "./model";
import { CoinIcon, Empty, SideBadge, pnlColor, toneColor } from "./pieces";

export const NO_WHALES = "NO WHALE POSITIONS ≥ $100K ON THIS COIN";

function leverageText(v: number | null): string {
  return present(v) ? `${v}×` : DASH;
}

export function WhaleTable({
  rows,
  compact = false,
}: {
  rows: readonly WhalePosition[];
  compact?: boolean;
}) {
  if (rows.length === 0) return <Empty title={tr(NO_WHALES)} />;
  return (
    <table className="oc-table">
      <thead>
        <tr>
          {!compact && <th>{tr("COIN")}</th>}
          <th>{tr("TRADER")}</th>
          <th>{tr("SIDE")}</th>
          <th>{tr("SIZE")}</th>
          <th>{tr("ENTRY")}</th>
          <th>{tr("PNL")}</th>
          <th>{tr("ROE")}</th>
          <th>{tr("LEV")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((w, i) => (
          <tr key={`${w.trader}-${w.symbol}-${i}`} className="oc-row">
            {!compact && (
              <td>
                <CoinIcon symbol={w.symbol} size={14} /> {baseOf(w.symbol)}
              </td>
            )}
            <td className="oc-mono">{shortAddr(w.trader)}</td>
            <td>
              <SideBadge side={w.side} />
            </td>
            <td>{fmtUsd(w.sizeUsd)}</td>
            <td>{fmtPx(w.entryPx)}</td>
            <td style={{ color: pnlColor(w.pnlUsd) }}>{fmtUsd(w.pnlUsd, true)}</td>
            <td style={{ color: pnlColor(w.roe) }}>
              {present(w.roe) ? fmtPct(w.roe * 100) : DASH}
            </td>
            <td>{leverageText(w.leverage)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function DeltaTile({ label, delta }: { label: string; delta: SupplyDelta | null }) {
  const pct = delta?.pct ?? null;
  let sub: string;
  if (!delta || !present(pct)) sub = tr("collecting…");
  else if (present(delta.abs) && Math.abs(delta.abs) >= 1) {
    sub = (delta.abs > 0 ? "+" : "") + fmtNum(delta.abs);
  } else sub = tr("no change");
  return (
    <div className="oc-tile">
      <div className="oc-tile__label">{label}</div>
      <div className="oc-tile__value" style={{ color: toneColor(supplyDeltaTone(pct)) }}>
        {fmtPct(pct, 2)}
      </div>
      <div className="oc-tile__sub">{sub}</div>
    </div>
  );
}

function Tile({
  label,
  value,
  sub,
  color,
}: {
  label: string;
  value: string;
  sub?: string;
  color?: string;
}) {
  return (
    <div className="oc-tile">
      <div className="oc-tile__label">{label}</div>
      <div className="oc-tile__value" style={color ? { color } : undefined}>
        {value}
      </div>
      {sub !== undefined && <div className="oc-tile__sub">{sub}</div>}
    </div>
  );
}

/** FDV over market cap, in percent, when both are known. */
function fdvOver(s: Supply): number | null {
  if (!present(s.fdvUsd) || !present(s.mcapUsd) || s.mcapUsd <= 0) return null;
  return ((s.fdvUsd - s.mcapUsd) / s.mcapUsd) * 100;
}

export function CirculatingBar({ pctCirc, label }: { pctCirc: number | null; label: string }) {
  return (
    <div className="oc-circ">
      <div className="oc-bar oc-bar--wide">
        <span
          className="oc-bar__fill"
          data-width={circBarPct(pctCirc)}
          style={{ width: `${circBarPct(pctCirc)}%`, background: "var(--acc)" }}
        />
      </div>
      <div className="oc-circ__text">{label}</div>
    </div>
  );
}

export function SupplyCard({ supply }: { supply: Supply | null }) {
  if (!supply) {
    return (
      <Empty
        title={tr("SUPPLY DATA UNAVAILABLE")}
        detail={tr("source unreachable — retries within 10 min")}
      />
    );
  }
  const over = fdvOver(supply);
  const d = supply.deltas;
  const anyDelta = d.d1 !== null || d.d7 !== null || d.d30 !== null;
  const cap = present(supply.max)
    ? tr("MAX · {v}", { v: fmtNum(supply.max) })
    : present(supply.total)
      ? tr("TOTAL · {v}", { v: fmtNum(supply.total) })
      : "∞";
  const pct = supply.pctCirc;
  return (
    <div className="oc-supply">
      <div className="oc-tiles">
        <Tile
          label={tr("MARKET CAP")}
          value={fmtUsd(supply.mcapUsd)}
          sub={present(supply.rank) ? tr("rank #{n}", { n: supply.rank }) : undefined}
        />
        <Tile
          label={tr("FDV")}
          value={fmtUsd(supply.fdvUsd)}
          sub={
            over !== null && over > 1
              ? tr("+{x}% over MC", { x: over.toFixed(1) })
              : tr("fully unlocked")
          }
          color={over !== null && over > 50 ? "var(--warn)" : undefined}
        />
        <Tile
          label={tr("VOL 24H")}
          value={fmtUsd(supply.volume24hUsd)}
          sub={
            present(supply.dominance)
              ? tr("{x}% dom", { x: supply.dominance.toFixed(2) })
              : undefined
          }
        />
        {anyDelta && (
          <>
            <DeltaTile label={tr("Δ SUPPLY 1D")} delta={d.d1} />
            <DeltaTile label={tr("Δ SUPPLY 7D")} delta={d.d7} />
            <DeltaTile label={tr("Δ SUPPLY 30D")} delta={d.d30} />
          </>
        )}
      </div>
      <div className="oc-supply__caps">
        <span>{tr("CIRCULATING · {v}", { v: fmtNum(supply.circ) })}</span>
        <span>{cap}</span>
      </div>
      <CirculatingBar
        pctCirc={pct}
        label={
          present(pct)
            ? `${tr("{x}% of supply circulating — ", { x: pct.toFixed(1) })}${tr(emissionText(pct))}`
            : ""
        }
      />
    </div>
  );
}

/** The supply block of the coin panel: the same facts, shorter. */
export function SupplyBrief({ supply }: { supply: Supply | null }) {
  if (!supply) {
    return (
      <Empty
        title={tr("SUPPLY DATA UNAVAILABLE")}
        detail={tr("source unreachable — retries within 10 min")}
      />
    );
  }
  const over = fdvOver(supply);
  const d = supply.deltas;
  const pct = supply.pctCirc;
  return (
    <div className="oc-supply">
      <div className="oc-tiles">
        <Tile
          label={tr("MARKET CAP")}
          value={fmtUsd(supply.mcapUsd)}
          sub={present(supply.rank) ? `#${supply.rank}` : undefined}
        />
        <Tile
          label={tr("FDV")}
          value={fmtUsd(supply.fdvUsd)}
          sub={over !== null && over > 1 ? `+${over.toFixed(1)}%` : tr("unlocked")}
        />
        <DeltaTile label={tr("Δ SUPPLY 1D")} delta={d.d1} />
        <DeltaTile label={tr("Δ SUPPLY 7D")} delta={d.d7} />
        <DeltaTile label={tr("Δ SUPPLY 30D")} delta={d.d30} />
      </div>
      <CirculatingBar
        pctCirc={pct}
        label={present(pct) ? tr("{x}% circulating", { x: pct.toFixed(1) }) : ""}
      />
    </div>
  );
}

function unlockShare(u: Unlock): string {
  if (present(u.pctOfCirc)) return tr("{x}% circ", { x: u.pctOfCirc.toFixed(2) });
  if (present(u.pctOfTotal)) return tr("{x}% total", { x: u.pctOfTotal.toFixed(2) });
  return fmtNum(u.amountTokens);
}

const MONTH_DAY = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });

export function UnlockCalendar({
  available,
  unlocks,
  openedAt,
  onSelect,
}: {
  available: boolean;
  unlocks: readonly Unlock[];
  openedAt: number;
  onSelect: (symbol: string) => void;
}) {
  if (!available) {
    return (
      <div className="oc-unlocks__na">
        <Empty
          title={tr(
            "UNLOCK FEED TEMPORARILY UNAVAILABLE — free sources unreachable, retrying every 10 min.",
          )}
        />
        <div className="oc-caption">{tr("diagnostics: GET /onchain/unlocks (errors field)")}</div>
      </div>
    );
  }
  if (unlocks.length === 0) return <Empty title={tr("NO UNLOCKS IN THE SELECTED WINDOW")} />;
  return (
    <div className="oc-unlocks">
      {unlocks.map((u, i) => {
        const days = unlockDays(u.date, openedAt);
        return (
          <button
            type="button"
            key={`${u.base}-${u.date}-${i}`}
            className="oc-unlock"
            style={{ borderColor: toneColor(unlockTone(u.pctOfCirc)) }}
            onClick={() => onSelect(`${u.base.toUpperCase()}USDT`)}
          >
            <div className="oc-unlock__head">
              <CoinIcon symbol={u.base} size={14} />
              <span className="oc-unlock__base">{u.base}</span>
              <span className="oc-unlock__days">{days === "today" ? tr("today") : days}</span>
            </div>
            <div className="oc-caption">{MONTH_DAY.format(new Date(u.date))}</div>
            {present(u.usdEst) && u.usdEst > 0 && (
              <div className="oc-unlock__usd">{fmtUsd(u.usdEst)}</div>
            )}
            <div style={{ color: toneColor(unlockTone(u.pctOfCirc)) }}>{unlockShare(u)}</div>
            {present(u.pctOfCirc) && present(u.pctOfTotal) && (
              <div className="oc-caption">
                {tr("{x}% of total supply", { x: u.pctOfTotal.toFixed(2) })}
              </div>
            )}
          </button>
        );
      })}
    </div>
  );
}
