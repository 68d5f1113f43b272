// The coin-universe panel of the bots screen: the floors and exclusions of "ht.botUniverse" with
// the coins that pass them right now. While it is open the 24-hour tickers load at once and every
// minute, and the service's detected-bots feed runs (started here only when nothing else runs it,
// and then stopped again on close).

import { useEffect, useState, type ReactNode } from "react";
import { Input, NumberField, tr } from "@halvern/ui";
import { formatUsd } from "../../shared/format";
import { fetchTickers24h, type Ticker24h } from "../../shared/tickers";
import { allBots, startServerBotFeed, subscribeBots } from "../../terminal/screener/bots";
import {
  excludeEntry,
  loadUniverse,
  saveUniverse,
  universeMatches,
  type BotUniverse,
} from "./universe";

export const TICKER_REFRESH_MS = 60_000;
const MAX_ROWS = 200;

/** Notional the detected bots worked through, per symbol. */
function botInterest(): Map<string, number> {
  const out = new Map<string, number>();
  for (const b of allBots()) out.set(b.symbol, (out.get(b.symbol) ?? 0) + b.totalUsd);
  return out;
}

const coin = (symbol: string) => symbol.replace(/USDT$/, "");

function Floor({
  label,
  unit,
  hint,
  value,
  step,
  onChange,
}: {
  label: string;
  unit: string;
  hint: string;
  value: number;
  step: number;
  onChange: (v: number) => void;
}) {
  return (
    <label style={{ display: "grid", gap: 2 }} title={hint}>
      <span>
        {label} ({unit})
      </span>
      <NumberField
        aria-label={label}
        value={value}
        step={step}
        min={0}
        onChange={(v) => onChange(Number.isFinite(v) && v > 0 ? v : 0)}
      />
      <span style={{ color: "var(--low)", fontSize: 11 }}>{hint}</span>
    </label>
  );
}

export function BotUniversePanel() {
  const [universe, setUniverse] = useState<BotUniverse>(loadUniverse);
  const [tickers, setTickers] = useState<Map<string, Ticker24h> | null>(null);
  const [bots, setBots] = useState(botInterest);
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");

  useEffect(() => {
    let live = true;
    const load = () =>
      fetchTickers24h().then(
        (t) => live && setTickers(t),
        () => undefined,
      );
    void load();
    const timer = setInterval(() => void load(), TICKER_REFRESH_MS);
    const stopFeed = startServerBotFeed();
    const off = subscribeBots(() => setBots(botInterest()));
    return () => {
      live = false;
      clearInterval(timer);
      off();
      stopFeed();
    };
  }, []);

  const change = (patch: Partial<BotUniverse>) => {
    const next = { ...universe, ...patch };
    setUniverse(next);
    saveUniverse(next);
  };

  const matches = tickers === null ? [] : universeMatches(universe, tickers, bots);
  let list: ReactNode = null;
  if (open && tickers !== null) {
    list =
      matches.length === 0 ? (
        <span style={{ color: "var(--low)" }}>
          {tr("No coin passes these filters — loosen them.")}
        </span>
      ) : (
        <table data-universe-matches style={{ width: "100%", fontSize: 12 }}>
          <thead>
            <tr>
              <th>{tr("coin")}</th>
              <th>{tr("24h vol")}</th>
              <th>{tr("24h %")}</th>
              <th>{tr("bot $")}</th>
            </tr>
          </thead>
          <tbody>
            {matches.slice(0, MAX_ROWS).map((m) => (
              <tr key={m.symbol} data-match={m.symbol}>
                <td>{coin(m.symbol)}</td>
                <td>{formatUsd(m.quoteVolume)}</td>
                <td>
                  {m.changePct > 0 ? "+" : ""}
                  {m.changePct.toFixed(1)}
                </td>
                <td>{m.botInterest > 0 ? formatUsd(m.botInterest) : "—"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      );
  }

  return (
    <section data-universe style={{ display: "grid", gap: 6 }}>
      <div style={{ display: "flex", gap: 8, alignItems: "baseline" }}>
        <strong>{tr("Coin universe")}</strong>
        <span style={{ color: "var(--low)" }}>{tr("which coins bots may work")}</span>
        <button type="button" data-universe-toggle onClick={() => setOpen((o) => !o)}>
          {tickers === null
            ? tr("loading…")
            : tr("{n} / {total} coins match", { n: matches.length, total: tickers.size })}
        </button>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8 }}>
        <Floor
          label={tr("Min 24h volume")}
          unit="$"
          hint={tr("Skip thin books — a bot cannot scalp what does not trade")}
          value={universe.minQuoteVolumeUsd}
          step={1_000_000}
          onChange={(v) => change({ minQuoteVolumeUsd: v })}
        />
        <Floor
          label={tr("Min |24h change|")}
          unit="%"
          hint={tr("A dead-flat coin has no move to trade (0 = any)")}
          value={universe.minAbsChangePct}
          step={0.5}
          onChange={(v) => change({ minAbsChangePct: v })}
        />
        <Floor
          label={tr("Min bot interest")}
          unit="$"
          hint={tr(
            'Notional a detected repeating-size bot has worked through — the "level of interest" proxy (0 = off)',
          )}
          value={universe.minBotInterestUsd}
          step={100_000}
          onChange={(v) => change({ minBotInterestUsd: v })}
        />
      </div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 4, alignItems: "center" }}>
        <span>{tr("Exclude")}</span>
        {universe.exclude.map((s) => (
          <button
            key={s}
            type="button"
            data-excluded={s}
            onClick={() => change({ exclude: universe.exclude.filter((x) => x !== s) })}
          >
            {coin(s)} ×
          </button>
        ))}
        <Input
          mono
          aria-label={tr("Exclude")}
          value={typed}
          placeholder={tr("add + Enter")}
          onChange={(e) => setTyped(e.target.value.toUpperCase())}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            const symbol = excludeEntry(typed, universe.exclude);
            setTyped("");
            if (symbol !== null) change({ exclude: [...universe.exclude, symbol] });
          }}
        />
      </div>
      {list}
    </section>
  );
}
