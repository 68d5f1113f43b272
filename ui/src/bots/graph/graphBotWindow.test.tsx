// The graph window's page against a bot service on loopback and a scripted core: it signs in from
// the core's session, loads the script's graph, and a close request is decided by the page — at
// once when nothing changed, otherwise by the trader's answer (save and close writes the last
// generated text and graph and tells every window; dismissed keeps the window open).

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { startFakeBotService, type FakeBotService } from "../botServiceFake";
import type { setBotsWsToken as SetBotsWsToken } from "../botsWs";
import type { BotScript } from "../botsTypes";
import type { BotGraphModel } from "../graphModel";

const WAIT = { timeout: 4000 };

const GRAPH: BotGraphModel = {
  version: 1,
  strategyName: "Keeper",
  params: [],
  state: [],
  nodes: [
    { id: "t", kind: "trigger", trigger: "OnTick", position: { x: 0, y: 0 } },
    { id: "l", kind: "let", varName: "v", position: { x: 300, y: 0 } },
  ],
  edges: [
    {
      id: "e",
      source: "t",
      sourceHandle: "exec-out",
      target: "l",
      targetHandle: "exec-in",
      kind: "exec",
    },
    {
      id: "d",
      source: "t",
      sourceHandle: "price",
      target: "l",
      targetHandle: "value",
      kind: "data",
    },
  ],
};

const SCRIPT: BotScript = {
  id: "s1",
  name: "Keeper script",
  source: "",
  builderJson: GRAPH,
  version: 1,
  astHash: null,
  status: "DRAFT",
  report: null,
  createdAt: "",
  updatedAt: "",
  bookRequired: false,
  validationReport: null,
  validationPendingSince: null,
  validationSymbol: null,
};

let service: FakeBotService;
let Page: () => React.ReactNode;
let fake: InstalledFakeIpc;
let setBotsWsToken: typeof SetBotsWsToken;

// The first import of the graph editor transforms its whole module graph: 17 s on a loaded machine.
beforeAll(async () => {
  service = await startFakeBotService(({ method, url, body }) => {
    if (url === "/bots/s1" && method === "GET") return { body: SCRIPT };
    if (url === "/bots/s1" && method === "PUT") return { body: { ...SCRIPT, ...body } };
    if (url === "/bots/s1/compile") return { body: { status: "CERTIFIED", report: [] } };
    return { status: 404, body: { error: "not found" } };
  });
  const { GraphBotWindow } = await import("./GraphBotWindow");
  const { DialogHost } = await import("../../shared/dialogs");
  ({ setBotsWsToken } = await import("../botsWs"));
  Page = () => (
    <>
      <GraphBotWindow scriptId="s1" />
      <DialogHost />
    </>
  );
  // The window joins the bots' live channel, which this service does not serve; the channel's
  // own behaviour is tested beside it.
  vi.stubGlobal(
    "WebSocket",
    class {
      static readonly CONNECTING = 0;
      static readonly OPEN = 1;
      readyState = 0;
      onopen = null;
      onmessage = null;
      onclose = null;
      onerror = null;
      send() {}
      close() {}
    },
  );
  // The canvas widget measures its nodes; jsdom has no layout, so nothing is observed.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}, 60_000);

afterAll(async () => {
  vi.unstubAllGlobals();
  await service.close();
});

afterEach(() => {
  cleanup();
  setBotsWsToken(null);
  fake?.uninstall();
  service.writes.length = 0;
});

const settle = () => act(async () => {});

async function opened() {
  fake = installFakeIpc({
    get_session: () => ({ token: "tok", user: { id: 1 } }),
    "window:set_title": () => null,
    "window:destroy": () => null,
  });
  const view = render(<Page />);
  await vi.waitFor(async () => {
    await settle();
    expect(view.container.querySelector("[data-strategy-name]")).not.toBeNull();
  }, WAIT);
  return view;
}

const commands = () => fake.calls.map((c) => c.command);
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text);

describe("the graph window", () => {
  it("titles the window with the strategy name and the script's name while it is empty", async () => {
    const { container } = await opened();
    expect(fake.calls).toContainEqual({ command: "window:set_title", args: { title: "Keeper" } });
    typeInto(container.querySelector("[data-strategy-name]"), "");
    await settle();
    expect(fake.calls.at(-1)).toEqual({
      command: "window:set_title",
      args: { title: "Keeper script" },
    });
  });

  it.each<[string, boolean, string | null, boolean, boolean]>([
    // case, edited, answer, saved, closed
    ["unchanged closes at once", false, null, false, true],
    ["edited and dismissed stays open", true, "Escape", false, false],
    ["edited, closed without saving", true, "Close without saving", false, true],
    ["edited, saved and closed", true, "Save and close", true, true],
  ])("%s", async (_name, edited, answer, saved, closed) => {
    const { container } = await opened();
    const name = container.querySelector("[data-strategy-name]");
    if (edited) typeInto(name, "Renamed");
    await settle();
    act(() => fake.emit("window:close-requested", null));
    await settle();
    if (answer === "Escape")
      key(document.querySelector("[role=dialog]") ?? document.body, "Escape");
    else if (answer !== null) click(button(answer));
    await vi.waitFor(async () => {
      await settle();
      expect(commands().includes("window:destroy")).toBe(closed);
      expect(service.writes.length).toBe(saved ? 1 : 0);
    }, WAIT);
    if (saved) {
      const put = service.writes[0]!;
      expect(put.url).toBe("/bots/s1");
      expect(put.body.source).toContain('strategy "Renamed"');
      expect(put.body.source).toContain("let v = price");
      expect((put.body.builderJson as BotGraphModel).nodes).toHaveLength(2);
      expect(fake.calls).toContainEqual({
        command: "event:emit",
        args: { event: "bot-script-changed", payload: { scriptId: "s1" } },
      });
      expect(commands().indexOf("event:emit")).toBeLessThan(commands().indexOf("window:destroy"));
    }
    if (!closed) expect((name as HTMLInputElement).value).toBe("Renamed");
  });

  it("compiles after saving, shows the verdict and tells every window after each step", async () => {
    const { container } = await opened();
    click(button("Compile"));
    await vi.waitFor(async () => {
      await settle();
      expect(container.querySelector("[data-status-badge]")?.textContent).toBe("Certified");
    }, WAIT);
    expect(service.writes.map((w) => `${w.method} ${w.url}`)).toEqual([
      "PUT /bots/s1",
      "POST /bots/s1/compile",
    ]);
    const told = fake.calls.filter(
      (c) => c.command === "event:emit" && c.args.event === "bot-script-changed",
    );
    expect(told).toHaveLength(2);
    // A certified script offers its report.
    expect(button("Report")).toBeDefined();
  });
});
