// The "Trainer" tab: pick a coin and a timeframe, mark a work zone on its history, then reveal the
// zone bar by bar and practise entries with a stop and a target set by clicking the chart. Nothing
// reaches an exchange and nothing is stored; leaving the tab drops it all except the coin list.

import { Suspense, lazy, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { Button, Input, tr } from "@halvern/ui";
import { formatPnl } from "../../shared/format";
import { searchSymbols } from "../../shared/symbols";
import { CHART_INTERVALS } from "../../shared/timeframes";
import { useTradableUniverse } from "../../shared/useUniverse";
import { fetchKlinesCached } from "../../market/candles/klines";
import { Card, Row, type Tone } from "./cards";
import { sessionStats, type ClosedTrade } from "./engine";
import {
  INITIAL_TRAINER,
  loadHistory,
  markersOf,
  trainerReducer,
  type TrainerAction,
  type TrainerState,
} from "./trainer";

// The chart library comes with the first chart shown, in a chunk of its own.
const ReplayChart = lazy(() => import("./ReplayChart").then((m) => ({ default: m.ReplayChart })));

const PLAY_MS = 350;
const MAX_MATCHES = 8;

const short = (symbol: string) => symbol.replace(/USDT$/, "");
const price = (v: number) => v.toFixed(Math.abs(v) >= 1 ? 2 : 6);
const tone = (v: number): Tone => (v >= 0 ? "bull" : "bear");

function Pick({ dispatch }: { dispatch: (a: TrainerAction) => void }) {
  // Asked for once per page and kept for later visits of the tab.
  const list = useTradableUniverse();
  const [query, setQuery] = useState("BTC");
  const [tf, setTf] = useState("5m");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const matches = useMemo(() => searchSymbols(list, query).slice(0, MAX_MATCHES), [list, query]);

  // The answer of a pick made before the tab was left must not land anywhere.
  const aliveRef = useRef(true);
  useEffect(() => {
    aliveRef.current = true;
    return () => {
      aliveRef.current = false;
    };
  }, []);

  const choose = (symbol: string) => {
    setLoading(true);
    setError(null);
    loadHistory(fetchKlinesCached, symbol, tf)
      .then((candles) => {
        if (aliveRef.current) dispatch({ type: "loaded", symbol, interval: tf, candles });
      })
      .catch((err: unknown) => {
        if (!aliveRef.current) return;
        setError(err instanceof Error ? err.message : String(err));
        setLoading(false);
      });
  };

  return (
    <div className="ht-replay__pick">
      <p className="ht-replay__hint">
        {tr("Pick a coin and timeframe, then mark a zone to trade through.")}
      </p>
      <Input
        mono
        autoFocus
        className="ht-replay__search"
        placeholder={tr("BTC, ETH, SOL…")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="ht-replay__intervals" role="group" aria-label={tr("Timeframe")}>
        {CHART_INTERVALS.map((i) => (
          <Button
            key={i}
            size="sm"
            variant={i === tf ? "primary" : "ghost"}
            aria-pressed={i === tf}
            disabled={loading}
            onClick={() => setTf(i)}
          >
            {i}
          </Button>
        ))}
      </div>
      <div className="ht-replay__matches">
        {matches.map((s) => (
          <Button
            key={s.symbol}
            size="sm"
            disabled={loading}
            data-symbol={s.symbol}
            onClick={() => choose(s.symbol)}
          >
            {`${short(s.symbol)} · ${tf}`}
          </Button>
        ))}
      </div>
      {loading && <p className="ht-replay__hint">{tr("loading history…")}</p>}
      {error !== null && (
        <p className="ht-replay__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function Controls({ s, dispatch }: { s: TrainerState; dispatch: (a: TrainerAction) => void }) {
  const title = `${short(s.symbol)} · ${s.interval}`;
  if (s.phase === "zone") {
    return (
      <div className="ht-replay__controls">
        <span className="ht-replay__title">{title}</span>
        <span className="ht-replay__hint">
          {tr("drag the chart to set the zone ({n} bars)", { n: s.zone.end - s.zone.start })}
        </span>
        <Button size="sm" variant="primary" onClick={() => dispatch({ type: "start" })}>
          {tr("Start ▶")}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => dispatch({ type: "pick" })}>
          {tr("← coin")}
        </Button>
      </div>
    );
  }
  const r = s.replay;
  return (
    <div className="ht-replay__controls">
      <span className="ht-replay__title">{title}</span>
      <Button
        size="sm"
        disabled={r.position !== null || r.cursor <= s.zone.start}
        onClick={() => dispatch({ type: "back" })}
      >
        {tr("◀ bar")}
      </Button>
      <Button size="sm" onClick={() => dispatch({ type: "step" })}>
        {tr("bar ▶")}
      </Button>
      <Button size="sm" onClick={() => dispatch({ type: "play" })}>
        {s.playing ? tr("❚❚ pause") : tr("▶▶ play")}
      </Button>
      <Button size="sm" onClick={() => dispatch({ type: "reset" })}>
        {tr("⟲ reset")}
      </Button>
      <span className="ht-replay__counter num" data-testid="bar-counter">
        {`${tr("bar")} ${r.cursor - s.zone.start + 1} / ${s.zone.end - s.zone.start + 1}`}
      </span>
      <Button size="sm" variant="ghost" onClick={() => dispatch({ type: "zone" })}>
        {tr("← zone")}
      </Button>
    </div>
  );
}

function TradeCard({ s, dispatch }: { s: TrainerState; dispatch: (a: TrainerAction) => void }) {
  const r = s.replay;
  const bar = s.candles[r.cursor];
  const p = r.position;
  const armButton = (kind: "sl" | "tp", label: string) => (
    <Button
      size="sm"
      variant={s.armed === kind ? "primary" : "secondary"}
      aria-pressed={s.armed === kind}
      onClick={() => dispatch({ type: "arm", kind })}
    >
      {label}
    </Button>
  );
  const armedName = s.armed === "sl" ? "SL" : "TP";
  let body;
  if (p !== null) {
    const dir = p.side === "long" ? 1 : -1;
    const upnl = bar ? ((bar.close - p.entry) / p.entry) * dir * 100 : 0;
    body = (
      <>
        <Row
          label={p.side === "long" ? tr("LONG") : tr("SHORT")}
          value={price(p.entry)}
          tone={p.side === "long" ? "bull" : "bear"}
        />
        <Row label={tr("uPnL")} value={`${upnl.toFixed(2)}%`} tone={tone(upnl)} />
        <div className="ht-replay__buttons">
          {armButton("sl", "SL")}
          {armButton("tp", "TP")}
          <Button size="sm" variant="danger" onClick={() => dispatch({ type: "close" })}>
            {tr("Close")}
          </Button>
        </div>
        <p className="ht-replay__hint">
          {s.armed !== null
            ? tr("click the chart to place {x}", { x: armedName })
            : tr("SL/TP → click the chart")}
        </p>
      </>
    );
  } else {
    body = (
      <>
        <div className="ht-replay__buttons">
          <Button size="sm" variant="buy" onClick={() => dispatch({ type: "enter", side: "long" })}>
            {tr("LONG")}
          </Button>
          <Button
            size="sm"
            variant="sell"
            onClick={() => dispatch({ type: "enter", side: "short" })}
          >
            {tr("SHORT")}
          </Button>
          {armButton("sl", "SL")}
          {armButton("tp", "TP")}
        </div>
        <p className="ht-replay__hint">
          {s.armed !== null
            ? tr("click the chart to pre-set {x}", { x: armedName })
            : tr("entry fills at the current bar close")}
        </p>
      </>
    );
  }
  return (
    <Card
      label={tr("TRADE")}
      title={
        <>
          {tr("TRADE")} <span className="num">@ {bar ? price(bar.close) : "—"}</span>
        </>
      }
    >
      {body}
    </Card>
  );
}

function SessionCard({ trades }: { trades: readonly ClosedTrade[] }) {
  const st = sessionStats(trades);
  return (
    <Card label={tr("SESSION")}>
      <Row label={tr("trades")} value={String(st.n)} />
      <Row
        label={tr("win rate")}
        value={`${Math.round(st.winRate * 100)}%`}
        tone={st.winRate >= 0.5 ? "bull" : undefined}
      />
      <Row label={tr("total R")} value={st.totalR.toFixed(2)} tone={tone(st.totalR)} />
      <Row label={tr("avg R")} value={st.avgR.toFixed(2)} />
      <Row label={tr("total %")} value={st.totalPct.toFixed(2)} tone={tone(st.totalPct)} />
    </Card>
  );
}

function LogCard({ trades }: { trades: readonly ClosedTrade[] }) {
  return (
    <Card label={tr("LOG")}>
      {trades.length === 0 ? (
        <p className="ht-replay__hint">{tr("no trades yet")}</p>
      ) : (
        <ol className="ht-replay__log">
          {[...trades].reverse().map((t, i) => (
            <li key={trades.length - i} className="ht-replay__row">
              <span className="ht-replay__label">{`${t.side} · ${t.reason}`}</span>
              <span className="ht-replay__value num" data-tone={tone(t.pnlPct)}>
                {`${formatPnl(t.pnlPct).text}%`}
                {t.r !== null && ` (${formatPnl(t.r, 1).text}R)`}
              </span>
            </li>
          ))}
        </ol>
      )}
    </Card>
  );
}

export function Trainer() {
  const [s, dispatch] = useReducer(trainerReducer, INITIAL_TRAINER);

  useEffect(() => {
    if (!s.playing) return;
    const timer = setInterval(() => dispatch({ type: "tick" }), PLAY_MS);
    return () => clearInterval(timer);
  }, [s.playing]);

  if (s.phase === "pick") return <Pick dispatch={dispatch} />;

  const replaying = s.phase === "replay";
  return (
    <div className="ht-replay__trainer" data-phase={s.phase}>
      <Controls s={s} dispatch={dispatch} />
      <div className="ht-replay__stage">
        <Suspense fallback={null}>
          <ReplayChart
            candles={s.candles}
            revealUpTo={s.replay.cursor}
            zone={s.zone}
            cursor={s.replay.cursor}
            markers={markersOf(s)}
            mode={replaying ? "replay" : "select"}
            onZoneChange={(start, end) => dispatch({ type: "setZone", start, end })}
            onPriceClick={(p) => dispatch({ type: "price", price: p })}
          />
        </Suspense>
        {replaying && (
          <div className="ht-replay__side">
            <TradeCard s={s} dispatch={dispatch} />
            <SessionCard trades={s.replay.trades} />
            <LogCard trades={s.replay.trades} />
          </div>
        )}
      </div>
    </div>
  );
}
