// The settings window's live preview: a small synthetic terminal drawn from the live stores (the
// top bar, the chart card with the demo position and the price alert, the toasts and the
// positions strip), and the keyboard and mouse picture for Hotkeys & mouse. Each region carries
// the area its settings change, for the window to light.

import { useSyncExternalStore, type CSSProperties } from "react";
import {
  getTitleTemplates,
  resolveTitle,
  subscribeTitleTemplates,
} from "../../terminal/layout/panelRegistry";
import { getPerfSettings, subscribePerfSettings } from "../../shared/perf";
import { scenarioMeta } from "../../terminal/layout/scenarios";
import { getLayoutSettings, subscribeLayout } from "../../terminal/layout/layoutSettings";
import { tr } from "@halvern/ui";
import { clockText, type UiPrefs } from "../../prefs/uiPrefs";
import { HotkeyKeyboard } from "../HotkeyKeyboard";
import { getHotkeyHover, subscribeHotkeyHover } from "../hotkeyHover";
import { getBindings, subscribeBindings } from "../../prefs/hotkeys";
import type { Modifier } from "../../prefs/mouseGestures";
import type { PreviewShow } from "../window/favourites";
import type { SectionId } from "../../prefs/settingsRegistry";
import { LivePreviewLadder } from "./LivePreviewLadder";
import { usePreviewValues } from "./previewValues";
import { clipOf, getSoundConfig, SOUND_EVENTS, subscribeSounds } from "../../prefs/sounds";
import { loadSlBasis } from "../../trading/riskSettings";
import { alertDashArray, mockCandles, mockLevels, mockPriceText } from "./chartMock";
import { DEMO_ENTRY, DEMO_SIZE, PREVIEW_MID, PREVIEW_SYMBOL, PREVIEW_TICK } from "./syntheticBook";
import { formatPnl, formatPrice, formatQty, pnlColor } from "../../shared/format";

const CANDLES = mockCandles();
const W = 300;
const H = 170;
const AXIS = 54;
const TAG_W = 96;

function TopBarMock({ prefs }: { prefs: UiPrefs }) {
  return (
    <div className="ht-mini-top" data-area="topbar">
      <span className="ht-mini-top__logo" data-area="layout" />
      <span>{tr("Settings")}</span>
      <span>{tr("Windows")}</span>
      <span>{tr("Help")}</span>
      <span className="ht-mini-top__fill" />
      {prefs.pnlWidget && prefs.pnlWidgetPos === "titlebar" && (
        <span>
          <span style={{ color: "var(--bear)" }}>−0.58</span> —
        </span>
      )}
      {prefs.showRisk && <span style={{ color: "var(--bull)" }}>● {tr("Risk OK")}</span>}
      {prefs.clock && <span className="ht-mini-top__clock">{clockText(prefs.clockTz)}</span>}
      {prefs.showFeedDot && <span className="ht-mini-top__dot" aria-label={tr("Feed live")} />}
      <span className="ht-mini-top__badge">{tr("REAL")}</span>
      {prefs.showBalance && (
        <span className="ht-mini-top__bal">
          <small>{tr("BALANCE")}</small>$19.56
        </span>
      )}
      <span>🔔</span>
      <span>Halvern</span>
    </div>
  );
}

/** The chart card: the series in the chart's style, the demo position's lines and tags, the
 *  automatic stop's steps, the price alert in its line style, and the axis. */
export function ChartMock({ section }: { section?: SectionId }) {
  const values = usePreviewValues();
  const style = values.chart.chartStyle;
  const trade = values.trade;
  const alert = values.alert;
  const last = CANDLES[CANDLES.length - 1]?.c ?? 100;
  const lv = mockLevels(last, trade.tpRMultiples);
  const alertAt = last + 12;
  const prices = [
    ...CANDLES.flatMap((k) => [k.h, k.l]),
    lv.stop,
    alertAt,
    ...lv.targets.map((t) => t.price),
  ];
  const hi = Math.max(...prices) + 2;
  const lo = Math.min(...prices) - 2;
  const y = (p: number) => ((hi - p) / (hi - lo)) * H;
  const plotW = W - AXIS;
  const step = plotW / CANDLES.length;
  const x = (i: number) => i * step + step / 2;
  const body = (k: { o: number; c: number }) => ({
    top: y(Math.max(k.o, k.c)),
    h: Math.max(1, Math.abs(y(k.o) - y(k.c))),
  });
  // In the Trading section the tags say what the trading settings put there: each target's R and
  // the default stop's basis.
  const trading = section === "trading";
  const basis = trading ? loadSlBasis() : null;
  const stopText =
    basis === null ? "*SL*" : basis.mode === "usd" ? `SL −$${basis.value}` : `SL −${basis.value}%`;
  const levels: { price: number; label: string; colour: string; solid?: boolean }[] = [
    ...lv.targets.map((t, i) => ({
      price: t.price,
      label: trading ? `TP${i + 1} ${t.r}R` : i === 1 ? `*TP${i + 1}*` : `TP${i + 1}`,
      colour: "var(--bull)",
    })),
    { price: lv.entry, label: "ENTRY", colour: "var(--hi)", solid: true },
    { price: lv.stop, label: stopText, colour: "var(--bear)" },
  ];
  const secondTarget = lv.targets[1] ?? lv.targets[0];
  const alertColour = /^#[0-9a-f]{6}$/i.test(alert.color) ? alert.color : "var(--warn)";
  return (
    <svg
      className="ht-mini-chart"
      data-area="chart"
      viewBox={`0 0 ${W} ${H}`}
      width={W}
      height={H}
      role="img"
      aria-label={tr("Chart")}
    >
      {style === "line" ? (
        <polyline
          className="ht-mini-chart__line"
          fill="none"
          stroke="var(--acc)"
          points={CANDLES.map((k, i) => `${x(i)},${y(k.c)}`).join(" ")}
        />
      ) : (
        CANDLES.map((k, i) => {
          const up = k.c >= k.o;
          const colour = up ? "var(--bull)" : "var(--bear)";
          const b = body(k);
          if (style === "bars") {
            return (
              <g key={i} className="ht-mini-chart__bar" stroke={colour}>
                <line x1={x(i)} x2={x(i)} y1={y(k.h)} y2={y(k.l)} />
                <line x1={x(i) - 1.5} x2={x(i)} y1={y(k.o)} y2={y(k.o)} />
                <line x1={x(i)} x2={x(i) + 1.5} y1={y(k.c)} y2={y(k.c)} />
              </g>
            );
          }
          const hollow = style === "hollow" && up;
          return (
            <g key={i} className="ht-mini-chart__candle">
              <line x1={x(i)} x2={x(i)} y1={y(k.h)} y2={y(k.l)} stroke={colour} />
              <rect
                x={x(i) - step * 0.35}
                y={b.top}
                width={step * 0.7}
                height={b.h}
                fill={hollow ? "none" : colour}
                stroke={colour}
              />
            </g>
          );
        })
      )}
      {levels.map((l) => (
        <g key={l.label} className="ht-mini-chart__level" data-label={l.label}>
          <line
            x1={0}
            x2={plotW}
            y1={y(l.price)}
            y2={y(l.price)}
            stroke={l.colour}
            strokeDasharray={l.solid ? undefined : "4 3"}
          />
          <rect x={plotW - TAG_W} y={y(l.price) - 6} width={TAG_W} height={12} fill="var(--s1)" />
          <text x={plotW - TAG_W + 3} y={y(l.price) + 3} fill={l.colour} fontSize={8}>
            {`${mockPriceText(l.price)} ${l.label}`}
          </text>
        </g>
      ))}
      {values.ui.chartTrailArrows && secondTarget !== undefined && (
        <g className="ht-mini-chart__arrows">
          <TrailArrow
            x={plotW - TAG_W - 14}
            from={y(lv.stop)}
            to={y(lv.entry) + 4}
            colour="var(--bear)"
          />
          <TrailArrow
            x={plotW - TAG_W - 24}
            from={y(lv.entry)}
            to={y(secondTarget.price) + 4}
            colour="var(--bull)"
          />
        </g>
      )}
      {trade.autoBeAtR > 0 && (
        <g className="ht-mini-chart__be">
          <line
            x1={0}
            x2={plotW}
            y1={y(lv.entry + trade.autoBeAtR * 16)}
            y2={y(lv.entry + trade.autoBeAtR * 16)}
            stroke="var(--acc)"
            strokeDasharray="1 3"
          />
          <text x={4} y={y(lv.entry + trade.autoBeAtR * 16) - 3} fill="var(--acc)" fontSize={8}>
            {tr("BE at {r}R → stop to entry", { r: trade.autoBeAtR })}
            {trade.autoTrailStepR > 0 &&
              ` ${tr("then trails every {r}R", { r: trade.autoTrailStepR })}`}
          </text>
        </g>
      )}
      <g className="ht-mini-chart__alert" data-area="alerts">
        <line
          x1={0}
          x2={plotW}
          y1={y(alertAt)}
          y2={y(alertAt)}
          stroke={alertColour}
          strokeWidth={alert.widthPx}
          strokeDasharray={alertDashArray(alert.dash)}
        />
        <circle cx={6} cy={y(alertAt)} r={2.5} fill={alertColour} />
        <text x={12} y={y(alertAt) - 3} fill={alertColour} fontSize={8}>
          {tr("Alert")} 61,300
        </text>
      </g>
      {[hi - (hi - lo) * 0.2, (hi + lo) / 2, lo + (hi - lo) * 0.2].map((p) => (
        <text key={p} x={plotW + 4} y={y(p)} fill="var(--mid)" fontSize={8}>
          {mockPriceText(p)}
        </text>
      ))}
      <rect x={plotW} y={y(last) - 6} width={AXIS} height={12} fill="var(--bull)" />
      <text x={plotW + 4} y={y(last) + 3} fill="var(--void)" fontSize={8}>
        {mockPriceText(last)}
      </text>
    </svg>
  );
}

/** An upward arrow from one y to another, as the chart marks a trailing level. */
function TrailArrow({
  x,
  from,
  to,
  colour,
}: {
  x: number;
  from: number;
  to: number;
  colour: string;
}) {
  return (
    <g className="ht-mini-chart__arrow" stroke={colour} fill={colour}>
      <line x1={x} x2={x} y1={from} y2={to} strokeWidth={1.2} />
      <path d={`M${x - 3} ${to + 4}L${x} ${to - 1}L${x + 3} ${to + 4}Z`} stroke="none" />
    </g>
  );
}

const TOASTS: readonly [string, string][] = [
  ["✓ Order filled", "var(--acc)"],
  ["Alert: BTC 61,300 reached", "var(--warn)"],
  ["Exchange link lost", "var(--bear)"],
];

function Toasts({ all, corner }: { all: boolean; corner: UiPrefs["toastCorner"] }) {
  const [v, h] = corner.split("-") as ["top" | "bottom", "left" | "right"];
  const style: CSSProperties = {
    [v]: 10,
    [h]: 10,
    flexDirection: v === "top" ? "column" : "column-reverse",
  };
  return (
    <div className="ht-mini-toasts" data-area="alerts" data-corner={corner} style={style}>
      {(all ? TOASTS : TOASTS.slice(0, 1)).map(([text, colour]) => (
        <div key={text} className="ht-mini-toast" style={{ borderColor: colour }}>
          {tr(text)}
        </div>
      ))}
    </div>
  );
}

// The positions strip shows the demo long the preview ladder holds, marked at its book's middle.
const STRIP_PNL = (PREVIEW_MID - DEMO_ENTRY) * DEMO_SIZE;
const STRIP_PCT = ((PREVIEW_MID - DEMO_ENTRY) / DEMO_ENTRY) * 100;
const STRIP_RESULT = `${formatPnl(STRIP_PNL).text} USDT · ${formatPnl(STRIP_PCT).text}%`;

function PositionsStrip() {
  return (
    <div className="ht-mini-pos" data-area="orders">
      <span>{tr("Positions")}</span>
      <span>{PREVIEW_SYMBOL}</span>
      <span className="ht-mini-pos__long">LONG</span>
      <span>{formatQty(DEMO_SIZE, 0.0001)}</span>
      <span>@ {formatPrice(DEMO_ENTRY, PREVIEW_TICK)}</span>
      <span style={{ color: pnlColor(STRIP_PNL) }}>{STRIP_RESULT}</span>
    </div>
  );
}

/** The Alerts section's sounds: the master switch and the first three cues that will play. */
export function SoundStrip() {
  const config = useSyncExternalStore(subscribeSounds, getSoundConfig);
  const playing = SOUND_EVENTS.filter((e) => config.events[e.id].on).slice(0, 3);
  return (
    <div className="ht-mini-sounds" data-area="alerts">
      <span className="ht-mini-sounds__hd">{config.enabled ? tr("Sounds") : tr("Sounds off")}</span>
      {config.enabled &&
        playing.map((e) => {
          const tone = config.events[e.id].tone;
          const clip = clipOf(tone);
          return (
            <span key={e.id} className="ht-mini-sounds__cue">
              {tr(e.label)} · {clip ? tr(clip.label) : tone}
            </span>
          );
        })}
    </div>
  );
}

/** The mini terminal of the display, trading and alert sections. */
export function MiniTerminal({ section, show }: { section: SectionId; show: PreviewShow }) {
  const prefs = usePreviewValues().ui;
  const toasts = show.toast && <Toasts all={section === "alerts"} corner={prefs.toastCorner} />;
  return (
    <div className="ht-mini" data-area="layout">
      <TopBarMock prefs={prefs} />
      <div className="ht-mini__body" data-area="theme">
        {show.ladder && <LivePreviewLadder demo />}
        <div className="ht-mini__col" data-area="font">
          {show.chart && (
            <div className="ht-mini__card" data-area="toolbar">
              <ChartMock section={section} />
              {toasts}
            </div>
          )}
          {section === "alerts" && <SoundStrip />}
          {show.pos && <PositionsStrip />}
        </div>
      </div>
      {!show.chart && toasts}
    </div>
  );
}

const modifierCap = (m: Modifier | string) =>
  m === "none" || m === "off" ? null : m.toUpperCase();

/** The keyboard with the live bindings and the hovered action, and the order book's clicks. */
export function HotkeysMock() {
  const bindings = useSyncExternalStore(subscribeBindings, getBindings);
  const hovered = useSyncExternalStore(subscribeHotkeyHover, getHotkeyHover);
  const g = usePreviewValues().gestures;
  const rows: [string, string | null][] = [
    ["Market order", modifierCap(g.ladderMarketModifier)],
    ["Stop order", modifierCap(g.ladderStopModifier)],
    ["Price alert", modifierCap(g.alertClickModifier)],
    ["Click-to-trade", g.ladderClickTrade ? "CLICK" : null],
  ];
  return (
    <div className="ht-mini-keys" data-area="hotkeys">
      <div className="ht-mini-keys__hd">{tr("Keyboard")}</div>
      <HotkeyKeyboard bindings={bindings} hovered={hovered} unit={48} />
      <div className="ht-mini-keys__hd">{tr("Mouse on the order book")}</div>
      {rows.map(([label, cap]) => (
        <div key={label} className="ht-mini-keys__row">
          <span>{tr(label)}</span>
          {cap === null ? (
            <span className="ht-mini-keys__off">{tr("off")}</span>
          ) : cap === "CLICK" ? (
            <kbd>{tr("CLICK")}</kbd>
          ) : (
            <span>
              <kbd>{cap}</kbd> + <kbd>{tr("click")}</kbd>
            </span>
          )}
        </div>
      ))}
    </div>
  );
}

const DIAGRAMS: Readonly<Record<string, { cols: number; cells: readonly ("chart" | "ladder")[] }>> =
  {
    focus: { cols: 3, cells: ["chart", "chart", "ladder"] },
    "quad-ladder-top": {
      cols: 4,
      cells: ["ladder", "ladder", "ladder", "ladder", "chart", "chart", "chart", "chart"],
    },
    "quad-chart-top": {
      cols: 4,
      cells: ["chart", "chart", "chart", "chart", "ladder", "ladder", "ladder", "ladder"],
    },
  };
const OTHER_DIAGRAM = { cols: 2, cells: ["chart", "ladder", "ladder", "chart"] } as const;

/** A scenario as a grid of tinted cells named by their kind. */
export function ScenarioDiagram({ id }: { id: string }) {
  const d = DIAGRAMS[id] ?? OTHER_DIAGRAM;
  return (
    <div
      className="ht-mini-scen"
      data-scenario={id}
      style={{ gridTemplateColumns: `repeat(${d.cols}, 1fr)` }}
    >
      {d.cells.map((kind, i) => (
        <span key={i} className={`ht-mini-scen__cell ht-mini-scen__cell--${kind}`}>
          {kind === "chart" ? tr("chart") : tr("ladder")}
        </span>
      ))}
    </div>
  );
}

/** The System section's picture: the layout scenario, the ladder tab title the template gives,
 *  and the frame rate. */
export function SystemMock() {
  const layout = useSyncExternalStore(subscribeLayout, getLayoutSettings);
  useSyncExternalStore(subscribeTitleTemplates, getTitleTemplates);
  const perf = useSyncExternalStore(subscribePerfSettings, getPerfSettings);
  const rate =
    perf.mode === "auto"
      ? tr("Auto")
      : perf.fixedFps === 0
        ? tr("Unlimited")
        : `${perf.fixedFps} fps`;
  return (
    <div className="ht-mini-sys" data-area="layout">
      <div className="ht-mini-sys__card">
        <div className="ht-mini-sys__hd">
          {tr("Layout")} · {scenarioMeta(layout.scenario).label}
        </div>
        <ScenarioDiagram id={layout.scenario} />
      </div>
      <div className="ht-mini-sys__chips">
        <span className="ht-mini-sys__chip">
          {tr("Tab title:")} <b>{resolveTitle("ladder", "BTCUSDT")}</b>
        </span>
        <span className="ht-mini-sys__chip">
          {tr("Frame rate")} <b>{rate}</b>
        </span>
      </div>
    </div>
  );
}
