// The legend of one pane: a row per study with its live values, written straight into the value
// elements on the frame hub's secondary turns (never through component state, so a legend never
// re-renders per frame), and on the price pane a row per overlay that is switched on.

import { tr } from "@halvern/ui";
import { useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import type uPlot from "uplot";
import { secondaryFrameMs, type ChartCandle } from "../../adapter";
import { frameHub } from "../../frameHub";
import { useVisibleRef } from "../../useVisibleRef";
import { computeStudy } from "../compute";
import { paneIds } from "../instances";
import { STUDY_DEFS, isToggleBacked } from "../registry";
import { defaultPlotStyle, fmtValue, tokenColor } from "../style";
import { isContextToggle } from "../toggleDefs";
import type { StudyDef, StudyEnv, StudyInstance } from "../types";
import { LegacyTogglesContext, SettingsRequestContext } from "./contexts";
import { LegacySettings } from "./LegacySettings";
import { StudySettings } from "./StudySettings";

/** Parts of the chart, always listed, would be clutter. */
const NEVER_LISTED = new Set(["showVolume", "showBarTimer"]);

export interface StudyLegendProps {
  chart: { readonly current: uPlot | null };
  candles: () => readonly ChartCandle[];
  studies: readonly StudyInstance[];
  placement: string;
  onPatch: (next: StudyInstance[]) => void;
  top?: number;
  left?: number;
  env?: StudyEnv;
  flags?: Readonly<Record<string, unknown>>;
  onToggleFlag?: (key: string) => void;
  onPatchFlags?: (patch: Record<string, unknown>) => void;
  /** Overlay types the chart draws; rows of others are not listed. */
  hosted?: (type: string) => boolean;
}

/** The bar under the chart's cursor, else the last. */
function cursorBar(u: uPlot | null, n: number): number {
  const idx = u?.cursor.idx;
  return idx != null && idx >= 0 && idx < n ? idx : n - 1;
}

export function StudyLegend(props: StudyLegendProps) {
  const { studies, placement, onPatch, flags } = props;
  const host = useRef<HTMLDivElement>(null);
  const visible = useVisibleRef(host);
  const toggles = useContext(LegacyTogglesContext);
  const request = useContext(SettingsRequestContext);
  const [open, setOpen] = useState<{
    kind: "study" | "legacy";
    key: string;
    anchor: HTMLElement;
  } | null>(null);
  const mine = studies.filter(
    (s) => s.pane === placement && STUDY_DEFS[s.type] && !isToggleBacked(STUDY_DEFS[s.type]!),
  );
  const live = useRef({ mine, props });
  useLayoutEffect(() => {
    live.current = { mine, props };
  });

  const legacyOn = (def: StudyDef): boolean => {
    const key = def.toggleKey!;
    if (NEVER_LISTED.has(key)) return false;
    if (isContextToggle(key)) return toggles?.get(key) === true;
    return Boolean(flags?.[key]);
  };
  const legacy =
    placement === "price" && flags !== undefined
      ? Object.values(STUDY_DEFS).filter(
          (d) => isToggleBacked(d) && (props.hosted?.(d.type) ?? true) && legacyOn(d),
        )
      : [];

  // One secondary surface per study, writing its values as text.
  const ids = mine.map((s) => s.id).join(",");
  useEffect(() => {
    const unregister = ids
      .split(",")
      .filter(Boolean)
      .map((id) =>
        frameHub.register({
          id: `study-legend-${placement}-${id}`,
          cls: "secondary",
          minIntervalMs: secondaryFrameMs,
          draw: () => {
            const el = host.current;
            const { mine: list, props: p } = live.current;
            const inst = list.find((s) => s.id === id);
            if (!el || !visible.current || inst === undefined) return;
            const candles = p.candles();
            if (candles.length < 2) return;
            const i = cursorBar(p.chart.current, candles.length);
            const out = computeStudy(inst, candles, p.env);
            const def = STUDY_DEFS[inst.type]!;
            for (const plot of def.plots) {
              const node = el.querySelector<HTMLElement>(
                `[data-v="${CSS.escape(`${id}:${plot.id}`)}"]`,
              );
              if (node === null) continue;
              const values = out?.plots[plot.id];
              const v = values?.[i] ?? null;
              const prev = values?.[i - 1] ?? null;
              const text = v === null ? (plot.optional ? "" : "—") : fmtValue(v);
              if (node.textContent !== text) node.textContent = text;
              node.style.color = tokenColor(
                v === null || prev === null ? "mid" : v >= prev ? "bull" : "bear",
              );
              const item = node.parentElement;
              if (item && plot.optional) item.style.display = v === null ? "none" : "";
            }
          },
        }),
      );
    return () => unregister.forEach((u) => u());
  }, [ids, placement, visible]);

  // A request from the catalogue or quick bar opens the first study of that type here, else its
  // overlay row.
  const handled = useRef(0);
  useEffect(() => {
    if (request === null || request.n === handled.current) return;
    handled.current = request.n;
    const row = host.current?.querySelector<HTMLElement>(
      `[data-study-type="${CSS.escape(request.type)}"]`,
    );
    if (!row) return;
    const inst = mine.find((s) => s.type === request.type);
    if (inst !== undefined) setOpen({ kind: "study", key: inst.id, anchor: row });
    // Otherwise the row found is the overlay's own.
    else setOpen({ kind: "legacy", key: request.type, anchor: row });
  }, [request, mine]);

  const patchOne = (next: StudyInstance) =>
    onPatch(studies.map((s) => (s.id === next.id ? next : s)));
  const openInst = open?.kind === "study" ? mine.find((s) => s.id === open.key) : undefined;
  const openDef = open?.kind === "legacy" ? STUDY_DEFS[open.key] : undefined;

  return (
    <div
      ref={host}
      className="ht-study-legend"
      style={{ top: props.top ?? 6, left: props.left ?? 8 }}
      data-placement={placement}
    >
      {mine.map((s) => {
        const def = STUDY_DEFS[s.type]!;
        return (
          <div
            key={s.id}
            className="ht-study-legend-row"
            data-study-type={s.type}
            data-study-id={s.id}
            style={{ opacity: s.visible ? 1 : 0.45 }}
          >
            <span className="ht-study-legend__name">{tr(def.name)}</span>
            <span className="ht-study-legend__title">{def.shortTitle(s.inputs)}</span>
            {def.plots.map((p) => {
              const st = s.style[p.id] ?? defaultPlotStyle(p);
              if (s.type === "bigTrades") return null;
              return (
                <span key={p.id} className="ht-study-legend__val">
                  <i
                    style={{
                      background: tokenColor(st.color === "auto" ? (p.color ?? "mid") : st.color),
                    }}
                  />
                  <b data-v={`${s.id}:${p.id}`}>{p.optional ? "" : "—"}</b>
                </span>
              );
            })}
            <span className="ht-study-legend-actions">
              <button
                type="button"
                title={tr("Settings")}
                onClick={(e) => {
                  const row = e.currentTarget.closest<HTMLElement>(".ht-study-legend-row");
                  setOpen(
                    open?.key === s.id || row === null
                      ? null
                      : { kind: "study", key: s.id, anchor: row },
                  );
                }}
              >
                ⚙
              </button>
              <button
                type="button"
                title={tr("Show/Hide")}
                onClick={() => patchOne({ ...s, visible: !s.visible })}
              >
                {s.visible ? "👁" : "⚊"}
              </button>
              <button
                type="button"
                title={tr("Remove")}
                onClick={() => onPatch(studies.filter((x) => x.id !== s.id))}
              >
                ✕
              </button>
            </span>
          </div>
        );
      })}
      {legacy.map((def) => {
        const key = def.toggleKey!;
        const mag = def.flagFields?.find((f) => f.key.endsWith("Mag"));
        const configurable = (def.flagFields?.length ?? 0) > 0 || def.help !== undefined;
        return (
          <div key={def.type} className="ht-study-legend-row" data-study-type={def.type}>
            <span className="ht-study-legend__name">{tr(def.name)}</span>
            <span className="ht-study-legend-actions">
              {mag !== undefined && props.onPatchFlags && (
                <button
                  type="button"
                  title={tr("Magnifier")}
                  aria-pressed={flags?.[mag.key] === true}
                  className={flags?.[mag.key] === true ? "ht-study-legend__on" : undefined}
                  onClick={() => props.onPatchFlags?.({ [mag.key]: flags?.[mag.key] !== true })}
                >
                  🔍
                </button>
              )}
              {configurable && props.onPatchFlags && (
                <button
                  type="button"
                  title={tr("Settings")}
                  onClick={(e) => {
                    const row = e.currentTarget.closest<HTMLElement>(".ht-study-legend-row");
                    setOpen(
                      open?.key === def.type || row === null
                        ? null
                        : { kind: "legacy", key: def.type, anchor: row },
                    );
                  }}
                >
                  ⚙
                </button>
              )}
              <button
                type="button"
                title={tr("Remove")}
                onClick={() =>
                  isContextToggle(key) ? toggles?.toggle(key) : props.onToggleFlag?.(key)
                }
              >
                ✕
              </button>
            </span>
          </div>
        );
      })}
      {openInst !== undefined && open !== null && (
        <StudySettings
          instance={openInst}
          onChange={patchOne}
          onClose={() => setOpen(null)}
          panes={paneIds(studies)}
          anchor={open.anchor}
        />
      )}
      {openDef !== undefined && open !== null && flags !== undefined && props.onPatchFlags && (
        <LegacySettings
          def={openDef}
          flags={flags}
          onPatch={props.onPatchFlags}
          onClose={() => setOpen(null)}
          anchor={open.anchor}
        />
      )}
    </div>
  );
}
