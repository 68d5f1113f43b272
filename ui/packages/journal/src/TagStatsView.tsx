// The result of each tag over the closed trades; a row sets the list's tag filter.

import { tr } from "@halvern/ui";
import { useMemo } from "react";
import { tagCategory, tagStats, type Trade } from "./model";

export function TagStatsView({
  trades,
  onTag,
}: {
  trades: readonly Trade[];
  onTag: (tag: string) => void;
}) {
  const stats = useMemo(() => tagStats(trades), [trades]);
  const largest = Math.max(1, ...stats.map((s) => Math.abs(s.total)));
  return (
    <div className="hj-pane">
      <div className="hj-pane__head">
        <h3>{tr("Tag statistics")}</h3>
        <span>{tr("{n} tags · closed only", { n: stats.length })}</span>
      </div>
      {stats.length === 0 && <div className="hj-empty">{tr("No closed trades with tags.")}</div>}
      {stats.map((s) => (
        <button key={s.tag} className="hj-stat" onClick={() => onTag(s.tag)}>
          <span className={`hj-tag hj-tag--${tagCategory(s.tag)}`}>{s.tag}</span>
          <span>{s.count}</span>
          <span className="hj-up">{s.wins}</span>
          <span className="hj-down">{s.losses}</span>
          <span className={s.winRate >= 60 ? "hj-up" : s.winRate < 40 ? "hj-down" : "hj-warn"}>
            {s.winRate.toFixed(0)}%
          </span>
          <span className="hj-stat__bar">
            <span
              className={s.total >= 0 ? "hj-bar hj-bar--up" : "hj-bar hj-bar--down"}
              style={{ width: `${Math.max(2, (Math.abs(s.total) / largest) * 100)}%` }}
            />
          </span>
          <b className={s.total >= 0 ? "hj-up" : "hj-down"}>
            {(s.total >= 0 ? "+" : "") + s.total.toFixed(2)} $
          </b>
        </button>
      ))}
    </div>
  );
}
