// The rules bot form: When (conditions per side), Then (how the entry is placed) and Risk (stop,
// risk per trade, targets), with the text that a save would send beside it. The field limits
// only guide typing; the generator's checks decide, and the preview shows their refusal.

import type { CSSProperties, ReactNode } from "react";
import { Button, Dropdown, Input, NumberField, Toggle, tr } from "@halvern/ui";
import {
  addCondition,
  MAX_CONDITIONS,
  pickSample,
  removeCondition,
  setSide,
  setStopKind,
  setSymbol,
  setTargetsKind,
  updateCondition,
  type Side,
} from "./rulesEditing";
import { rulesSource } from "./rulesCodegen";
import {
  CONDITION_LABELS,
  RULE_TFS,
  RULES_SAMPLES,
  type Condition,
  type ConditionKind,
  type MaKind,
  type RuleTf,
  type RulesModel,
  type TakeProfit,
} from "./rulesModel";

export interface RulesEditorProps {
  model: RulesModel;
  onChange: (model: RulesModel) => void;
}

const row: CSSProperties = { display: "flex", flexWrap: "wrap", alignItems: "center", gap: 6 };
const note: CSSProperties = { color: "var(--low)", fontSize: "var(--fs-xs)" };
const TF_OPTIONS = RULE_TFS.map((tf) => ({ value: tf, label: tf }));

function Labeled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={row}>
      <span style={{ color: "var(--mid)" }}>{label}</span>
      {children}
    </label>
  );
}

function Num(props: {
  label: string;
  value: number;
  onChange: (v: number) => void;
  step: number;
  min?: number;
  max?: number;
  precision: number;
}) {
  return (
    <Labeled label={props.label}>
      <NumberField aria-label={props.label} {...props} />
    </Labeled>
  );
}

function Tf({ value, onChange }: { value: RuleTf; onChange: (tf: RuleTf) => void }) {
  return (
    <Dropdown label={tr("Timeframe")} value={value} options={TF_OPTIONS} onChange={onChange} />
  );
}

function CmpPick({ value, onChange }: { value: "<" | ">"; onChange: (v: "<" | ">") => void }) {
  return (
    <Dropdown<"<" | ">">
      label={tr("Comparison")}
      value={value}
      options={[
        { value: "<", label: tr("below") },
        { value: ">", label: tr("above") },
      ]}
      onChange={onChange}
    />
  );
}

function MaPick({ value, onChange }: { value: MaKind; onChange: (ma: MaKind) => void }) {
  return (
    <Dropdown<MaKind>
      label={tr("Average")}
      value={value}
      options={[
        { value: "EMA", label: "EMA" },
        { value: "SMA", label: "SMA" },
      ]}
      onChange={onChange}
    />
  );
}

function wholePeriod(v: number): number {
  return Math.round(v);
}

/** The controls of one condition by its kind. */
function ConditionFields({ c, set }: { c: Condition; set: (next: Condition) => void }) {
  const period = (value: number, key: "period" | "fast" | "slow", label: string) => (
    <Num
      label={label}
      value={value}
      step={1}
      min={1}
      max={500}
      precision={0}
      onChange={(v) => set({ ...c, [key]: wholePeriod(v) } as Condition)}
    />
  );
  switch (c.kind) {
    case "rsi":
    case "atrPct":
    case "relVolume":
    case "change":
    case "adx": {
      const whole = c.kind === "rsi" || c.kind === "adx";
      return (
        <>
          {c.kind === "change" && (
            <Dropdown<"ChangePct" | "ROC">
              label={tr("Function")}
              value={c.fn}
              options={[
                { value: "ChangePct", label: tr("Change %") },
                { value: "ROC", label: "ROC" },
              ]}
              onChange={(fn) => set({ ...c, fn })}
            />
          )}
          <Tf value={c.tf} onChange={(tf) => set({ ...c, tf })} />
          {period(c.period, "period", tr("period"))}
          <CmpPick value={c.cmp} onChange={(cmp) => set({ ...c, cmp })} />
          <NumberField
            aria-label={tr("Threshold")}
            value={c.value}
            step={whole ? 1 : 0.1}
            precision={whole ? 0 : 2}
            onChange={(value) => set({ ...c, value })}
          />
        </>
      );
    }
    case "priceVsMa":
      return (
        <>
          <span>{tr("close")}</span>
          <CmpPick value={c.cmp} onChange={(cmp) => set({ ...c, cmp })} />
          <MaPick value={c.ma} onChange={(ma) => set({ ...c, ma })} />
          <Tf value={c.tf} onChange={(tf) => set({ ...c, tf })} />
          {period(c.period, "period", tr("period"))}
        </>
      );
    case "maCross":
      return (
        <>
          <MaPick value={c.ma} onChange={(ma) => set({ ...c, ma })} />
          <Tf value={c.tf} onChange={(tf) => set({ ...c, tf })} />
          {period(c.fast, "fast", tr("fast"))}
          {period(c.slow, "slow", tr("slow"))}
          <Dropdown<"up" | "down">
            label={tr("Direction")}
            value={c.dir}
            options={[
              { value: "up", label: tr("fast crosses up") },
              { value: "down", label: tr("fast crosses down") },
            ]}
            onChange={(dir) => set({ ...c, dir })}
          />
        </>
      );
    case "bbSqueeze":
      return (
        <>
          <Tf value={c.tf} onChange={(tf) => set({ ...c, tf })} />
          <Dropdown<"on" | "off">
            label={tr("Squeeze")}
            value={c.on ? "on" : "off"}
            options={[
              { value: "on", label: tr("in a squeeze") },
              { value: "off", label: tr("not in a squeeze") },
            ]}
            onChange={(v) => set({ ...c, on: v === "on" })}
          />
        </>
      );
    case "trend":
      return (
        <>
          <Tf value={c.tf} onChange={(tf) => set({ ...c, tf })} />
          <Dropdown<"UP" | "DOWN" | "RANGE">
            label={tr("Trend")}
            value={c.is}
            options={[
              { value: "UP", label: tr("up") },
              { value: "DOWN", label: tr("down") },
              { value: "RANGE", label: tr("range") },
            ]}
            onChange={(is) => set({ ...c, is })}
          />
        </>
      );
    case "priceVsVwap":
      return (
        <>
          <span>{tr("close")}</span>
          <CmpPick value={c.cmp} onChange={(cmp) => set({ ...c, cmp })} />
          <span>{tr("VWAP (day)")}</span>
        </>
      );
    case "hourUtc":
      return (
        <>
          <Num
            label={tr("from")}
            value={c.from}
            step={1}
            min={0}
            max={23}
            precision={0}
            onChange={(v) => set({ ...c, from: Math.round(v) })}
          />
          <Num
            label={tr("to")}
            value={c.to}
            step={1}
            min={0}
            max={23}
            precision={0}
            onChange={(v) => set({ ...c, to: Math.round(v) })}
          />
        </>
      );
  }
}

function kindOptions() {
  return (Object.keys(CONDITION_LABELS) as ConditionKind[]).map((kind) => ({
    value: kind,
    label: tr(CONDITION_LABELS[kind]),
  }));
}

function SideBlock({ model, side, onChange }: RulesEditorProps & { side: Side }) {
  const list = model[side];
  const title = side === "long" ? tr("Long") : tr("Short");
  return (
    <section data-side={side} style={{ display: "grid", gap: 6 }}>
      <div style={row}>
        <Toggle
          label={title}
          checked={list !== null}
          onChange={(on) => onChange(setSide(model, side, on))}
        />
        <strong>{title}</strong>
        <span style={note}>{tr("all conditions must hold on the bar close")}</span>
      </div>
      {list?.map((c, i) => (
        <div key={i} style={row} data-condition={c.kind}>
          <span style={{ minWidth: 160 }}>{tr(CONDITION_LABELS[c.kind])}</span>
          <ConditionFields c={c} set={(next) => onChange(updateCondition(model, side, i, next))} />
          <Button
            size="sm"
            variant="ghost"
            aria-label={tr("Remove")}
            onClick={() => onChange(removeCondition(model, side, i))}
          >
            ×
          </Button>
        </div>
      ))}
      {list !== null && list.length < MAX_CONDITIONS && (
        <Dropdown<ConditionKind | "">
          label={tr("+ condition")}
          value=""
          options={[{ value: "", label: tr("+ condition") }, ...kindOptions()]}
          onChange={(kind) => {
            if (kind !== "") onChange(addCondition(model, side, kind));
          }}
        />
      )}
    </section>
  );
}

const ENTRY_NOTES = {
  limit:
    "A limit order behind the signal close (long below, short above). This is the entry LIVE accounts take.",
  market: "Market at the signal close. Paper only for now: LIVE refuses market managed entries.",
  stop: "Stop order beyond the signal bar high (long) or low (short). Paper only for now.",
} as const;

function ThenBlock({ model, onChange }: RulesEditorProps) {
  const { entry } = model;
  const setEntry = (patch: Partial<RulesModel["entry"]>) =>
    onChange({ ...model, entry: { ...entry, ...patch } });
  return (
    <section style={{ display: "grid", gap: 6 }}>
      <h4>{tr("Then")}</h4>
      <div style={row}>
        <Dropdown<RulesModel["entry"]["type"]>
          label={tr("Entry")}
          value={entry.type}
          options={[
            { value: "limit", label: tr("limit") },
            { value: "market", label: tr("market") },
            { value: "stop", label: tr("stop (breakout)") },
          ]}
          onChange={(type) => setEntry({ type })}
        />
        {entry.type !== "market" && (
          <Num
            label={tr("offset, %")}
            value={entry.offsetPct}
            step={0.05}
            min={0}
            max={3}
            precision={2}
            onChange={(offsetPct) => setEntry({ offsetPct })}
          />
        )}
        <Num
          label={tr("cancel unfilled after, bars")}
          value={entry.pendingBars}
          step={1}
          min={1}
          max={48}
          precision={0}
          onChange={(v) => setEntry({ pendingBars: Math.round(v) })}
        />
      </div>
      <span style={note}>{tr(ENTRY_NOTES[entry.type])}</span>
    </section>
  );
}

function RiskBlock({ model, onChange }: RulesEditorProps) {
  const { risk } = model;
  const stop = risk.stop;
  const targets = risk.targets;
  const setTp = (i: number, tp: TakeProfit) => {
    if (targets.kind !== "custom") return;
    const tps = targets.tps.map((t, k) => (k === i ? tp : t));
    onChange({ ...model, risk: { ...risk, targets: { kind: "custom", tps } } });
  };
  return (
    <section style={{ display: "grid", gap: 6 }}>
      <h4>{tr("Risk")}</h4>
      <div style={row}>
        <Num
          label={tr("risk per trade, % of balance")}
          value={risk.riskPct}
          step={0.05}
          min={0.1}
          max={1}
          precision={2}
          onChange={(riskPct) => onChange({ ...model, risk: { ...risk, riskPct } })}
        />
        <Dropdown<"atr" | "pct">
          label={tr("Stop")}
          value={stop.kind}
          options={[
            { value: "atr", label: tr("x ATR") },
            { value: "pct", label: tr("% from entry") },
          ]}
          onChange={(kind) => onChange(setStopKind(model, kind))}
        />
        {stop.kind === "pct" ? (
          <NumberField
            aria-label={tr("% from entry")}
            value={stop.pct}
            step={0.05}
            min={0.12}
            max={4.9}
            precision={2}
            onChange={(pct) => onChange({ ...model, risk: { ...risk, stop: { ...stop, pct } } })}
          />
        ) : (
          <>
            <NumberField
              aria-label={tr("x ATR")}
              value={stop.mult}
              step={0.1}
              min={0.3}
              precision={1}
              onChange={(mult) =>
                onChange({ ...model, risk: { ...risk, stop: { ...stop, mult } } })
              }
            />
            <Tf
              value={stop.tf}
              onChange={(tf) => onChange({ ...model, risk: { ...risk, stop: { ...stop, tf } } })}
            />
            <Num
              label={tr("period")}
              value={stop.period}
              step={1}
              min={1}
              max={500}
              precision={0}
              onChange={(v) =>
                onChange({ ...model, risk: { ...risk, stop: { ...stop, period: Math.round(v) } } })
              }
            />
            <Num
              label={tr("trade only if ATR % from")}
              value={stop.atrMin}
              step={0.01}
              min={0.01}
              max={20}
              precision={2}
              onChange={(atrMin) =>
                onChange({ ...model, risk: { ...risk, stop: { ...stop, atrMin } } })
              }
            />
            <Num
              label={tr("to")}
              value={stop.atrMax}
              step={0.01}
              min={0.01}
              max={20}
              precision={2}
              onChange={(atrMax) =>
                onChange({ ...model, risk: { ...risk, stop: { ...stop, atrMax } } })
              }
            />
          </>
        )}
      </div>
      <span style={note}>
        {tr(
          "Every rule bot has a stop. The widest stop the settings form can reach is kept under the 5% risk limit, the narrowest above 0.12%.",
        )}
      </span>
      <div style={row}>
        <Dropdown<"auto" | "custom">
          label={tr("Take-profits")}
          value={targets.kind}
          options={[
            { value: "auto", label: tr("managed 1.5R / 3R / 5R") },
            { value: "custom", label: tr("own 3 targets") },
          ]}
          onChange={(kind) => onChange(setTargetsKind(model, kind))}
        />
      </div>
      {targets.kind === "custom" &&
        targets.tps.map((tp, i) => (
          <div key={i} style={row}>
            <span>{tr("Target {n}", { n: i + 1 })}</span>
            <Num
              label="R"
              value={tp.r}
              step={0.1}
              min={0.5}
              max={20}
              precision={1}
              onChange={(r) => setTp(i, { ...tp, r })}
            />
            <Num
              label={tr("share")}
              value={tp.weight}
              step={0.05}
              min={0}
              max={1}
              precision={2}
              onChange={(weight) => setTp(i, { ...tp, weight })}
            />
          </div>
        ))}
      <span style={note}>
        {targets.kind === "custom"
          ? tr(
              "Own targets need a limit entry: the core has no custom ladder for market or stop entries yet.",
            )
          : tr("The core manages the position: 40% at 1.5R, 30% at 3R, 30% at 5R.")}
      </span>
    </section>
  );
}

function sampleOptions() {
  return [
    { value: "", label: tr("Start from…") },
    ...RULES_SAMPLES.map((s, i) => ({ value: String(i), label: tr(s.title) })),
  ];
}

export function RulesEditor({ model, onChange }: RulesEditorProps) {
  const preview = rulesSource(model);
  return (
    <div style={{ display: "grid", gridTemplateColumns: "minmax(0, 1fr) minmax(0, 1fr)", gap: 12 }}>
      <div style={{ display: "grid", gap: 10, alignContent: "start" }}>
        <div style={row}>
          <Labeled label={tr("Name")}>
            <Input
              value={model.strategyName}
              onChange={(e) => onChange({ ...model, strategyName: e.target.value })}
            />
          </Labeled>
          <Labeled label={tr("Symbol")}>
            <Input
              mono
              value={model.symbol}
              onChange={(e) => onChange(setSymbol(model, e.target.value))}
            />
          </Labeled>
          <Labeled label={tr("Check on each close of")}>
            <Tf value={model.barTf} onChange={(barTf) => onChange({ ...model, barTf })} />
          </Labeled>
          <Dropdown
            label={tr("Start from…")}
            value=""
            options={sampleOptions()}
            onChange={(v) => {
              const sample = RULES_SAMPLES[Number(v)];
              if (v !== "" && sample) onChange(pickSample(model, sample.model));
            }}
          />
        </div>
        <h4>{tr("When")}</h4>
        <SideBlock model={model} onChange={onChange} side="long" />
        <SideBlock model={model} onChange={onChange} side="short" />
        <ThenBlock model={model} onChange={onChange} />
        <RiskBlock model={model} onChange={onChange} />
      </div>
      <div style={{ display: "grid", gap: 6, alignContent: "start", minWidth: 0 }}>
        <h4>{tr("HalvernScript that will be saved")}</h4>
        {preview.error !== null ? (
          <div role="alert" style={{ color: "var(--bear)" }}>
            {preview.error}
          </div>
        ) : (
          <pre
            style={{
              margin: 0,
              overflow: "auto",
              fontFamily: "var(--font-mono, 'JetBrains Mono', monospace)",
              fontSize: "var(--fs-xs)",
            }}
          >
            {preview.source}
          </pre>
        )}
      </div>
    </div>
  );
}
