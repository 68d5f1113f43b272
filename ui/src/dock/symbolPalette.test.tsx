import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import type { InstalledFakeIpc } from "../shared/ipcFake";
import type { SymbolInfo } from "../shared/symbols";
import { installDockSession } from "./dockSessionFake";
import { TerminalDock } from "./TerminalDock";

const UNIVERSE: SymbolInfo[] = [
  { symbol: "ETHUSDT", baseAsset: "ETH", venue: "binance" },
  { symbol: "SOLUSDT", baseAsset: "SOL", venue: "binance" },
];
vi.mock("../shared/useUniverse", () => ({ useTradableUniverse: () => UNIVERSE }));

let fake: InstalledFakeIpc;
beforeEach(() => {
  localStorage.clear();
  fake = installDockSession();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

const palette = () => document.querySelector('[role="dialog"][aria-label="Command palette"]');
const press = (target: EventTarget, init: KeyboardEventInit) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init }));
  });

describe("the dock's symbol palette", () => {
  it.each([
    ["Ctrl+Enter picks the coin and keeps the palette open", true],
    ["Enter picks the coin and closes the palette", false],
  ])("%s", async (_name, ctrlKey) => {
    render(<TerminalDock />);
    press(window, { key: "k", ctrlKey: true });
    const input = palette()?.querySelector("input");
    expect(input).toBeTruthy();
    press(input!, { key: "Enter", ctrlKey });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    // The pick reached the coin placement (an empty workspace opens the coin's own window).
    expect(JSON.stringify(fake.calls)).toContain("ETHUSDT");
    expect(palette() !== null).toBe(ctrlKey);
  });
});
