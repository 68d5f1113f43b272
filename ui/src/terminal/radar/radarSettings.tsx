// The radar's gear in the settings hub: which walls make the list, and how it is ordered and cut.
// Both categories preview the current settings on six fixed sample walls: the kept rows first at
// full strength in the list's order, the dropped ones dimmed after them.

import { cfont, IconLayers, NumberField, Segmented, tr } from "@halvern/ui";
import { theme, withAlpha } from "@halvern/tokens";
import type { ReactNode } from "react";
import type { HubCategory, HubPainter } from "../SettingsHub";
import type { RadarSettings } from "../../prefs/panelSettings";
import { VenuePicker } from "../../shared/VenuePicker";
import { HubIcon } from "../hubIcons";
import { radarTable } from "./radarTable";
import type { WallRecord } from "./walls";

export interface RadarGear {
  s: RadarSettings;
  patch: (p: Partial<RadarSettings>) => void;
}

/** Negative entries are stored as 0. */
export const nonNegative = (v: number): number => (Number.isFinite(v) && v > 0 ? v : 0);

/** "Rows (10–500)": rounded, then held between 10 and 500. */
export function clampRows(v: number): number {
  if (!Number.isFinite(v)) return 10;
  return Math.min(500, Math.max(10, Math.round(v)));
}

// symbol, size, z-score, distance %, age in minutes, side
const SAMPLES: readonly [string, number, number, number, number, "bid" | "ask"][] = [
  ["BTC", 2_400_000, 5.1, 0.4, 22, "bid"],
  ["ETH", 180_000, 2.2, 1.1, 3, "ask"],
  ["SOL", 640_000, 3.6, 0.8, 14, "bid"],
  ["BNB", 95_000, 1.4, 3.9, 41, "ask"],
  ["XRP", 1_100_000, 4.2, 2.3, 8, "ask"],
  ["ADA", 300_000, 2.9, 0.2, 1, "bid"],
];

export const SAMPLE_WALLS: readonly WallRecord[] = SAMPLES.map(
  ([sym, usd, z, dist, min, side]) => ({
    symbol: sym,
    side,
    price: 1,
    quantity: usd,
    value_usd: usd,
    distance_pct: dist,
    zscore: z,
    lifetime_sec: min * 60,
    venue: "binance",
  }),
);

/** The sample walls the settings keep, in list order, then the ones they drop. */
export function previewOrder(s: RadarSettings): { kept: WallRecord[]; dropped: WallRecord[] } {
  const { rows } = radarTable(
    SAMPLE_WALLS,
    { isHidden: () => false, venues: new Set(["binance"]) },
    s,
  );
  return { kept: rows, dropped: SAMPLE_WALLS.filter((w) => !rows.includes(w)) };
}

function previewPainter(s: RadarSettings): HubPainter {
  return (ctx, width, height) => {
    const { kept, dropped } = previewOrder(s);
    const largest = Math.max(...SAMPLE_WALLS.map((w) => w.value_usd));
    const rowH = Math.min(18, (height - 16) / 6);
    ctx.font = cfont(10, theme.fontMono);
    ctx.textBaseline = "middle";
    [...kept, ...dropped].forEach((w, i) => {
      const y = 4 + i * rowH + rowH / 2;
      ctx.globalAlpha = i < kept.length ? 1 : 0.22;
      ctx.fillStyle = theme.hi;
      ctx.textAlign = "left";
      ctx.fillText(w.symbol, 6, y);
      ctx.fillStyle = withAlpha(w.side === "bid" ? theme.bull : theme.bear, 0.5);
      const len = Math.max(2, (w.value_usd / largest) * (width - 150));
      ctx.fillRect(44, y - rowH * 0.3, len, rowH * 0.6);
      ctx.fillStyle = theme.mid;
      ctx.textAlign = "right";
      ctx.fillText(`z${w.zscore.toFixed(1)} · ${w.distance_pct.toFixed(1)}%`, width - 6, y);
    });
    ctx.globalAlpha = 1;
    ctx.fillStyle = theme.low;
    ctx.textAlign = "left";
    ctx.fillText(
      `showing ${kept.length} of ${SAMPLE_WALLS.length}  ·  sort: ${s.sort}  ·  dim = filtered out`,
      6,
      height - 6,
    );
  };
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="ht-ladpreset__row">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function buildRadarCategories({ s, patch }: RadarGear): HubCategory[] {
  const preview = previewPainter(s);
  return [
    {
      id: "filters",
      label: tr("Filters"),
      icon: <HubIcon name="filters" />,
      hint: tr(
        "Which walls make the list. The preview greys out the rows the current thresholds drop.",
      ),
      preview,
      render: () => (
        <div className="ht-ladpreset">
          <Row label={tr("Exchanges")}>
            <VenuePicker compact />
          </Row>
          <Row label={tr("Min wall size, $")}>
            <NumberField
              aria-label={tr("Min wall size, $")}
              value={s.minUsd}
              step={50_000}
              precision={0}
              onChange={(v) => patch({ minUsd: nonNegative(v) })}
            />
          </Row>
          <Row label={tr("Min z-score")}>
            <NumberField
              aria-label={tr("Min z-score")}
              value={s.minZScore}
              step={0.5}
              precision={1}
              onChange={(v) => patch({ minZScore: nonNegative(v) })}
            />
          </Row>
          <Row label={tr("Max distance, %")}>
            <NumberField
              aria-label={tr("Max distance, %")}
              value={s.maxDistPct}
              step={0.5}
              precision={1}
              onChange={(v) => patch({ maxDistPct: nonNegative(v) })}
            />
          </Row>
          <Row label={tr("Min lifetime, min")}>
            <NumberField
              aria-label={tr("Min lifetime, min")}
              value={Math.round(s.minLifetimeSec / 60)}
              step={1}
              precision={0}
              onChange={(v) => patch({ minLifetimeSec: Math.round(nonNegative(v)) * 60 })}
            />
          </Row>
          <Row label={tr("Side")}>
            <Segmented
              label={tr("Side")}
              value={s.side}
              options={[
                { value: "all", label: tr("all") },
                { value: "bid", label: tr("bid") },
                { value: "ask", label: tr("ask") },
              ]}
              onChange={(side) => patch({ side })}
            />
          </Row>
        </div>
      ),
    },
    {
      id: "rows",
      label: tr("Sorting & rows"),
      icon: <IconLayers />,
      hint: tr("Order and how many rows the radar shows."),
      preview,
      render: () => (
        <div className="ht-ladpreset">
          <Row label={tr("Sort by")}>
            <Segmented
              label={tr("Sort by")}
              value={s.sort}
              options={[
                { value: "value", label: "value" },
                { value: "zscore", label: "zscore" },
                { value: "dist", label: "dist" },
                { value: "age", label: "age" },
              ]}
              onChange={(sort) => patch({ sort })}
            />
          </Row>
          <Row label={tr("Rows (10–500)")}>
            <NumberField
              aria-label={tr("Rows (10–500)")}
              value={s.limit}
              step={10}
              precision={0}
              onChange={(v) => patch({ limit: clampRows(v) })}
            />
          </Row>
        </div>
      ),
    },
  ];
}
