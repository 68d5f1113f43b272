// One run's view: the figures of its trades, how the live frames fold in (a paused log drops
// lines, a trade frame opens a trade), the pop-out window's name and address, and the view and
// its pop-out page following real frames of the bot service's live channel.

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { tradeSideColor, type BotInstance, type BotTrade, type BotsWsMsg } from "../botsTypes";
import { startFakeBotService, type FakeBotService, type ServiceAnswer } from "../botServiceFake";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import {
  LOG_LIMIT,
  applyFrame,
  initialLive,
  instanceStats,
  tradesTileText,
  type InstanceLive,
} from "./instanceLive";
import { instanceWindowLabel, instanceWindowUrl } from "./instanceWindow";

// The confirmation a LIVE stop asks: the test gives the trader's answer.
const confirmDialog = vi.hoisted(() => vi.fn());
vi.mock("../../shared/dialogs", async (original) => ({
  ...(await original<typeof import("../../shared/dialogs")>()),
  confirmDialog,
}));

// Answers come over loopback; a loaded machine can take longer than the default second.
const WAIT = { timeout: 5000 };

const RUN: BotInstance = {
  id: "i1",
  scriptId: "s1",
  symbol: "ETHUSDT",
  mode: "PAPER",
  keyId: null,
  params: {},
  state: "RUNNING",
  stateMsg: null,
  startedAt: "2026-12-01T10:00:00.000Z",
  stoppedAt: null,
  haltState: null,
};

function closed(id: string, pnlR: number | null): BotTrade {
  return {
    id,
    symbol: "ETHUSDT",
    side: "LONG",
    entry: 100,
    exit: pnlR === null ? null : 101,
    qty: 1,
    sl: 99,
    pnlR,
    status: pnlR === null ? "OPEN" : "CLOSED",
    openTs: "2026-12-01T10:00:00.000Z",
  };
}

describe("figures of a run's trades", () => {
  it.each<[string, (number | null)[], string, string, string, string, string]>([
    ["R 1, −2, 3", [1, -2, 3], "3", "67", "0.67R", "2.00R", "2.00R"],
    ["an open trade beside them", [null, 1, -2, 3], "3 (+1 open)", "67", "0.67R", "2.00R", "2.00R"],
    ["no trades", [], "0", "—", "—", "0.00R", "0.00R"],
    ["only gains", [0.5, 0.5], "2", "100", "0.50R", "1.00R", "0.00R"],
    ["a loss first falls from the peak of 0", [-1, 2, -0.5], "3", "33", "0.17R", "0.50R", "1.00R"],
  ])("%s", (_name, results, tile, winPct, avg, total, drawdown) => {
    const s = instanceStats(results.map((r, i) => closed(`t${i}`, r)));
    const r2 = (v: number) => `${v.toFixed(2).replace("-", "−")}R`;
    expect(tradesTileText(s)).toBe(tile);
    expect(s.winRate === null ? "—" : String(Math.round(s.winRate * 100))).toBe(winPct);
    expect(s.avgR === null ? "—" : r2(s.avgR)).toBe(avg);
    expect(r2(s.totalR)).toBe(total);
    expect(r2(s.maxDrawdownR)).toBe(drawdown);
  });
});

describe("trade sides", () => {
  it.each<[string, string | undefined]>([
    ["LONG", "var(--bull)"],
    ["SHORT", "var(--bear)"],
    // Not a direction: shown plain, never painted as a loss.
    ["BUY", undefined],
  ])("%s is coloured %s", (side, colour) => expect(tradeSideColor(side)).toBe(colour));
});

describe("live frames of one run", () => {
  const start: InstanceLive = { ...initialLive(RUN), trades: [closed("a", 1), closed("b", -2)] };
  const log = (text: string): BotsWsMsg => ({ type: "bot_log", instanceId: "i1", ts: 1, text });
  const fold = (live: InstanceLive, msg: BotsWsMsg, paused = false) =>
    applyFrame(live, msg, RUN, paused, 1_700_000_000_000);

  it("puts a traded fill first as an open trade and leaves the closed figures alone", () => {
    const next = fold(start, {
      type: "bot_trade",
      instanceId: "i1",
      side: "SHORT",
      price: 2500,
      qty: 0.2,
      feeUsd: 0.1,
    });
    expect(next.trades[0]).toMatchObject({
      id: "i1-1700000000000",
      symbol: "ETHUSDT",
      side: "SHORT",
      entry: 2500,
      exit: null,
      qty: 0.2,
      sl: 0,
      pnlR: null,
      status: "OPEN",
    });
    const before = instanceStats(start.trades);
    const after = instanceStats(next.trades);
    expect({ ...after, open: 0 }).toEqual(before);
    expect(tradesTileText(after)).toBe("2 (+1 open)");
  });

  it.each<[string, BotsWsMsg, boolean, (l: InstanceLive) => unknown, unknown]>([
    ["a line appends", log("FILL x"), false, (l) => l.log.map((x) => x.text), ["FILL x"]],
    ["a line while paused is dropped", log("FILL x"), true, (l) => l.log.length, 0],
    [
      "another run's line is not this run's",
      { ...log("x"), instanceId: "i2" },
      false,
      (l) => l.log.length,
      0,
    ],
    [
      "halts are replaced",
      { type: "bot_halt", instanceId: "i1", halts: [{ kind: "data", reason: "feed" }] },
      false,
      (l) => l.halts,
      [{ kind: "data", reason: "feed" }],
    ],
    [
      "the state is replaced",
      { type: "bot_state", instanceId: "i1", state: "ERROR", stateMsg: "x" },
      false,
      (l) => l.state,
      "ERROR",
    ],
    [
      "an equity point appends",
      { type: "bot_equity", instanceId: "i1", ts: 5, equityR: 1.5 },
      false,
      (l) => l.equity,
      [{ ts: 5, equityR: 1.5 }],
    ],
  ])("%s", (_name, msg, paused, read, expected) => {
    expect(read(fold(start, msg, paused))).toEqual(expected);
  });

  it("keeps the newest lines, at most the limit", () => {
    let live = start;
    for (let i = 0; i <= LOG_LIMIT; i++) live = fold(live, log(`line ${i}`));
    expect(live.log.length).toBe(LOG_LIMIT);
    expect(live.log[0]?.text).toBe("line 1");
    expect(live.log[LOG_LIMIT - 1]?.text).toBe(`line ${LOG_LIMIT}`);
  });
});

describe("the pop-out window's name and address", () => {
  it.each<[string, string | null, string]>([
    ["9f3a-12", "bot-instance-9f3a-12", "index.html?popoutInstance=9f3a-12"],
    ["a/b", null, "index.html?popoutInstance=a%2Fb"],
    ["a b&c=1", null, "index.html?popoutInstance=a%20b%26c%3D1"],
    ["ab_c", null, "index.html?popoutInstance=ab_c"],
  ])("%s", (id, label, url) => {
    expect(instanceWindowLabel(id)).toBe(label);
    expect(instanceWindowUrl(id)).toBe(url);
  });
});

describe("a run followed over the live channel", () => {
  let service: FakeBotService;
  let views: typeof import("./InstanceView");
  let popout: typeof import("./PopoutInstance");
  let ws: typeof import("../botsWs");
  let fake: InstalledFakeIpc | undefined;
  let stopAnswer: ServiceAnswer = { body: { ...RUN, state: "STOPPED" } };

  beforeAll(async () => {
    service = await startFakeBotService(({ url }) => {
      if (url === "/bot-instances/i1/trades?limit=50") return { body: [closed("t1", 1)] };
      if (url === "/bot-instances/i1/equity") return { body: [{ ts: 1, equityR: 1 }] };
      if (url === "/bot-instances/i1/stop") return stopAnswer;
      if (url === "/bot-instances") return { body: [RUN] };
      return { status: 404, body: { error: "not found" } };
    });
    views = await import("./InstanceView");
    popout = await import("./PopoutInstance");
    ws = await import("../botsWs");
    // The pop-out page's module graph is the pages' whole window shell: slow to load on a busy
    // machine.
  }, 30_000);

  afterAll(async () => {
    await service.close();
  });
  afterEach(async () => {
    cleanup();
    ws.setBotsWsToken(null);
    await vi.waitFor(() => expect(service.channels()).toBe(0), WAIT);
    fake?.uninstall();
    fake = undefined;
  });

  const settle = (check: () => void) =>
    vi.waitFor(async () => {
      await act(async () => {});
      check();
    }, WAIT);
  const text = (root: Element, sel: string) => root.querySelector(sel)?.textContent ?? null;
  const buttonOf = (root: Element, label: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent === label) as
      HTMLButtonElement | undefined;

  it("shows the loaded trades, then follows log, trade and state frames; a paused log drops", async () => {
    fake = installFakeIpc({});
    const { container } = render(<views.InstanceView instance={RUN} />);
    ws.setBotsWsToken("tok");
    await settle(() => {
      expect(service.channels()).toBe(1);
      expect(text(container, '[data-tile="trades"]')).toBe("1");
    });
    service.frame({ type: "bot_log", instanceId: "i1", ts: 1, text: "ORDER placed" });
    service.frame({ type: "bot_trade", instanceId: "i1", side: "LONG", price: 2500, qty: 1 });
    await settle(() => {
      expect(text(container, '[data-tile="trades"]')).toBe("1 (+1 open)");
      expect(container.querySelectorAll("[data-log-line]").length).toBe(1);
    });
    expect(text(container, '[data-tile="win rate"]')).toBe("100%");
    const opened = container.querySelector("[data-trade] td") as HTMLElement;
    expect([opened.textContent, opened.style.color]).toEqual(["LONG", "var(--bull)"]);

    click(container.querySelector('[role="switch"][aria-label="pause"]') as HTMLElement);
    service.frame({ type: "bot_log", instanceId: "i1", ts: 2, text: "while paused" });
    service.frame({ type: "bot_state", instanceId: "i1", state: "HALTED_RISK", stateMsg: null });
    await settle(() => expect(text(container, "[data-instance-title]")).toContain("HALTED_RISK"));
    click(container.querySelector('[role="switch"][aria-label="pause"]') as HTMLElement);
    service.frame({ type: "bot_log", instanceId: "i1", ts: 3, text: "after" });
    await settle(() =>
      expect(
        [...container.querySelectorAll("[data-log-line] span")].map((s) => s.textContent),
      ).toEqual(["ORDER placed", "after"]),
    );
    // Stop is offered only while the run is RUNNING.
    expect(buttonOf(container, "stop")).toBeUndefined();
  });

  it("shows a refused stop and still asks for a reload; pop out opens the run's window", async () => {
    stopAnswer = { status: 409, body: { error: "instance is not running" } };
    fake = installFakeIpc({ "webview:create_webview_window": () => null });
    const onChanged = vi.fn();
    const { container } = render(<views.InstanceView instance={RUN} onChanged={onChanged} />);
    click(buttonOf(container, "stop") as HTMLButtonElement);
    await settle(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(text(container, '[role="alert"]')).toBe("Stop failed: instance is not running");

    click(buttonOf(container, "pop out") as HTMLButtonElement);
    await settle(() =>
      expect(
        fake?.calls.find((c) => c.command === "webview:create_webview_window")?.args,
      ).toMatchObject({
        label: "bot-instance-i1",
        url: "index.html?popoutInstance=i1",
        title: "ETHUSDT · PAPER",
        width: 480,
        height: 640,
      }),
    );
  });

  it.each<[string, boolean, number]>([
    ["a declined confirmation sends no stop", false, 0],
    ["a confirmed stop reaches the service", true, 1],
  ])("a LIVE run in ERROR offers its stop-all: %s", async (_name, answer, stops) => {
    stopAnswer = { body: { ...RUN, mode: "LIVE", state: "STOPPED" } };
    confirmDialog.mockReset();
    confirmDialog.mockResolvedValue(answer);
    service.writes.length = 0;
    fake = installFakeIpc({});
    const onChanged = vi.fn();
    const { container } = render(
      <views.InstanceView
        instance={{ ...RUN, mode: "LIVE", keyId: "k1", state: "ERROR" }}
        onChanged={onChanged}
      />,
    );
    click(buttonOf(container, "stop") as HTMLButtonElement);
    await settle(() => expect(confirmDialog).toHaveBeenCalledTimes(1));
    expect(confirmDialog).toHaveBeenCalledWith({
      title: "Stop the LIVE run?",
      message: "Stop cancels the run's orders on ETHUSDT and closes its position at market.",
      confirmLabel: "Stop and close",
    });
    await settle(() => expect(onChanged).toHaveBeenCalledTimes(stops));
    expect(service.writes.filter((w) => w.url === "/bot-instances/i1/stop").length).toBe(stops);
  });

  it("shows a halt banner with the reasons as its tooltip while running", async () => {
    fake = installFakeIpc({});
    const halted = { ...RUN, haltState: [{ kind: "data", reason: "feed <b>gap</b>" }] };
    const { container } = render(<views.InstanceView instance={halted} />);
    const banner = container.querySelector("[data-halt-banner]") as HTMLElement;
    expect(banner.textContent).toBe(
      "new entries paused — data feed failure · open positions stay protected by their stops on the exchange",
    );
    expect(banner.title).toBe("feed <b>gap</b>");
  });

  it.each<[string, unknown, string]>([
    [
      "with a session the pop-out page shows the run and joins the live channel",
      { token: "t" },
      "ETHUSDT · PAPER · RUNNING",
    ],
    ["without one it says so", null, "no active session"],
  ])("%s", async (_name, session, expected) => {
    fake = installFakeIpc({ get_session: () => session });
    const { container } = render(<popout.PopoutInstance id="i1" />);
    await settle(() => expect(container.textContent).toContain(expected));
    expect(buttonOf(container, "pop out")).toBeUndefined();
    expect(service.channels() > 0).toBe(session !== null);
    if (session === null) return;
    service.frame({ type: "bot_log", instanceId: "i1", ts: 1, text: "FILL 1 @ 2500" });
    await settle(() => expect(text(container, "[data-log-line] span")).toBe("FILL 1 @ 2500"));
  });

  it("says an unknown run is gone", async () => {
    fake = installFakeIpc({ get_session: () => ({ token: "t" }) });
    const { container } = render(<popout.PopoutInstance id="gone" />);
    await settle(() =>
      expect(container.textContent).toBe("instance not found — it may already be deleted"),
    );
  });
});
