// One run of a bot: its state and halts, the running time and the figures of its trades, the
// live log, the equity in R and the trades table, with stop and the pop-out into a window of its
// own. Trades and equity load once per opening; everything after that comes from the bot
// channel's frames of this run. Log texts are the script's and show as text only.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Button, Toggle, tr } from "@halvern/ui";
import { confirmDialog } from "../../shared/dialogs";
import { getPanelSettings } from "../../prefs/panelSettings";
import { formatR } from "../../shared/format";
import { botsApi } from "../botsApi";
import { tradeSideColor, type BotInstance, type BotsWsMsg } from "../botsTypes";
import { haltToast, subscribeBotsWs } from "../botsWs";
import { INSTANCE_STATE_COLORS } from "../scriptView";
import { formatUptime } from "../uptime";
import {
  applyFrame,
  initialLive,
  instanceStats,
  logLineColor,
  tradesTileText,
  type EquityPoint,
  type InstanceLive,
} from "./instanceLive";
import { openInstanceWindow } from "./instanceWindow";

export interface InstanceViewProps {
  instance: BotInstance;
  onChanged?: () => void;
  /** Set in the pop-out window itself, which offers no second pop-out. */
  popped?: boolean;
}

const FRAME_TYPES: readonly BotsWsMsg["type"][] = [
  "bot_log",
  "bot_trade",
  "bot_equity",
  "bot_halt",
  "bot_state",
];

function Tile({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div style={{ display: "grid", gap: 2, padding: 6, background: "var(--s2)", borderRadius: 4 }}>
      <span style={{ color: "var(--mid)", fontSize: 11 }}>{label}</span>
      <span data-tile={label} style={{ fontFamily: "var(--font-mono, monospace)" }}>
        {children}
      </span>
    </div>
  );
}

function EquityLine({ points }: { points: readonly EquityPoint[] }) {
  if (points.length < 2) return null;
  const values = points.map((p) => p.equityR);
  const lo = Math.min(...values);
  const span = Math.max(...values) - lo || 1;
  const w = 400;
  const h = 60;
  const xy = values
    .map((v, i) => `${(i / (values.length - 1)) * w},${h - ((v - lo) / span) * (h - 4) - 2}`)
    .join(" ");
  const last = values[values.length - 1] as number;
  return (
    <svg
      data-equity
      viewBox={`0 0 ${w} ${h}`}
      preserveAspectRatio="none"
      style={{ width: "100%", height: h }}
    >
      <polyline
        points={xy}
        fill="none"
        stroke={last >= 0 ? "var(--bull)" : "var(--bear)"}
        strokeWidth={1.5}
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}

/** Another run starts the view afresh; a reload of the same run's record keeps its live data. */
export function InstanceView(props: InstanceViewProps) {
  return <RunView key={props.instance.id} {...props} />;
}

function RunView({ instance, onChanged, popped = false }: InstanceViewProps) {
  const [live, setLive] = useState<InstanceLive>(() => initialLive(instance));
  const [paused, setPaused] = useState(false);
  const [autoScroll, setAutoScroll] = useState(true);
  const [stopError, setStopError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const logRef = useRef<HTMLDivElement>(null);
  const pausedRef = useRef(paused);
  useLayoutEffect(() => {
    pausedRef.current = paused;
  }, [paused]);

  // A reopening reloads trades and equity; what the frames brought before is gone with the view.
  useEffect(() => {
    let current = true;
    botsApi.getTrades(instance.id, 50).then(
      (trades) => current && setLive((l) => ({ ...l, trades: [...l.trades, ...trades] })),
      () => undefined,
    );
    botsApi.getEquity(instance.id).then(
      (equity) => current && setLive((l) => ({ ...l, equity: [...equity, ...l.equity] })),
      () => undefined,
    );
    const unsubscribe = FRAME_TYPES.map((type) =>
      subscribeBotsWs(type, (msg: BotsWsMsg) =>
        setLive((l) => applyFrame(l, msg, instance, pausedRef.current, Date.now())),
      ),
    );
    return () => {
      current = false;
      unsubscribe.forEach((off) => off());
    };
    // Once per run: the view is keyed by the run's id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [instance.id]);

  const running = live.state === "RUNNING";
  // A LIVE run in ERROR (after a restart, or a stop-all that left something) may still hold a
  // position at the venue: its stop is the stop-all that closes it.
  const stoppable = running || (instance.mode === "LIVE" && live.state === "ERROR");
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const logLength = live.log.length;
  const lastLog = live.log[logLength - 1];
  useEffect(() => {
    const box = logRef.current;
    if (autoScroll && box) box.scrollTop = box.scrollHeight;
  }, [autoScroll, lastLog]);

  const stop = async () => {
    // A LIVE stop closes the run's position at market: a flatten, confirmed when that is set.
    if (instance.mode === "LIVE" && getPanelSettings("trade").confirmFlatten) {
      const yes = await confirmDialog({
        title: tr("Stop the LIVE run?"),
        message: tr(
          "Stop cancels the run's orders on {symbol} and closes its position at market.",
          { symbol: instance.symbol },
        ),
        confirmLabel: tr("Stop and close"),
      });
      if (!yes) return;
    }
    setStopError(null);
    try {
      await botsApi.stopInstance(instance.id);
    } catch (e) {
      setStopError(e instanceof Error ? e.message : String(e));
    }
    onChanged?.();
  };

  const stats = instanceStats(live.trades);
  const uptime =
    instance.startedAt === null ? "—" : formatUptime(now - Date.parse(instance.startedAt));
  const haltTitle = haltToast({ instanceId: instance.id, halts: live.halts }).title.replace(
    /^[^:]*:\s*/,
    "",
  );
  const lastEquity = live.equity[live.equity.length - 1];

  return (
    <div data-instance-view={instance.id} style={{ display: "grid", gap: 8, padding: 8 }}>
      <header style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span
          aria-hidden
          style={{
            width: 8,
            height: 8,
            borderRadius: 4,
            background: INSTANCE_STATE_COLORS[live.state],
          }}
        />
        <strong data-instance-title>
          {instance.symbol} · {instance.mode} · {live.state}
        </strong>
        <span style={{ flex: 1 }} />
        {!popped && (
          <Button size="sm" variant="ghost" onClick={() => void openInstanceWindow(instance)}>
            {tr("pop out")}
          </Button>
        )}
        {stoppable && (
          <Button size="sm" variant="danger" onClick={() => void stop()}>
            {tr("stop")}
          </Button>
        )}
      </header>
      {running && live.halts.length > 0 && (
        <div
          data-halt-banner
          title={live.halts.map((h) => h.reason).join("; ")}
          style={{ padding: 6, background: "var(--s2)", color: "var(--warn)", borderRadius: 4 }}
        >
          {haltTitle} · {tr("open positions stay protected by their stops on the exchange")}
        </div>
      )}
      {stopError !== null && (
        <div role="alert" style={{ color: "var(--bear)" }}>
          {tr("Stop failed:")} {stopError}
        </div>
      )}
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 6 }}>
        <Tile label={tr("uptime")}>{uptime}</Tile>
        <Tile label={tr("trades")}>{tradesTileText(stats)}</Tile>
        <Tile label={tr("started")}>
          {instance.startedAt === null ? "—" : new Date(instance.startedAt).toLocaleString()}
        </Tile>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(4, 1fr)", gap: 6 }}>
        <Tile label={tr("win rate")}>
          {stats.winRate === null ? "—" : `${Math.round(stats.winRate * 100)}%`}
        </Tile>
        <Tile label={tr("avg R")}>{stats.avgR === null ? "—" : formatR(stats.avgR)}</Tile>
        <Tile label={tr("total R")}>{formatR(stats.totalR)}</Tile>
        <Tile label={tr("max drawdown")}>{formatR(stats.maxDrawdownR)}</Tile>
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <strong>{tr("Log ({n})", { n: logLength })}</strong>
        <span style={{ flex: 1 }} />
        <span>{paused ? tr("paused") : tr("pause")}</span>
        <Toggle checked={paused} onChange={setPaused} label={tr("pause")} />
        <span>{tr("autoscroll")}</span>
        <Toggle checked={autoScroll} onChange={setAutoScroll} label={tr("autoscroll")} />
      </div>
      <div
        ref={logRef}
        data-log
        style={{
          height: 140,
          overflow: "auto",
          background: "var(--s1)",
          fontFamily: "var(--font-mono, monospace)",
          fontSize: 11,
          padding: 4,
        }}
      >
        {live.log.map((line, i) => (
          <div key={i} data-log-line>
            [{new Date(line.ts * 1000).toLocaleTimeString()}]{" "}
            <span style={{ color: logLineColor(line.text) }}>{line.text}</span>
          </div>
        ))}
      </div>
      <strong>
        {tr("Equity, R (last point: {r})", {
          r: lastEquity === undefined ? "—" : lastEquity.equityR.toFixed(2),
        })}
      </strong>
      <EquityLine points={live.equity} />
      <strong>{tr("Trades")}</strong>
      <table data-trades style={{ width: "100%", fontSize: 12 }}>
        <thead>
          <tr>
            <th>{tr("side")}</th>
            <th>{tr("entry")}</th>
            <th>{tr("exit")}</th>
            <th>R</th>
            <th>{tr("status")}</th>
          </tr>
        </thead>
        <tbody>
          {live.trades.map((t) => (
            <tr key={t.id} data-trade={t.id}>
              <td style={{ color: tradeSideColor(t.side) }}>{t.side}</td>
              <td>{t.entry}</td>
              <td>{t.exit ?? "—"}</td>
              <td
                style={{
                  color: t.pnlR === null ? undefined : t.pnlR >= 0 ? "var(--bull)" : "var(--bear)",
                }}
              >
                {t.pnlR === null ? "—" : formatR(t.pnlR)}
              </td>
              <td>{t.status}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
