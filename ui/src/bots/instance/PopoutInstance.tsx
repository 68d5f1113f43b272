// The page of a run's own window: it signs itself in from the session the core holds, hands the
// token to the service client and to this window's bot channel so the view follows the same
// frames as the main window's, and shows the run full-window.

import { useEffect, useState } from "react";
import { tr } from "@halvern/ui";
import { sessionFace, useWindowSession } from "../../services/windowSession";
import { setApiToken } from "../../services/api";
import { botsApi } from "../botsApi";
import type { BotInstance } from "../botsTypes";
import { setBotsWsToken } from "../botsWs";
import { InstanceView } from "./InstanceView";

type Found =
  | { phase: "loading" }
  | { phase: "failed"; error: string }
  | { phase: "ready"; instance: BotInstance | null };

export function PopoutInstance({ id }: { id: string }) {
  const session = useWindowSession((token) => {
    setApiToken(token);
    setBotsWsToken(token);
  });
  const [found, setFound] = useState<Found>({ phase: "loading" });
  const ready = session.phase === "ready";
  useEffect(() => {
    if (!ready) return;
    let live = true;
    botsApi.listInstances().then(
      (list) =>
        live && setFound({ phase: "ready", instance: list.find((i) => i.id === id) ?? null }),
      (e: unknown) =>
        live && setFound({ phase: "failed", error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, [ready, id]);

  const face = sessionFace(session);
  if (face) return face;
  let body;
  if (found.phase === "loading")
    body = <span style={{ color: "var(--mid)" }}>{tr("Loading…")}</span>;
  else if (found.phase === "failed")
    body = <span style={{ color: "var(--bear)" }}>{found.error}</span>;
  else if (found.instance === null)
    body = (
      <span style={{ color: "var(--mid)" }}>
        {tr("instance not found — it may already be deleted")}
      </span>
    );
  else
    return (
      <main className="app-fill" style={{ background: "var(--bg)", overflow: "auto" }}>
        <InstanceView instance={found.instance} popped />
      </main>
    );
  return (
    <main className="app-fill" style={{ display: "grid", placeItems: "center" }}>
      {body}
    </main>
  );
}
