// The P&L calendar: closed trades by the local day they closed on, a month at a time, with the
// month's figures and the trades of a chosen day.

import { tr } from "@halvern/ui";
import { useMemo, useState } from "react";
import { dayKey, dayStrength, groupByDay, monthGrid, signed, type Trade } from "./model";

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

export function CalendarView({
  trades,
  onPick,
}: {
  trades: readonly Trade[];
  onPick: (t: Trade) => void;
}) {
  const days = useMemo(() => groupByDay(trades), [trades]);
  const [month, setMonth] = useState(() => {
    const first = trades.find((t) => t.status === "closed" && t.closeTime !== null);
    const d = first?.closeTime != null ? new Date(first.closeTime) : new Date();
    return { year: d.getFullYear(), month: d.getMonth() };
  });
  const [picked, setPicked] = useState<string | null>(null);
  const grid = monthGrid(month.year, month.month);
  const inMonth = grid
    .filter((d) => d.getMonth() === month.month)
    .map((d) => days.get(dayKey(d)))
    .filter((d) => d !== undefined);
  const largest = Math.max(1, ...inMonth.map((d) => Math.abs(d.sum)));
  const monthSum = inMonth.reduce((s, d) => s + d.sum, 0);
  const move = (by: number) => {
    const d = new Date(month.year, month.month + by, 1);
    setMonth({ year: d.getFullYear(), month: d.getMonth() });
  };
  const day = picked !== null ? days.get(picked) : undefined;
  const title = new Date(month.year, month.month, 1).toLocaleDateString("en-GB", {
    month: "long",
    year: "numeric",
  });

  return (
    <div className="hj-body">
      <div className="hj-cal">
        <div className="hj-cal__head">
          <button className="hj-btn" aria-label={tr("Previous month")} onClick={() => move(-1)}>
            ‹
          </button>
          <b>{title}</b>
          <button className="hj-btn" aria-label={tr("Next month")} onClick={() => move(1)}>
            ›
          </button>
          <span>
            {tr("MONTH PnL")}{" "}
            <b className={monthSum >= 0 ? "hj-up" : "hj-down"}>{signed(monthSum)} $</b>
          </span>
          <span>
            {tr("TRADING DAYS")} <b>{inMonth.length}</b>
          </span>
          <span>
            {tr("PROFITABLE")}{" "}
            <b>
              {inMonth.filter((d) => d.sum > 0).length}/{inMonth.length}
            </b>
          </span>
        </div>
        <div className="hj-cal__grid">
          {WEEKDAYS.map((w) => (
            <span key={w} className="hj-cal__wd">
              {w}
            </span>
          ))}
          {grid.map((d) => {
            const key = dayKey(d);
            const info = days.get(key);
            const alpha = info ? dayStrength(info.sum, largest) : 0;
            // Chromium 102 has no color-mix(): the tint is an rgba of the theme's rgb triple.
            const tint = info
              ? `rgba(var(${info.sum >= 0 ? "--hj-bull-rgb" : "--hj-bear-rgb"}), ${alpha})`
              : undefined;
            return (
              <button
                key={key}
                className={picked === key ? "hj-day hj-day--on" : "hj-day"}
                data-day={key}
                style={{
                  opacity: d.getMonth() === month.month ? 1 : 0.35,
                  background: tint,
                }}
                disabled={!info}
                onClick={() => setPicked(key)}
              >
                <span className="hj-day__date">{d.getDate()}</span>
                {info && (
                  <>
                    <b>{signed(info.sum)} $</b>
                    <small>{tr("{n} tr · {w}W", { n: info.count, w: info.wins })}</small>
                  </>
                )}
              </button>
            );
          })}
        </div>
      </div>
      <aside className="hj-cal__day">
        {day ? (
          <>
            <h3>
              {new Date(day.trades[0]!.closeTime!).toLocaleDateString("en-GB", {
                day: "numeric",
                month: "long",
                year: "numeric",
              })}
            </h3>
            <div>
              <b className={day.sum >= 0 ? "hj-up" : "hj-down"}>{signed(day.sum)} $</b> ·{" "}
              {tr("{n} trades · {w}W", { n: day.count, w: day.wins })}
            </div>
            {[...day.trades]
              .sort((a, b) => (b.closeTime ?? 0) - (a.closeTime ?? 0))
              .map((t) => (
                <button key={t.id} className="hj-stat" onClick={() => onPick(t)}>
                  <span>{t.side}</span>
                  <span>{t.sym}</span>
                  <b className={t.pnlUsd >= 0 ? "hj-up" : "hj-down"}>{signed(t.pnlUsd)} $</b>
                </button>
              ))}
          </>
        ) : (
          <div className="hj-empty hj-empty--big">
            {tr("SELECT A DAY")}
            <small>{tr("with trades")}</small>
          </div>
        )}
      </aside>
    </div>
  );
}
