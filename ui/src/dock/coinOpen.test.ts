import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { setScenario } from "../terminal/layout/layoutSettings";
import { openCoin, withSymbolPair } from "./coinOpen";
import { allPanels, type DockNode, type PanelId } from "./tree";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  setScenario("custom");
  localStorage.clear();
});

const stack = (...panels: PanelId[]): DockNode => ({
  type: "stack",
  id: "root",
  panels,
  active: panels[0] as PanelId,
});

describe("a coin opened from a list of the main window", () => {
  it.each([
    ["only a radar and a screener", stack("radar", "watchlist"), "popout"],
    ["no tree yet", null, "popout"],
    ["the base ladder", stack("watchlist", "ladder"), "arm"],
    ["the base chart", stack("chart"), "arm"],
    ["an instance of another kind", stack("radar", "onchain:ETHUSDT:inst4"), "arm"],
  ] as const)("with %s", async (_what, tree, outcome) => {
    fake = installFakeIpc({ "webview:create_webview_window": () => null });
    const arm = vi.fn();
    openCoin({ tree: () => tree, arm }, "SOLUSDT", 142.5);
    if (outcome === "arm") {
      expect(arm).toHaveBeenCalledWith("SOLUSDT", 142.5);
      expect(fake.calls).toEqual([]);
      return;
    }
    expect(arm).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(fake?.calls).toHaveLength(1));
    expect(fake.calls[0]?.args).toMatchObject({
      url: "index.html?popoutSymbol=SOLUSDT&focusPrice=142.5",
      title: "SOLUSDT",
      width: 720,
    });
  });

  it("opens the pop-out in the focus arrangement while that scenario is in force", async () => {
    fake = installFakeIpc({ "webview:create_webview_window": () => null });
    setScenario("focus");
    openCoin({ tree: () => stack("positions"), arm: vi.fn() }, "ETHUSDT");
    await vi.waitFor(() => expect(fake?.calls).toHaveLength(1));
    expect(fake.calls[0]?.args).toMatchObject({
      url: "index.html?popoutSymbol=ETHUSDT&layout=focus",
      width: 1280,
    });
  });
});

describe("a position's coin opened in a dock window", () => {
  it.each([
    ["an empty window takes the pair as its tree", null, ["ladder:SOLUSDT", "chart:SOLUSDT"]],
    [
      "a window showing the coin already gets another pair",
      stack("ladder:SOLUSDT:inst1"),
      ["ladder:SOLUSDT:inst1", "ladder:SOLUSDT", "chart:SOLUSDT"],
    ],
  ] as const)("%s", (_w, tree, panels) => {
    const next = withSymbolPair(tree, "SOLUSDT");
    const shown = allPanels(next);
    expect(shown.map((p) => (p.endsWith(":inst1") ? p : p.replace(/:[^:]+$/, "")))).toEqual(panels);
    // Each panel of the pair with a fresh tag of its own.
    const tags = new Set(shown.map((p) => p.split(":")[2]));
    expect(tags.size).toBe(shown.length);
    if (tree === null) expect(next).toMatchObject({ id: "root", sizes: [0.5, 0.5] });
  });
});
