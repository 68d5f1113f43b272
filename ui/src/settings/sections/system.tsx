// The System section: the workspace, performance, panel title templates, data and cache, the
// trading debug log, updates and the version.

import { useRef, useState, useSyncExternalStore } from "react";
import { getFrameHubMode, setFrameHubMode } from "@halvern/chart";
import type { ReactNode } from "react";
import { Button, Input, tr } from "@halvern/ui";
import { promptDialog } from "../../shared/dialogs";
import { applyLayout as applyDockLayout } from "../../terminal/layout/menuModel";
import { getUiPrefs, setUiPref } from "../../prefs/uiPrefs";
import {
  getTitleTemplates,
  resolveTitle,
  setTitleTemplate,
  subscribeTitleTemplates,
} from "../../terminal/layout/panelRegistry";
import { clearDebugLog, debugEnabled, readDebugLog, setDebugEnabled } from "../../shared/debugLog";
import { FPS_OPTIONS, getPerfSettings, setFixedFps, setPerfMode } from "../../shared/perf";
import { getLadderRenderMode, setLadderRenderMode } from "../../terminal/ladder/gridClient";
import {
  getLayoutSettings,
  setOpenMode,
  setScenario,
  subscribeLayout,
} from "../../terminal/layout/layoutSettings";
import {
  deleteLayout,
  getSavedLayouts,
  layoutTree,
  saveCurrentLayout,
  subscribeSavedLayouts,
} from "../../terminal/layout/savedLayouts";
import { SCENARIOS } from "../../terminal/layout/scenarios";
import { VenuePicker } from "../../shared/VenuePicker";
import { getVState, resetVirtual } from "../../trading/paper/virtualAccount";
import { resetAllPanelSettings } from "../../prefs/panelSettings";
import { exportSettingsFile } from "../settingsFile";
import { SettingsFileInput, skippedNote } from "../SettingsFileInput";
import { pokeSettingsStores } from "../window/changeBus";
import { CommitNumber } from "../window/SettingControl";
import type { SettingDef } from "../../prefs/settingsRegistry";
import { InstrumentCatalogue } from "./InstrumentCatalogue";

export const APP_VERSION = "0.1.0";
const DOCK_TREE_KEY = "ht.dockTree.v2";

function WorkspacePane() {
  const layout = useSyncExternalStore(subscribeLayout, getLayoutSettings);
  const saved = useSyncExternalStore(subscribeSavedLayouts, getSavedLayouts);
  const [note, setNote] = useState<string | null>(null);
  return (
    <div className="ht-pane">
      <p className="ht-pane__note">
        {tr("A scenario arranges the panels for you. Choosing one")}{" "}
        <b>{tr("rebuilds this window")}</b>
      </p>
      <div className="ht-pane__wrap">
        {SCENARIOS.map((s) => (
          <Button
            key={s.id}
            size="sm"
            variant={layout.scenario === s.id ? "primary" : "secondary"}
            aria-pressed={layout.scenario === s.id}
            data-tip={tr(s.detail)}
            onClick={() => setScenario(s.id)}
          >
            {tr(s.label)}
          </Button>
        ))}
      </div>
      <div
        className="ht-pane__hd"
        data-tip={tr("Snapshot the terminal's current panel arrangement and re-apply it any time.")}
      >
        {tr("My layouts")}
      </div>
      <div className="ht-pane__wrap">
        {saved.map((l) => (
          <span key={l.id} className="ht-pane__chip">
            <Button
              size="sm"
              variant="secondary"
              onClick={() => {
                const tree = layoutTree(l.id);
                if (tree) {
                  applyDockLayout(tree);
                  setNote(`${tr("Applied")} “${l.name}”`);
                } else {
                  setNote(tr("That layout is corrupt — deleting it"));
                  deleteLayout(l.id);
                }
              }}
            >
              {l.name}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              aria-label={tr("Delete")}
              onClick={() => deleteLayout(l.id)}
            >
              ✕
            </Button>
          </span>
        ))}
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            void promptDialog({
              title: tr("Name this layout"),
              placeholder: tr("e.g. Scalping · BTC"),
            }).then((name) => {
              const trimmed = name?.trim() ?? "";
              if (trimmed === "") return;
              setNote(
                saveCurrentLayout(trimmed)
                  ? `${tr("Saved")} “${trimmed}”`
                  : tr("Nothing to save yet"),
              );
            });
          }}
        >
          {tr("+ Save current arrangement")}
        </Button>
      </div>
      <div className="ht-pane__row">
        <span>{tr("Opening a coin")}</span>
        <span className="ht-pane__ctl">
          <Button
            size="sm"
            variant={layout.openMode === "window" ? "primary" : "secondary"}
            onClick={() => setOpenMode("window")}
          >
            {tr("New window")}
          </Button>
          <Button
            size="sm"
            variant={layout.openMode === "reuse" ? "primary" : "secondary"}
            onClick={() => setOpenMode("reuse")}
          >
            {tr("In this window")}
          </Button>
        </span>
      </div>
      {note !== null && <div className="ht-pane__msg">{note}</div>}
    </div>
  );
}

function TitleTemplatesPane() {
  const templates = useSyncExternalStore(subscribeTitleTemplates, getTitleTemplates);
  const rows: readonly (readonly ["ladder" | "chart", string])[] = [
    ["ladder", "Order book"],
    ["chart", "Chart"],
  ];
  return (
    <div className="ht-pane">
      <p className="ht-pane__note">
        {tr("Placeholders:")} {"{K}"} {tr("kind,")} {"{S}"}{" "}
        {tr("symbol. An empty symbol (a template window's unpicked slot) drops the separator.")}
      </p>
      {rows.map(([kind, label]) => (
        <div key={kind} className="ht-pane__row">
          <span>
            {tr(label)}{" "}
            <span className="ht-pane__help">
              {tr("e.g.")} “{resolveTitle(kind, "BTCUSDT")}”
            </span>
          </span>
          <Input
            key={templates[kind]}
            mono
            aria-label={tr(label)}
            style={{ width: 160 }}
            defaultValue={templates[kind]}
            onBlur={(e) => setTitleTemplate(kind, e.target.value)}
          />
        </div>
      ))}
    </div>
  );
}

/** The settings-file row: export, and import from a picker cleared after each choice so that the
 *  same file can be chosen again. */
export function SettingsFileRow({ onMessage }: { onMessage: (text: string) => void }) {
  const picker = useRef<HTMLInputElement>(null);
  return (
    <span className="ht-pane__ctl">
      <Button
        size="sm"
        variant="secondary"
        onClick={() => {
          exportSettingsFile();
          onMessage(tr("Settings exported"));
        }}
      >
        {tr("Export")}
      </Button>
      <Button size="sm" variant="secondary" onClick={() => picker.current?.click()}>
        {tr("Import")}
      </Button>
      <SettingsFileInput
        ref={picker}
        testId="settings-import-file"
        onImport={(outcome) => {
          if (!outcome.ok) {
            onMessage(`${tr("Import failed:")} ${tr(outcome.error)}`);
            return;
          }
          const { written, refused } = outcome.result;
          onMessage(
            `${tr("Imported settings:")} ${written} — ${tr("restart to apply everything")}${skippedNote(refused)}`,
          );
        }}
      />
    </span>
  );
}

/** The paper account's start balance and its reset, which wipes positions, orders and history
 *  (mirrored to the service for a signed-in trader). */
function VirtualAccountRow({ onMessage }: { onMessage: (text: string) => void }) {
  const [balance, setBalance] = useState(() => getVState().startBalance);
  return (
    <span className="ht-pane__ctl">
      <CommitNumber
        label={tr("Start balance")}
        value={balance}
        min={0}
        width={96}
        onCommit={setBalance}
      />
      <Button
        size="sm"
        variant="secondary"
        onClick={() => {
          resetVirtual(balance);
          onMessage(`${tr("Virtual account reset to $")}${balance}`);
        }}
      >
        {tr("Reset")}
      </Button>
    </span>
  );
}

function DataPane() {
  const [message, setMessage] = useState<string | null>(null);
  const line = (label: string, detail: string, action: ReactNode) => (
    <div className="ht-pane__row">
      <div>
        <div>{tr(label)}</div>
        <div className="ht-pane__help">{tr(detail)}</div>
      </div>
      {action}
    </div>
  );
  return (
    <div className="ht-pane">
      {line(
        "Panel settings",
        "Reset every panel gear (ladder, chart, trade) to defaults",
        <Button
          size="sm"
          variant="secondary"
          onClick={() => {
            resetAllPanelSettings();
            setMessage(tr("Panel settings reset"));
          }}
        >
          {tr("Reset")}
        </Button>,
      )}
      {line(
        "Window layout",
        "Clear the saved dock tree — it rebuilds on next launch",
        <Button
          size="sm"
          variant="secondary"
          onClick={() => {
            try {
              localStorage.removeItem(DOCK_TREE_KEY);
            } catch {
              // Nothing stored to clear.
            }
            setMessage(tr("Layout cleared — restart to rebuild"));
          }}
        >
          {tr("Clear")}
        </Button>,
      )}
      {line(
        "Virtual account",
        "Paper-trading balance & positions. Reset wipes positions and PnL.",
        <VirtualAccountRow onMessage={setMessage} />,
      )}
      {line(
        "Terminal settings file",
        "Every preference of this terminal as one JSON file, to carry to another machine.",
        <SettingsFileRow onMessage={setMessage} />,
      )}
      {message !== null && <div className="ht-pane__msg">{message}</div>}
    </div>
  );
}

function DebugLogPane() {
  const [on, setOn] = useState(() => debugEnabled("orders"));
  const [note, setNote] = useState<string | null>(null);
  return (
    <div className="ht-pane">
      <div className="ht-pane__row">
        <label className="ht-riskpane__check">
          <input
            type="checkbox"
            checked={on}
            onChange={(e) => {
              setDebugEnabled(e.target.checked);
              setOn(debugEnabled("orders"));
              pokeSettingsStores();
            }}
          />
          {tr("On")}
        </label>
        <span className="ht-pane__ctl">
          <Button
            size="sm"
            variant="secondary"
            onClick={() => {
              const text = readDebugLog();
              const n = text.split("\n").filter((l) => l.trim() !== "").length;
              void navigator.clipboard?.writeText(text).then(
                () => setNote(tr("Copied {n} lines", { n: String(n) })),
                (err: unknown) => setNote(String(err)),
              );
            }}
          >
            {tr("Copy log")}
          </Button>
          <Button
            size="sm"
            variant="secondary"
            onClick={() => {
              clearDebugLog();
              setNote(tr("Cleared"));
            }}
          >
            {tr("Clear")}
          </Button>
        </span>
      </div>
      {note !== null && <div className="ht-pane__msg">{note}</div>}
    </div>
  );
}

const SYSTEM = "system" as const;

export const SYSTEM_SETTINGS: readonly SettingDef[] = [
  {
    id: "system.workspace",
    section: SYSTEM,
    group: "Workspace",
    label: "Layout scenario",
    labelRu: "Сценарий раскладки",
    help: 'A named panel arrangement. Choosing one rebuilds this window; "Opening a coin" decides where an incoming symbol goes.',
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <WorkspacePane />,
  },
  {
    id: "system.frameRate",
    section: SYSTEM,
    group: "Performance",
    label: "Frame rate",
    labelRu: "Частота кадров",
    help: "Ceiling on how fast the ladder, tape and chart may repaint. Auto targets the measured display refresh. The loops skip a frame when nothing changed, so the status-bar fps reads the real paint rate (low when calm, up to this ceiling during a flush) — not a fixed number.",
    kind: {
      type: "select",
      options: [
        { value: "auto", label: "Auto" },
        ...FPS_OPTIONS.map((f) => ({ value: String(f), label: `${f} fps` })),
        { value: "0", label: "Unlimited" },
      ],
    },
    get: () => {
      const p = getPerfSettings();
      return p.mode === "auto" ? "auto" : String(p.fixedFps);
    },
    set: (v) => (v === "auto" ? setPerfMode("auto") : setFixedFps(Number(v))),
    isDefault: (v) => v === "auto",
    reset: () => setPerfMode("auto"),
  },
  {
    id: "system.ladderRender",
    section: SYSTEM,
    group: "Performance",
    label: "Ladder rendering",
    labelRu: "Отрисовка лестницы",
    help: "Auto paints the ladder grid in a background worker so a market-order flush does not block input. Switch to Main thread if it ever renders wrong.",
    kind: {
      type: "segmented",
      options: [
        { value: "auto", label: "Auto (worker)" },
        { value: "main", label: "Main thread" },
      ],
    },
    get: () => getLadderRenderMode(),
    set: (v) => setLadderRenderMode(v === "main" ? "main" : "auto"),
    isDefault: (v) => v === "auto",
    reset: () => setLadderRenderMode("auto"),
  },
  {
    id: "system.frameHub",
    section: SYSTEM,
    group: "Performance",
    label: "Frame scheduler",
    labelRu: "Планировщик кадров",
    help: "Shared drives every canvas (ladder, tape, chart, strips) from one animation frame with priorities, so a heavy panel cannot starve the ladder. Switch to Per-panel if a surface ever stutters or freezes. Reopen the panel to apply.",
    kind: {
      type: "segmented",
      options: [
        { value: "shared", label: "Shared" },
        { value: "own", label: "Per-panel" },
      ],
    },
    get: () => getFrameHubMode(),
    set: (v) => {
      setFrameHubMode(v === "own" ? "own" : "shared");
      pokeSettingsStores();
    },
    isDefault: (v) => v === "shared",
    reset: () => {
      setFrameHubMode("shared");
      pokeSettingsStores();
    },
  },
  {
    id: "system.windowTitles",
    section: SYSTEM,
    group: "Window titles",
    label: "Panel title templates",
    labelRu: "Шаблоны названий окон",
    help: "What the ladder / chart panel tab (and a pop-out OS window) is called. Placeholders: {K} kind, {S} symbol.",
    kind: { type: "custom" },
    get: () => getTitleTemplates(),
    set: () => {},
    render: () => <TitleTemplatesPane />,
  },
  {
    id: "system.venues",
    section: SYSTEM,
    group: "Instruments",
    label: "Exchanges",
    labelRu: "Биржи",
    help: "Which exchanges the terminal scans and searches — the screener list and its search, the radar wall stream, the Ctrl+K palette. Also editable from each of those gears.",
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <VenuePicker />,
  },
  {
    id: "system.instruments",
    section: SYSTEM,
    group: "Instruments",
    label: "Instrument catalogue",
    labelRu: "Инструменты",
    help: "Every tradable symbol with its exchange-info specs (tick, lot step, min notional). Pin favourites; set a per-symbol commission override in bps.",
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <InstrumentCatalogue />,
  },
  {
    id: "system.data",
    section: SYSTEM,
    group: "Data",
    label: "Data & cache",
    labelRu: "Данные и кэш",
    help: "Reset panel gears, clear the saved layout, reset the virtual account, export / import the whole settings file.",
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <DataPane />,
  },
  {
    id: "system.tradingDebugLog",
    section: SYSTEM,
    group: "Diagnostics",
    label: "Trading debug log",
    labelRu: "Журнал отладки торговли",
    help: "Logs every order request — with the exact Binance REST calls it makes — and every time the position card hides, with the reason. Copy it and send it when something on the exchange differs from the app. Off by default.",
    kind: { type: "custom" },
    keywords: ["debug", "log", "orders", "position", "diagnostics"],
    get: () => debugEnabled("orders"),
    set: (v) => setDebugEnabled(v === true),
    isDefault: (v) => v === false,
    reset: () => {
      setDebugEnabled(false);
      pokeSettingsStores();
    },
    render: () => <DebugLogPane />,
  },
  {
    id: "system.autoCheckUpdates",
    section: SYSTEM,
    group: "Startup",
    label: "Check for updates on launch",
    labelRu: "Проверять обновления",
    help: "Ping the updater host at startup. Help → Check for updates always checks regardless.",
    kind: { type: "toggle" },
    get: () => getUiPrefs().autoCheckUpdates,
    set: (v) => setUiPref("autoCheckUpdates", v === true),
    isDefault: (v) => v === true,
    reset: () => setUiPref("autoCheckUpdates", true),
  },
  {
    id: "system.about",
    section: SYSTEM,
    group: "About",
    label: "Version",
    labelRu: "Версия",
    kind: { type: "custom" },
    get: () => APP_VERSION,
    set: () => {},
    render: () => <span className="ht-pane__note">Halvern Terminal · {APP_VERSION}</span>,
  },
];
