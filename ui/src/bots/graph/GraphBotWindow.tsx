// The graph editor's window page: signs in from the core's session, loads the script, mounts the
// editor, saves and compiles through the service (telling every window), follows the strategy
// name in the window title and guards a close with unsaved edits.

import { useCallback, useEffect, useRef, useState } from "react";
import { tr } from "@halvern/ui";
import { setApiToken } from "../../services/api";
import { CLOSE_REQUESTED_EVENT } from "../../services/closeRequest";
import { choiceDialog } from "../../shared/dialogs";
import { sessionFace, useWindowSession } from "../../services/windowSession";
import { emit, invoke, listen } from "../../shared/ipc";
import { botsApi } from "../botsApi";
import { BOT_SCRIPT_CHANGED } from "../BotsTab";
import { setBotsWsToken } from "../botsWs";
import type { BotScript } from "../botsTypes";
import { EMPTY_GRAPH, isGraphModel, type BotGraphModel } from "../graphModel";
import { GraphEditor } from "./GraphEditor";

type Load = { phase: "loading" } | { phase: "failed"; error: string } | { phase: "ready" };

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function GraphBotWindow({ scriptId }: { scriptId: string }) {
  const session = useWindowSession((token) => {
    setApiToken(token);
    setBotsWsToken(token);
  });
  const face = sessionFace(session);
  if (face) return face;
  return <GraphBotPage scriptId={scriptId} />;
}

function GraphBotPage({ scriptId }: { scriptId: string }) {
  const [load, setLoad] = useState<Load>({ phase: "loading" });
  const [script, setScript] = useState<BotScript | null>(null);
  const [initial, setInitial] = useState<BotGraphModel | null>(null);
  const [compiling, setCompiling] = useState(false);
  const [name, setName] = useState("");
  const dirty = useRef(false);
  const latest = useRef<{ source: string; graph: BotGraphModel } | null>(null);

  useEffect(() => {
    let live = true;
    botsApi.getScript(scriptId).then(
      (s) => {
        if (!live) return;
        setScript(s);
        setInitial(isGraphModel(s.builderJson) ? s.builderJson : EMPTY_GRAPH);
        setLoad({ phase: "ready" });
      },
      (e: unknown) => {
        if (live) setLoad({ phase: "failed", error: errorText(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [scriptId]);

  const title = name.trim() === "" ? (script?.name ?? "") : name;
  useEffect(() => {
    if (title !== "") invoke("window:set_title", { title }).catch(() => undefined);
  }, [title]);

  const save = useCallback(
    async (source: string, graph: BotGraphModel): Promise<BotScript> => {
      const saved = await botsApi.updateScript(scriptId, { source, builderJson: graph });
      setScript(saved);
      // From now on dirtiness is measured against what the service holds.
      if (isGraphModel(saved.builderJson)) setInitial(saved.builderJson);
      void emit(BOT_SCRIPT_CHANGED, { scriptId });
      return saved;
    },
    [scriptId],
  );

  const compile = useCallback(
    async (source: string, graph: BotGraphModel) => {
      await save(source, graph);
      setCompiling(true);
      try {
        const verdict = await botsApi.compileScript(scriptId);
        setScript((s) => (s ? { ...s, status: verdict.status, report: verdict.report } : s));
        void emit(BOT_SCRIPT_CHANGED, { scriptId });
      } finally {
        setCompiling(false);
      }
    },
    [save, scriptId],
  );

  // The page decides every close of this window: unsaved edits are asked about first.
  useEffect(
    () =>
      listen(CLOSE_REQUESTED_EVENT, () => {
        void (async () => {
          if (dirty.current) {
            const choice = await choiceDialog<"save" | "discard">({
              title: tr("Close without saving?"),
              message: tr("The graph has unsaved changes — they will be lost if you don't save."),
              options: [
                { value: "save", label: tr("Save and close") },
                { value: "discard", label: tr("Close without saving"), tone: "danger" },
              ],
            });
            if (choice === null) return;
            if (choice === "save" && latest.current) {
              try {
                await save(latest.current.source, latest.current.graph);
              } catch {
                return;
              }
            }
            dirty.current = false;
          }
          await invoke("window:destroy").catch((e: unknown) => console.error("[window]", e));
        })();
      }),
    [save],
  );

  const onDirtyChange = useCallback((d: boolean) => {
    dirty.current = d;
  }, []);
  const onModelChange = useCallback((source: string, graph: BotGraphModel) => {
    latest.current = { source, graph };
  }, []);

  if (load.phase === "loading") {
    return (
      <main
        className="app-fill"
        style={{ display: "grid", placeItems: "center", color: "var(--mid)" }}
      >
        {tr("loading…")}
      </main>
    );
  }
  if (load.phase === "failed" || !script || !initial) {
    return (
      <main
        className="app-fill"
        style={{ display: "grid", placeItems: "center", color: "var(--bear)" }}
      >
        {load.phase === "failed" ? load.error : ""}
      </main>
    );
  }
  return (
    <main className="app-fill" style={{ background: "var(--bg)" }}>
      <GraphEditor
        initial={initial}
        script={script}
        compiling={compiling}
        onSave={save}
        onCompile={compile}
        onNameChange={setName}
        onDirtyChange={onDirtyChange}
        onModelChange={onModelChange}
      />
    </main>
  );
}
