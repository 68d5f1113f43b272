// One trade of the list: side badge, symbol, source, result, R, time, executions and tags.

import { tr } from "@halvern/ui";
import { fmtR, shortTime, signed, tagCategory, type Trade } from "./model";

export function TradeRow({
  trade: t,
  selected,
  onSelect,
  onTag,
}: {
  trade: Trade;
  selected: boolean;
  onSelect: () => void;
  onTag: (tag: string) => void;
}) {
  const execs = t.openingTrades.length + t.closingTrades.length;
  const when = t.closedAt ?? (t.openTime !== null ? shortTime(t.openTime) : "");
  const shown = t.tags.slice(0, 3);
  return (
    <div
      role="option"
      aria-selected={selected}
      className={selected ? "hj-row hj-row--on" : "hj-row"}
      onClick={onSelect}
      data-id={t.id}
    >
      <div className="hj-row__top">
        <span className={t.side === "LONG" ? "hj-side hj-side--long" : "hj-side hj-side--short"}>
          {t.side}
        </span>
        <span className="hj-sym">
          {t.sym}
          <small>/USDT</small>
        </span>
        {t.status === "open" && <span className="hj-badge hj-badge--live">{tr("LIVE")}</span>}
        {t.paper ? (
          <span className="hj-badge hj-badge--paper">{tr("PAPER")}</span>
        ) : (
          t.fromService && <span className="hj-badge">BNC</span>
        )}
        <span className={t.pnlUsd >= 0 ? "hj-pnl hj-up" : "hj-pnl hj-down"}>
          {signed(t.pnlPct)}% · {signed(t.pnlUsd)} $
        </span>
        {t.status === "closed" && (
          <span
            className={
              t.rMultiple === null ? "hj-r" : t.rMultiple >= 0 ? "hj-r hj-up" : "hj-r hj-down"
            }
            title={t.rMultiple === null ? tr("No stop was recorded for this trade") : undefined}
          >
            {fmtR(t.rMultiple)}
          </span>
        )}
      </div>
      <div className="hj-row__bottom">
        <span>{when}</span>
        {execs > 0 && <span>{tr("{n} exec", { n: execs })}</span>}
        <span className="hj-tags">
          {shown.map((tag) => (
            <button
              key={tag}
              className={`hj-tag hj-tag--${tagCategory(tag)}`}
              onClick={(e) => {
                e.stopPropagation();
                onTag(tag);
              }}
            >
              {tag}
            </button>
          ))}
          {t.tags.length > 3 && <span className="hj-more">+{t.tags.length - 3}</span>}
        </span>
      </div>
    </div>
  );
}
