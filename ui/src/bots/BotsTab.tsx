// The bots screen: the list of the account's scripts with their compile status, new scripts
// (empty, from a starter of the service, from rules, described in words), the selected script's
// rules form, code editor or verifier report with save and compile, and under it the test run,
// the coin universe, the 7-day validation and the script's runs, each of which opens its
// instance view in place. Everything comes from the bot service; other windows' edits arrive as
// "bot-script-changed".

import { useCallback, useEffect, useRef, useState, type SetStateAction } from "react";
import { Button, Input, Modal, tr } from "@halvern/ui";
import { listen } from "../shared/ipc";
import { botsApi } from "./botsApi";
import type { BotInstance, BotScript, BotTemplate } from "./botsTypes";
import { useBotsWs } from "./botsWs";
import { openGraphEditorWindow } from "./graph/graphWindow";
import { formatUptime } from "./uptime";
import { AiDescribeModal } from "./AiDescribeModal";
import { InstanceView } from "./instance/InstanceView";
import { BotsStats } from "./stats/BotsStats";
import { BotUniversePanel } from "./universe/BotUniversePanel";
import { ValidationPanel } from "./ValidationPanel";
import { CodeEditor } from "./CodeEditor";
import { planScriptSave, rulesSource } from "./rulesCodegen";
import { RulesEditor } from "./RulesEditor";
import { RunPanel } from "./RunPanel";
import { newRulesModel, type RulesModel } from "./rulesModel";
import {
  DEFAULT_SCRIPT_TEXT,
  INSTANCE_STATE_COLORS,
  scriptRules,
  shownCode,
  STATUS_COLORS,
  viewAfterSelection,
  type ScriptViewMode,
} from "./scriptView";
import { VerifierReport } from "./VerifierReport";
import "./bots.css";

export const BOT_SCRIPT_CHANGED = "bot-script-changed";

interface NewScriptPrompt {
  template?: string;
  rules?: boolean;
}

export function BotsTab({ onBack }: { onBack: () => void }) {
  const [scripts, setListedScripts] = useState<BotScript[]>([]);
  // A list the service answered is older than every change made on this screen after it was
  // asked for: an answer that arrives after a newer list or a save or compile is dropped, so a
  // script never falls back to the status it had before its compile.
  const listEpoch = useRef(0);
  const setScripts = useCallback((next: SetStateAction<BotScript[]>) => {
    listEpoch.current++;
    setListedScripts(next);
  }, []);
  const [templates, setTemplates] = useState<BotTemplate[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editorText, setEditorText] = useState("");
  const [view, setView] = useState<ScriptViewMode>("code");
  const [rules, setRules] = useState<RulesModel | null>(null);
  const [codeEdited, setCodeEdited] = useState(false);
  const [compiling, setCompiling] = useState(false);
  const [prompt, setPrompt] = useState<NewScriptPrompt | null>(null);
  const [promptName, setPromptName] = useState("MyBot");
  const [instances, setInstances] = useState<BotInstance[]>([]);
  const [now, setNow] = useState(() => Date.now());
  const [aiOpen, setAiOpen] = useState(false);
  const [openInstanceId, setOpenInstanceId] = useState<string | null>(null);
  const [statsOn, setStatsOn] = useState(false);
  const openInstance = instances.find((i) => i.id === openInstanceId) ?? null;

  const selected = scripts.find((s) => s.id === selectedId) ?? null;
  const selectedIsRules = scriptRules(selected) !== null;

  // Background loads keep what they had when the service does not answer.
  const reload = useCallback(() => {
    const asked = ++listEpoch.current;
    return botsApi.listScripts().then(
      (list) => {
        if (asked === listEpoch.current) setListedScripts(list);
      },
      () => undefined,
    );
  }, []);

  const reloadInstances = useCallback(
    () => botsApi.listInstances().then(setInstances, () => undefined),
    [],
  );

  // A run's state changes reach the rows at once; its running time ticks once a second.
  useBotsWs("bot_state", (msg) =>
    setInstances((list) =>
      list.map((i) =>
        i.id === msg.instanceId ? { ...i, state: msg.state, stateMsg: msg.stateMsg } : i,
      ),
    ),
  );
  const anyRunning = instances.some((i) => i.state === "RUNNING");
  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [anyRunning]);

  useEffect(() => {
    void reload();
    void reloadInstances();
    botsApi.listTemplates().then(setTemplates, () => undefined);
    return listen(BOT_SCRIPT_CHANGED, () => void reload());
  }, [reload, reloadInstances]);

  // The editor text follows the selection and the stored text; a reload that brings the same
  // text leaves unsaved edits alone.
  const sourceKey = `${selectedId ?? ""}\u0000${selected?.source ?? ""}`;
  const [syncedSource, setSyncedSource] = useState<string | null>(null);
  if (selected && sourceKey !== syncedSource) {
    setSyncedSource(sourceKey);
    setEditorText(selected.source);
  }

  // Only a change of selection or of rules-ness resets the rule set, not every reload.
  const rulesKey = `${selectedId ?? ""}\u0000${selectedIsRules}`;
  const [syncedRules, setSyncedRules] = useState<string | null>(null);
  if (rulesKey !== syncedRules) {
    setSyncedRules(rulesKey);
    setRules(scriptRules(selected));
    setCodeEdited(false);
    setView((v) => viewAfterSelection(v, selectedIsRules));
  }

  const code = shownCode(rules, codeEdited, editorText);

  const save = async (): Promise<BotScript | null> => {
    if (!selected) return null;
    const plan = planScriptSave({ rules, source: code, codeEdited });
    if (plan.kind === "refuse") {
      setView("rules");
      return null;
    }
    const saved = await botsApi.updateScript(selected.id, plan.patch);
    setEditorText(plan.patch.source);
    setCodeEdited(false);
    if (plan.leavesRules) setRules(null);
    setScripts((list) => list.map((s) => (s.id === saved.id ? saved : s)));
    void reload();
    return saved;
  };

  // Save and compile failures show nothing on the screen; the status stays as it was.
  const compile = async () => {
    const saved = await save().catch(() => null);
    if (!saved) return;
    setCompiling(true);
    try {
      const verdict = await botsApi.compileScript(saved.id);
      setScripts((list) =>
        list.map((s) =>
          s.id === saved.id ? { ...s, status: verdict.status, report: verdict.report } : s,
        ),
      );
      setView("report");
      void reload();
    } catch {
      // As above.
    } finally {
      setCompiling(false);
    }
  };

  const create = async () => {
    const asked = prompt;
    setPrompt(null);
    if (!asked) return;
    try {
      let created: BotScript;
      if (asked.rules) {
        const model = newRulesModel(promptName);
        created = await botsApi.createScript(
          model.strategyName,
          rulesSource(model).source ?? "",
          model,
        );
      } else {
        created = await botsApi.createScript(promptName, asked.template ?? DEFAULT_SCRIPT_TEXT);
      }
      await reload();
      setSelectedId(created.id);
    } catch {
      // Nothing was created; the list stays.
    }
  };

  const ask = (next: NewScriptPrompt) => {
    setPromptName("MyBot");
    setPrompt(next);
  };

  // The service returns only certified source; compiling at once stores that verdict on the
  // saved script. A failure of that compile changes nothing on the screen.
  const createFromAi = async (name: string, source: string) => {
    setAiOpen(false);
    let created: BotScript;
    try {
      created = await botsApi.createScript(name, source);
    } catch {
      return;
    }
    await reload();
    setSelectedId(created.id);
    try {
      const verdict = await botsApi.compileScript(created.id);
      setScripts((list) =>
        list.map((s) =>
          s.id === created.id ? { ...s, status: verdict.status, report: verdict.report } : s,
        ),
      );
      void reload();
    } catch {
      // As above.
    }
  };

  const onCode = (text: string) => {
    if (text === code) return;
    setEditorText(text);
    if (rules) setCodeEdited(true);
  };

  return (
    <div style={{ display: "grid", gridTemplateRows: "auto minmax(0, 1fr)", height: "100%" }}>
      <header style={{ display: "flex", alignItems: "center", gap: 8, padding: 8 }}>
        <Button size="sm" variant="ghost" onClick={onBack}>
          ←
        </Button>
        <strong>{tr("Bots")}</strong>
        <span style={{ flex: 1 }} />
        <Button
          size="sm"
          variant={statsOn ? "primary" : "ghost"}
          aria-pressed={statsOn}
          onClick={() => {
            setStatsOn((on) => !on);
            setOpenInstanceId(null);
          }}
        >
          {tr("Stats")}
        </Button>
      </header>
      {statsOn ? (
        <BotsStats
          onOpenInstance={(id) => {
            setStatsOn(false);
            setOpenInstanceId(id);
            void reloadInstances();
          }}
        />
      ) : (
        <div style={{ display: "grid", gridTemplateColumns: "262px minmax(0, 1fr)", minHeight: 0 }}>
          <nav className="ht-bots__list">
            <Button size="sm" onClick={() => ask({})}>
              {tr("+ new script")}
            </Button>
            <Button size="sm" onClick={() => ask({ rules: true })}>
              {tr("+ new bot from rules")}
            </Button>
            <Button size="sm" onClick={() => setAiOpen(true)}>
              {tr("describe in words (AI)")}
            </Button>
            {templates.map((t) => (
              <Button
                key={t.id}
                size="sm"
                variant="ghost"
                className="ht-bots__template"
                onClick={() => ask({ template: t.source })}
              >
                {tr("from template:")} {t.name}
              </Button>
            ))}
            {scripts.map((s) => (
              <button
                key={s.id}
                type="button"
                data-script={s.id}
                aria-pressed={s.id === selectedId}
                onClick={() => {
                  setSelectedId(s.id);
                  setOpenInstanceId(null);
                }}
                className="ht-bots__script"
              >
                <span>{s.name}</span>
                <span style={{ color: STATUS_COLORS[s.status] }}>{s.status}</span>
              </button>
            ))}
          </nav>
          {openInstance ? (
            <main style={{ minHeight: 0, overflow: "auto" }}>
              <Button size="sm" variant="ghost" onClick={() => setOpenInstanceId(null)}>
                {tr("← back to script")}
              </Button>
              <InstanceView instance={openInstance} onChanged={() => void reloadInstances()} />
            </main>
          ) : selected ? (
            <main
              style={{
                display: "grid",
                gridTemplateRows: "auto minmax(0, 1fr) auto",
                minHeight: 0,
              }}
            >
              <div style={{ display: "flex", alignItems: "center", gap: 6, padding: 8 }}>
                {selectedIsRules && rules && !codeEdited && (
                  <Button
                    size="sm"
                    aria-pressed={view === "rules"}
                    onClick={() => setView("rules")}
                  >
                    {tr("rules")}
                  </Button>
                )}
                <Button size="sm" aria-pressed={view === "code"} onClick={() => setView("code")}>
                  {tr("code")}
                </Button>
                <Button
                  size="sm"
                  aria-pressed={view === "report"}
                  onClick={() => setView("report")}
                >
                  {tr("report")}
                </Button>
                <Button
                  size="sm"
                  title={tr("Edit as a node graph in its own window")}
                  onClick={() => void openGraphEditorWindow(selected.id, selected.name)}
                >
                  {tr("graph")}
                </Button>
                <span data-status style={{ color: STATUS_COLORS[selected.status] }}>
                  {selected.status}
                </span>
                <span style={{ flex: 1 }} />
                <Button size="sm" onClick={() => void save().catch(() => null)}>
                  {tr("save")}
                </Button>
                <Button
                  size="sm"
                  variant="primary"
                  disabled={compiling}
                  onClick={() => void compile()}
                >
                  {compiling ? tr("compiling…") : tr("compile")}
                </Button>
              </div>
              <div style={{ minHeight: 0, overflow: "auto" }}>
                {view === "rules" && rules && <RulesEditor model={rules} onChange={setRules} />}
                {view === "code" && (
                  <div
                    style={{
                      display: "grid",
                      gridTemplateRows: "auto minmax(0, 1fr)",
                      height: "100%",
                    }}
                  >
                    {rules && (
                      <div style={{ padding: 8, color: "var(--mid)" }}>
                        {codeEdited ? (
                          <>
                            {tr(
                              "Code edited by hand. Saving makes it a code bot: the Rules editor will no longer open it.",
                            )}{" "}
                            <Button
                              size="sm"
                              variant="ghost"
                              onClick={() => {
                                setCodeEdited(false);
                                setEditorText(selected.source);
                              }}
                            >
                              {tr("discard code edits")}
                            </Button>
                          </>
                        ) : (
                          tr(
                            "Built in Rules: this is the code the rules print. Editing it here makes it a code bot on save.",
                          )
                        )}
                      </div>
                    )}
                    <CodeEditor value={code} onChange={onCode} onCompile={() => void compile()} />
                  </div>
                )}
                {view === "report" && <VerifierReport script={selected} />}
              </div>
              <section
                style={{ maxHeight: 360, overflow: "auto", padding: 8, display: "grid", gap: 6 }}
              >
                <strong>
                  {tr("Test run — start “{name}” on one symbol", { name: selected.name })}
                </strong>
                <RunPanel script={selected} onStarted={() => void reloadInstances()} />
                <BotUniversePanel />
                <ValidationPanel script={selected} onChanged={() => void reload()} />
                {instances.some((i) => i.scriptId === selected.id) && (
                  <>
                    <strong>{tr("Running instances of this script")}</strong>
                    {instances
                      .filter((i) => i.scriptId === selected.id)
                      .map((i) => (
                        <button
                          key={i.id}
                          type="button"
                          data-instance={i.id}
                          onClick={() => setOpenInstanceId(i.id)}
                          style={{ display: "flex", gap: 8, textAlign: "left" }}
                        >
                          <span>
                            {i.symbol} · {i.mode}
                          </span>
                          {i.state === "RUNNING" && i.startedAt !== null && (
                            <span>{formatUptime(now - Date.parse(i.startedAt))}</span>
                          )}
                          <span style={{ color: INSTANCE_STATE_COLORS[i.state] }}>{i.state}</span>
                        </button>
                      ))}
                  </>
                )}
              </section>
            </main>
          ) : (
            <main style={{ display: "grid", placeItems: "center", alignContent: "center", gap: 8 }}>
              <span style={{ color: "var(--mid)" }}>{tr("No script selected")}</span>
              <Button size="sm" onClick={() => ask({})}>
                {tr("+ new script")}
              </Button>
            </main>
          )}
        </div>
      )}
      {aiOpen && (
        <AiDescribeModal
          onCreate={(name, source) => void createFromAi(name, source)}
          onClose={() => setAiOpen(false)}
        />
      )}
      {prompt && (
        <Modal
          title={prompt.rules ? tr("New bot from rules") : tr("New bot script")}
          width={360}
          onClose={() => setPrompt(null)}
          footer={
            <Button variant="primary" onClick={() => void create()}>
              {tr("Create")}
            </Button>
          }
        >
          <label style={{ display: "grid", gap: 4 }}>
            <span>{tr("Name")}</span>
            <Input value={promptName} onChange={(e) => setPromptName(e.target.value)} />
          </label>
        </Modal>
      )}
    </div>
  );
}
