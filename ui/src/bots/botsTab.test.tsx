// The bots screen's script side against a bot service on loopback: new scripts, the rules and
// code views of a rules bot, save and compile, and reloads when another window changed a script.

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import type { BotInstance, BotScript } from "./botsTypes";
import type { BotsTab as BotsTabType } from "./BotsTab";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import {
  startFakeBotService,
  type FakeBotService,
  type ServiceAnswer,
  type ServiceRequest,
} from "./botServiceFake";

// Answers come over loopback; a loaded machine can take longer than the default second.
const WAIT = { timeout: 5000 };

// The service's side: scripts in memory.
let scripts: BotScript[] = [];
let service: FakeBotService;
let instances: BotInstance[] = [];
let BotsTab: typeof BotsTabType;
let fake: InstalledFakeIpc;

function script(id: string, name: string, source: string, builderJson: unknown = null): BotScript {
  return {
    id,
    name,
    source,
    builderJson,
    version: 1,
    astHash: null,
    status: "DRAFT",
    report: null,
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    bookRequired: false,
    validationReport: null,
    validationPendingSince: null,
    validationSymbol: null,
  };
}

const notFound: ServiceAnswer = { status: 404, body: { error: "script not found" } };

function routes({ method, url, body }: ServiceRequest): ServiceAnswer {
  if (url === "/bots/templates")
    return { body: [{ id: "t", name: "Starter", source: 'strategy "S"\n' }] };
  if (url === "/bots" && method === "GET") return { body: scripts };
  if (url === "/bot-instances") return { body: instances };
  if (url === "/ai/generate")
    return {
      body: { status: "CERTIFIED", name: "Dip", summary: "Buys dips", source: 'strategy "Dip"\n' },
    };
  if (url === "/bots" && method === "POST") {
    const created = script(
      `s${scripts.length + 1}`,
      String(body.name),
      String(body.source ?? ""),
      body.builderJson ?? null,
    );
    scripts.push(created);
    return { body: created };
  }
  const found = scripts.find((s) => s.id === url.split("/")[2]);
  if (!found) return notFound;
  if (url.endsWith("/compile")) {
    found.status = found.source.includes("while") ? "REJECTED" : "CERTIFIED";
    found.report =
      found.status === "REJECTED"
        ? [{ code: "WHILE", message: "no while", line: 4, col: 5 }]
        : null;
    return { body: { status: found.status, report: found.report } };
  }
  if (method === "PUT") {
    if (typeof body.source === "string") found.source = body.source;
    if ("builderJson" in body) found.builderJson = body.builderJson;
    found.status = "DRAFT";
  }
  return { body: found };
}

beforeAll(async () => {
  service = await startFakeBotService(routes);
  BotsTab = (await import("./BotsTab")).BotsTab;
});

afterAll(() => service.close());

afterEach(() => {
  cleanup();
  fake?.uninstall();
  scripts = [];
  instances = [];
  service.writes.length = 0;
});

async function mount() {
  fake = installFakeIpc({});
  const view = render(<BotsTab onBack={() => {}} />);
  const $ = (sel: string) => view.container.querySelector(sel);
  const button = (text: string) =>
    [
      ...view.container.querySelectorAll("button"),
      ...document.querySelectorAll(".ht-modal button"),
    ].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
  // Each poll lets React apply what the answers set before looking.
  const settle = (check: () => void) =>
    vi.waitFor(async () => {
      await act(async () => {});
      check();
    }, WAIT);
  return { view, $, button, settle };
}

function editor(container: Element): EditorView {
  const view = EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement);
  if (!view) throw new Error("no code editor");
  return view;
}

function dialogButton(text: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find(
    (b) => b.textContent?.trim() === text,
  );
  if (!found) throw new Error(`no button ${text}`);
  return found as HTMLButtonElement;
}

describe("bots screen", () => {
  it("creates a bot from rules, opens its rules, saves the printed text and compiles it", async () => {
    const { $, button, settle } = await mount();
    await settle(() => expect(button("from template: Starter")).toBeDefined());
    click(button("+ new bot from rules"));
    typeInto(document.querySelector(".ht-input:not([role])"), "Dip bot");
    click(dialogButton("Create"));
    await settle(() => expect($('[data-script="s1"]')).not.toBeNull());
    const created = service.writes[0];
    expect(created?.body.name).toBe("Dip bot");
    expect(created?.body.builderJson).toMatchObject({ kind: "rules", strategyName: "Dip bot" });
    expect(String(created?.body.source)).toContain('strategy "Dip bot"');
    await settle(() => expect($('[data-side="long"]')).not.toBeNull());

    click(button("compile"));
    await settle(() => expect($('[data-verdict="CERTIFIED"]')).not.toBeNull());
    expect(service.writes.map((w) => `${w.method} ${w.url}`)).toEqual([
      "POST /bots",
      "PUT /bots/s1",
      "POST /bots/s1/compile",
    ]);
    expect(service.writes[1]?.body).toEqual({
      source: created?.body.source,
      builderJson: created?.body.builderJson,
    });
  });

  it("keeps a compile's verdict in the list when a list asked for before it answers late", async () => {
    scripts = [script("s1", "A", 'strategy "A"\n')];
    const { $, button, settle } = await mount();
    await settle(() => expect($('[data-script="s1"]')).not.toBeNull());
    click($('[data-script="s1"]'));
    await settle(() => expect(button("compile")).toBeDefined());
    // The list the save asks for is read before the compile and answered only after it.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let holdNext = false;
    service.setRoutes((req) => {
      if (req.method === "PUT") holdNext = true;
      const answer = routes(req);
      if (holdNext && req.method === "GET" && req.url === "/bots") {
        holdNext = false;
        return { ...answer, heldUntil: held };
      }
      return answer;
    });
    try {
      click(button("compile"));
      await settle(() => expect($('[data-script="s1"]')?.textContent).toContain("CERTIFIED"));
      release();
      await new Promise((resolve) => setTimeout(resolve, 200));
      await settle(() => expect($('[data-script="s1"]')?.textContent).toContain("CERTIFIED"));
    } finally {
      release();
      service.setRoutes(routes);
    }
  });

  it("hides the rules switch after a hand edit and brings it back on discard", async () => {
    const { newRulesModel } = await import("./rulesModel");
    const { rulesSource } = await import("./rulesCodegen");
    const model = newRulesModel("R");
    scripts = [script("r1", "R", rulesSource(model).source as string, model)];
    const { view, $, button, settle } = await mount();
    await settle(() => expect($('[data-script="r1"]')).not.toBeNull());
    click($('[data-script="r1"]'));
    await settle(() => expect($('[data-side="long"]')).not.toBeNull());
    click(button("code"));
    await settle(() => expect(view.container.querySelector(".cm-editor")).not.toBeNull());
    const cm = editor(view.container);
    act(() => cm.dispatch({ changes: { from: 0, insert: "# mine\n" } }));
    await settle(() => expect(button("discard code edits")).toBeDefined());
    expect(button("rules")).toBeUndefined();
    click(button("discard code edits"));
    await settle(() => expect(button("rules")).toBeDefined());
    expect(editor(view.container).state.doc.toString()).toBe(scripts[0]?.source);
  });

  it("refuses to save a rule set that does not print, and shows the rules", async () => {
    const { newRulesModel } = await import("./rulesModel");
    const { rulesSource } = await import("./rulesCodegen");
    const model = newRulesModel("R");
    scripts = [script("r1", "R", rulesSource(model).source as string, model)];
    const { $, button, settle } = await mount();
    await settle(() => expect($('[data-script="r1"]')).not.toBeNull());
    click($('[data-script="r1"]'));
    await settle(() => expect($('[data-side="long"] [role="switch"]')).not.toBeNull());
    click($('[data-side="long"] [role="switch"]'));
    click(button("code"));
    click(button("save"));
    await settle(() => expect($('[role="alert"]')).not.toBeNull());
    expect(service.writes).toEqual([]);
  });

  it("reloads the list when another window changed a script", async () => {
    const { $, settle } = await mount();
    await settle(() => expect($("nav")).not.toBeNull());
    scripts = [script("g1", "Graph bot", 'strategy "G"\n')];
    act(() => fake.emit("bot-script-changed", { id: "g1" }));
    await settle(() => expect($('[data-script="g1"]')?.textContent).toContain("Graph bot"));
  });

  it("lists the selected script's runs and follows their state from the live channel", async () => {
    class Socket {
      static readonly CONNECTING = 0;
      static readonly OPEN = 1;
      static last: Socket | null = null;
      readyState = 1;
      onmessage: ((e: { data: string }) => void) | null = null;
      onopen = null;
      onclose = null;
      onerror = null;
      constructor() {
        Socket.last = this;
      }
      close() {}
    }
    vi.stubGlobal("WebSocket", Socket);
    const live = await import("./botsWs");
    live.setBotsWsToken("t");
    scripts = [script("s1", "A", 'strategy "A"\n')];
    instances = [
      {
        id: "i1",
        scriptId: "s1",
        symbol: "BTCUSDT",
        mode: "PAPER",
        keyId: null,
        params: {},
        state: "RUNNING",
        stateMsg: null,
        startedAt: new Date(Date.now() - 61_000).toISOString(),
        stoppedAt: null,
      },
    ];
    const { $, settle } = await mount();
    await settle(() => expect($('[data-script="s1"]')).not.toBeNull());
    click($('[data-script="s1"]'));
    await settle(() => expect($('[data-instance="i1"]')).not.toBeNull());
    expect($('[data-instance="i1"]')?.textContent).toMatch(/^BTCUSDT · PAPER1:0\dRUNNING$/);
    act(() =>
      Socket.last?.onmessage?.({
        data: JSON.stringify({
          type: "bot_state",
          instanceId: "i1",
          state: "STOPPED",
          stateMsg: null,
        }),
      }),
    );
    expect($('[data-instance="i1"]')?.textContent).toBe("BTCUSDT · PAPERSTOPPED");
    live.setBotsWsToken(null);
    vi.unstubAllGlobals();
  });

  it("opens a run's view in place of the script and goes back to the script", async () => {
    scripts = [script("s1", "A", 'strategy "A"\n')];
    instances = [
      {
        id: "i1",
        scriptId: "s1",
        symbol: "SOLUSDT",
        mode: "PAPER",
        keyId: null,
        params: {},
        state: "STOPPED",
        stateMsg: null,
        startedAt: null,
        stoppedAt: null,
      },
    ];
    const { $, button, settle } = await mount();
    await settle(() => expect($('[data-script="s1"]')).not.toBeNull());
    click($('[data-script="s1"]'));
    await settle(() => expect($('[data-instance="i1"]')).not.toBeNull());
    click($('[data-instance="i1"]'));
    expect($("[data-instance-title]")?.textContent).toBe("SOLUSDT · PAPER · STOPPED");
    expect($(".cm-editor")).toBeNull();
    click(button("← back to script"));
    expect($("[data-instance-view]")).toBeNull();
    expect($(".cm-editor")).not.toBeNull();
  });

  it("creates a described bot under its name and compiles it at once", async () => {
    const { $, button, settle } = await mount();
    click(button("describe in words (AI)"));
    const area = document.querySelector(".ht-modal textarea") as HTMLTextAreaElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(
        area,
        "Buy ETH when RSI drops below 30.",
      );
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    click(button("Generate"));
    await settle(() => expect(button("Create script")).toBeDefined());
    click(button("Create script"));
    await settle(() => expect($("[data-status]")?.textContent).toBe("CERTIFIED"));
    expect(document.querySelector(".ht-modal")).toBeNull();
    expect(service.writes.map((w) => [w.method, w.url, w.body])).toEqual([
      ["POST", "/ai/generate", { description: "Buy ETH when RSI drops below 30." }],
      ["POST", "/bots", { name: "Dip", source: 'strategy "Dip"\n' }],
      ["POST", "/bots/s1/compile", {}],
    ]);
  });
});
