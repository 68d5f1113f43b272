// The editor of the shared volume-filter rules, shown in the order-book section of the settings
// window. Rules apply in list order, the loudest last.

import { useState, type KeyboardEvent } from "react";
import { Button, IconButton, Input, Segmented, tr } from "@halvern/ui";
import { formatUsdShort } from "@halvern/chart";
import {
  ruleThreshold,
  type FilterMode,
  type NormalStats,
  type VolumeFilterRule,
} from "./adaptiveNormal";
import {
  getVolumeFilters,
  newRule,
  setVolumeFilters,
  useSurfaceStats,
  useVolumeFilters,
  type SurfaceStatsSnapshot,
} from "./volumeFilters";

const STEP: Readonly<Record<FilterMode, number>> = { abs: 50000, zscore: 0.5, xnorm: 1 };

interface CommitFieldProps {
  value: number;
  onCommit: (value: number) => void;
  step: number;
  min?: number;
  width: number;
  label: string;
}

/** A number field that hands its number over only when the edit is committed (Enter or leaving
 *  the field), so a half-typed value is never stored. */
function CommitField({ value, onCommit, step, min, width, label }: CommitFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const parsed = Number(draft.trim().replace(",", "."));
    setDraft(null);
    if (draft.trim() !== "" && Number.isFinite(parsed)) onCommit(parsed);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") commit();
    if (e.key === "Escape") setDraft(null);
  };
  return (
    <Input
      mono
      type="number"
      inputMode="decimal"
      aria-label={label}
      step={step}
      min={min}
      style={{ width }}
      value={draft ?? String(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={onKeyDown}
    />
  );
}

function thresholdText(rule: VolumeFilterRule, stats: NormalStats): string {
  const t = ruleThreshold(rule, stats);
  return Number.isFinite(t) ? `$${formatUsdShort(t)}` : "—";
}

function replaceRule(id: string, change: Partial<VolumeFilterRule>): void {
  const cfg = getVolumeFilters();
  setVolumeFilters({
    ...cfg,
    rules: cfg.rules.map((r) => (r.id === id ? { ...r, ...change } : r)),
  });
}

function RuleRow({ rule, stats }: { rule: VolumeFilterRule; stats: SurfaceStatsSnapshot | null }) {
  const modes: readonly { value: FilterMode; label: string }[] = [
    { value: "xnorm", label: tr("× normal") },
    { value: "abs", label: tr("$ abs") },
    { value: "zscore", label: "z-score" },
  ];
  return (
    <div className="ht-vfilter" data-rule={rule.id}>
      <div className="ht-vfilter__line">
        <Segmented
          label={tr("Rule mode")}
          value={rule.mode}
          options={modes}
          onChange={(mode) => replaceRule(rule.id, { mode })}
        />
        <CommitField
          label={tr("Rule value")}
          value={rule.value}
          step={STEP[rule.mode]}
          min={0}
          width={rule.mode === "abs" ? 110 : 64}
          onCommit={(v) => replaceRule(rule.id, { value: Math.max(0, v) })}
        />
        <input
          type="color"
          className="ht-vfilter__color"
          value={rule.bg}
          aria-label={tr("cell background")}
          data-tip={tr("cell background")}
          onChange={(e) => replaceRule(rule.id, { bg: e.target.value })}
        />
        <input
          type="color"
          className="ht-vfilter__color"
          value={rule.fg}
          aria-label={tr("text colour")}
          data-tip={tr("text colour")}
          onChange={(e) => replaceRule(rule.id, { fg: e.target.value })}
        />
        <IconButton
          label={tr("Remove")}
          onClick={() => {
            const cfg = getVolumeFilters();
            setVolumeFilters({ ...cfg, rules: cfg.rules.filter((r) => r.id !== rule.id) });
          }}
        >
          ×
        </IconButton>
      </div>
      {rule.mode !== "abs" && stats !== null && (
        <div className="ht-vfilter__preview">
          {`book ≈ ${thresholdText(rule, stats.book)} · tape ≈ ${thresholdText(rule, stats.tape)} now`}
        </div>
      )}
    </div>
  );
}

export function VolumeFiltersEditor() {
  const cfg = useVolumeFilters();
  const stats = useSurfaceStats();
  return (
    <div className="ht-vfilters">
      <label className="ht-vfilter__line">
        <span>{tr("Rolling window for “normal”, s")}</span>
        <CommitField
          label={tr("Rolling window for “normal”, s")}
          value={cfg.normalWindowSec}
          step={30}
          min={30}
          width={80}
          onCommit={(v) =>
            setVolumeFilters({
              ...getVolumeFilters(),
              normalWindowSec: Math.max(30, Math.round(v)),
            })
          }
        />
      </label>
      {cfg.rules.length === 0 ? (
        <p className="ht-vfilters__note">
          {tr(
            "No rules — the single highlight colour above is used. Add one to colour cells by size.",
          )}
        </p>
      ) : (
        cfg.rules.map((rule) => <RuleRow key={rule.id} rule={rule} stats={stats} />)
      )}
      <div>
        <Button
          size="sm"
          onClick={() => {
            const current = getVolumeFilters();
            setVolumeFilters({ ...current, rules: [...current.rules, newRule()] });
          }}
        >
          + {tr("rule")}
        </Button>
      </div>
    </div>
  );
}
