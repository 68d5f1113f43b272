// The Trading section: the risk guards, the default stop and take-profit ladder with their locks,
// and the trade panel settings as plain rows.

import { useSyncExternalStore } from "react";
import { Button, tr } from "@halvern/ui";
import {
  DEFAULT_SL_BASIS,
  loadSlBasis,
  saveSlBasis,
  subscribeSlBasis,
  type SlBasisMode,
} from "../../trading/riskSettings";
import { LockButton } from "../../trading/overlay/LockButton";
import {
  getPanelDefaults,
  getPanelSettings,
  setPanelSettings,
  usePanelSettings,
  type TradeSettings,
} from "../../prefs/panelSettings";
import { CommitNumber } from "../window/SettingControl";
import { sameValue } from "../window/draft";
import type { SettingDef } from "../../prefs/settingsRegistry";
import { resizeTpSteps } from "../window/tpSteps";
import { RiskGuardsPane } from "./RiskGuardsPane";

type NumberField = "autoBeAtR" | "autoTrailStepR" | "oneClickArmTimeoutSec" | "autoCloseFundingMin";

const trade = (): TradeSettings => getPanelSettings("trade");
const tradeDefault = <K extends keyof TradeSettings>(k: K): TradeSettings[K] =>
  getPanelDefaults("trade")[k];

function numberRow(
  id: string,
  field: NumberField,
  group: string,
  label: string,
  labelRu: string,
  step: number,
  help: string,
  when?: () => boolean,
): SettingDef {
  return {
    id,
    section: "trading",
    group,
    label,
    labelRu,
    help,
    kind: { type: "number", min: 0, step },
    get: () => trade()[field],
    set: (v) => setPanelSettings("trade", { [field]: Math.max(0, Number(v) || 0) }),
    isDefault: (v) => v === tradeDefault(field),
    reset: () => setPanelSettings("trade", { [field]: tradeDefault(field) }),
    when,
  };
}

function toggleRow(
  id: string,
  field: "confirmMarket" | "confirmFlatten" | "oneClickArm",
  label: string,
  labelRu: string,
  help: string,
): SettingDef {
  return {
    id,
    section: "trading",
    group: "Confirmations",
    label,
    labelRu,
    help,
    kind: { type: "toggle" },
    get: () => trade()[field],
    set: (v) => setPanelSettings("trade", { [field]: v === true }),
    isDefault: (v) => v === tradeDefault(field),
    reset: () => setPanelSettings("trade", { [field]: tradeDefault(field) }),
  };
}

const SL_MODES: readonly (readonly [SlBasisMode, string])[] = [
  ["pctPrice", "% of price"],
  ["usd", "$ risk"],
  ["pctBalance", "% of balance"],
  ["pctPosition", "% of position"],
];

function useSlBasis() {
  return useSyncExternalStore(subscribeSlBasis, slBasisSnapshot);
}

// The stored text keys the snapshot, so that the hook sees one object until the basis changes.
let basisText = "";
let basisValue = loadSlBasis();
function slBasisSnapshot() {
  const next = loadSlBasis();
  const text = JSON.stringify(next);
  if (text !== basisText) {
    basisText = text;
    basisValue = next;
  }
  return basisValue;
}

function DefaultStopField() {
  const basis = useSlBasis();
  const step = basis.mode === "pctPrice" ? 0.1 : basis.mode === "usd" ? 10 : 0.25;
  return (
    <div className="ht-tradefield">
      <div className="ht-tradefield__line">
        {SL_MODES.map(([mode, label]) => (
          <Button
            key={mode}
            size="sm"
            variant={basis.mode === mode ? "primary" : "secondary"}
            aria-pressed={basis.mode === mode}
            onClick={() => saveSlBasis({ ...basis, mode })}
          >
            {tr(label)}
          </Button>
        ))}
        <LockButton field="sl" />
      </div>
      <div className="ht-tradefield__line">
        <span>{tr("Value")}</span>
        <CommitNumber
          label={tr("Default stop-loss")}
          value={basis.value}
          min={0.01}
          step={step}
          onCommit={(n) => saveSlBasis({ ...basis, value: Math.max(0.01, n) })}
        />
        <span>{basis.mode === "usd" ? "$" : "%"}</span>
      </div>
    </div>
  );
}

function TargetRField() {
  const [settings] = usePanelSettings("trade");
  return (
    <div className="ht-tradefield__line">
      <CommitNumber
        label={tr("TP preview, R")}
        value={settings.previewRR}
        min={0}
        step={0.5}
        onCommit={(n) => setPanelSettings("trade", { previewRR: Math.max(0, n) })}
      />
      <span>R</span>
      <LockButton field="rr" />
    </div>
  );
}

function TpLadderField() {
  const [settings] = usePanelSettings("trade");
  const steps = settings.tpRMultiples;
  return (
    <div className="ht-tradefield">
      <div className="ht-tradefield__line">
        {[1, 2, 3, 4, 5].map((n) => (
          <Button
            key={n}
            size="sm"
            variant={steps.length === n ? "primary" : "secondary"}
            aria-pressed={steps.length === n}
            onClick={() => setPanelSettings("trade", { tpRMultiples: resizeTpSteps(steps, n) })}
          >
            {n}
          </Button>
        ))}
        <LockButton field="tps" />
      </div>
      <div className="ht-tradefield__line">
        {steps.map((r, i) => (
          <span key={i} className="ht-tradefield__tp">
            <span>TP{i + 1}</span>
            <CommitNumber
              label={`TP${i + 1}`}
              value={r}
              min={0.1}
              step={0.5}
              width={56}
              onCommit={(n) => {
                const next = [...getPanelSettings("trade").tpRMultiples];
                next[i] = Math.max(0.1, n);
                setPanelSettings("trade", { tpRMultiples: next });
              }}
            />
            <span>R</span>
          </span>
        ))}
      </div>
    </div>
  );
}

export const TRADING_SETTINGS: readonly SettingDef[] = [
  {
    id: "trading.guards",
    section: "trading",
    group: "Guards",
    label: "Risk guards",
    labelRu: "Риск-лимиты",
    help: "Max position, daily loss limit, require-stop-loss, default leverage and the auto stop-loss basis. Safety-critical — kept as one block.",
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <RiskGuardsPane />,
  },
  {
    id: "trading.defaultSl",
    section: "trading",
    group: "Protection",
    label: "Default stop-loss",
    labelRu: "Стоп-лосс по умолчанию",
    help: '🔒 = the ladder and chart calculators show this stop read-only. Where the stop goes when you enter without setting one. "% of price" is a fixed distance; the $ / % of balance / % of position modes size the stop to a risk amount and apply once the order has a quantity.',
    kind: { type: "custom" },
    visual: true,
    area: "orders",
    get: () => loadSlBasis(),
    set: (v) => saveSlBasis(v as typeof DEFAULT_SL_BASIS),
    isDefault: (v) => sameValue(v, DEFAULT_SL_BASIS),
    reset: () => saveSlBasis({ ...DEFAULT_SL_BASIS }),
    render: () => <DefaultStopField />,
  },
  {
    id: "trading.previewRR",
    section: "trading",
    group: "Protection",
    label: "TP preview, R",
    labelRu: "Превью тейк-профита, R",
    help: "Reward-to-risk multiple drawn as the take-profit preview — also the calculators’ target R. 🔒 = the calculators show it read-only.",
    kind: { type: "custom" },
    get: () => trade().previewRR,
    set: (v) => setPanelSettings("trade", { previewRR: Math.max(0, Number(v) || 0) }),
    isDefault: (v) => v === tradeDefault("previewRR"),
    reset: () => setPanelSettings("trade", { previewRR: tradeDefault("previewRR") }),
    render: () => <TargetRField />,
  },
  {
    id: "trading.marginMode",
    section: "trading",
    group: "Guards",
    label: "Margin mode",
    labelRu: "Режим маржи",
    help: "Applied to every coin when you open it (Binance futures). Binance refuses the change while that coin has an open position or resting orders — it then stays as it was and a warning says so.",
    kind: {
      type: "segmented",
      options: [
        { value: "cross", label: "Cross" },
        { value: "isolated", label: "Isolated" },
      ],
    },
    get: () => trade().marginMode,
    set: (v) => setPanelSettings("trade", { marginMode: v === "isolated" ? "isolated" : "cross" }),
    isDefault: (v) => v === tradeDefault("marginMode"),
    reset: () => setPanelSettings("trade", { marginMode: tradeDefault("marginMode") }),
  },
  numberRow(
    "trading.autoBeAtR",
    "autoBeAtR",
    "Protection",
    "Auto break-even at, R",
    "Авто-безубыток при, R",
    0.25,
    "Move the stop to entry once the trade is this many R in profit. 0 = off.",
  ),
  numberRow(
    "trading.autoTrailStepR",
    "autoTrailStepR",
    "Protection",
    "Auto-trail step, R",
    "Шаг авто-трейла, R",
    0.25,
    "After break-even, tighten the stop by this much R per further R in favour. 0 = off.",
  ),
  {
    id: "trading.tpRMultiples",
    section: "trading",
    group: "Protection",
    label: "Take-profit steps",
    labelRu: "Ступеней тейк-профита",
    help: "How many targets the position scales out at, and the R-multiple of each. Pick 1–5; tune each R below. 🔒 = the chart ticket’s Targets show these read-only.",
    kind: { type: "custom" },
    visual: true,
    area: "orders",
    get: () => trade().tpRMultiples,
    set: (v) => setPanelSettings("trade", { tpRMultiples: v as number[] }),
    isDefault: (v) => sameValue(v, tradeDefault("tpRMultiples")),
    reset: () => setPanelSettings("trade", { tpRMultiples: [...tradeDefault("tpRMultiples")] }),
    render: () => <TpLadderField />,
  },
  toggleRow(
    "trading.confirmMarket",
    "confirmMarket",
    "Confirm market orders",
    "Подтверждать рыночные заявки",
    "Ask before sending a market / Shift-click order.",
  ),
  toggleRow(
    "trading.confirmFlatten",
    "confirmFlatten",
    "Confirm flatten / cancel-all",
    "Подтверждать закрытие / снятие всех",
    "Ask before closing a position or pulling every order.",
  ),
  toggleRow(
    "trading.oneClickArm",
    "oneClickArm",
    "Require ARM for one-click",
    "Требовать ARM для клика по стакану",
    "A ladder click only fires an order while the ladder is armed (the ARM button next to Ladder setup). Off by default.",
  ),
  numberRow(
    "trading.oneClickArmTimeoutSec",
    "oneClickArmTimeoutSec",
    "Confirmations",
    "ARM timeout, s",
    "ARM тайм-аут, с",
    1,
    "How long ARM stays live with no click before it disarms itself.",
    () => trade().oneClickArm,
  ),
  numberRow(
    "trading.autoCloseFundingMin",
    "autoCloseFundingMin",
    "Guards",
    "Auto-close before unfavorable funding, min",
    "Автозакрытие перед невыгодным фандингом, мин",
    1,
    "RISK-016: flatten a position this many minutes before a funding payment that goes against it (long + positive rate, short + negative rate). 0 = off.",
  ),
];
