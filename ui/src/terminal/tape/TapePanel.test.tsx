import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import type { SymbolInfo } from "../../shared/symbols";
import { resolveTapePick, TapePanel } from "./TapePanel";

const info = (symbol: string): SymbolInfo => ({ symbol, baseAsset: "", venue: "binance" });
const UNIVERSE = [info("BTCUSDT"), info("ETHUSDT")];
const KEY = "ht.tape.symbol.main";

let fake: InstalledFakeIpc | null = null;

afterEach(() => {
  cleanup();
  fake?.uninstall();
  localStorage.clear();
});

function leave(input: HTMLInputElement) {
  act(() => {
    input.focus();
    input.blur();
  });
}

const feedCalls = () =>
  fake!.calls
    .filter((c) => c.command.endsWith("subscribe_symbol"))
    .map((c) => `${c.command === "subscribe_symbol" ? "+" : "-"}${String(c.args.symbol)}`);

describe("resolveTapePick", () => {
  it.each([
    ["btcusdt", UNIVERSE, "BTCUSDT"],
    [" ethusdt ", UNIVERSE, "ETHUSDT"],
    ["btc", UNIVERSE, ""],
    ["btc", [], "BTC"],
    ["   ", [], ""],
  ] as const)("%j → %j", (text, universe, want) => {
    expect(resolveTapePick(text, universe)).toBe(want);
  });
});

describe("TapePanel", () => {
  it("shows the stored pin with its own feed, pins typed coins and follows the active coin again on ×", async () => {
    fake = installFakeIpc({ subscribe_symbol: () => null, unsubscribe_symbol: () => null });
    localStorage.setItem(KEY, "ETHUSDT");
    const { container } = render(
      <TapePanel activeSymbol="BTCUSDT" aggregate universe={UNIVERSE} storageKey={KEY} />,
    );
    const panel = container.querySelector<HTMLElement>(".ht-tape-panel")!;
    const input = container.querySelector<HTMLInputElement>("input[list]")!;
    expect(panel.dataset.symbol).toBe("ETHUSDT");
    expect(input.placeholder).toBe("BTCUSDT — active coin");
    expect(feedCalls()).toEqual(["+ETHUSDT"]);
    // The core grants the subscription (a feed gives back only what it was granted).
    await act(async () => {});

    // Escape restores the pick and leaves the field without committing what was typed.
    act(() => input.focus());
    typeInto(input, "xrp");
    key(input, "Escape");
    expect(input.value).toBe("ETHUSDT");
    expect(document.activeElement).not.toBe(input);
    expect(localStorage.getItem(KEY)).toBe("ETHUSDT");

    // A coin the universe lacks clears the pin: the tape follows the active coin.
    typeInto(input, "btc");
    leave(input);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(panel.dataset.symbol).toBe("BTCUSDT");
    expect(feedCalls()).toEqual(["+ETHUSDT", "-ETHUSDT", "+BTCUSDT"]);

    typeInto(input, "ethusdt");
    leave(input);
    expect(localStorage.getItem(KEY)).toBe("ETHUSDT");
    click(container.querySelector('button[aria-label="Follow the active coin"]'));
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(input.value).toBe("");
    expect(panel.dataset.symbol).toBe("BTCUSDT");
  });

  it("without an active coin and no pin shows no tape and asks for a coin", () => {
    fake = installFakeIpc({});
    const { container } = render(
      <TapePanel activeSymbol="" aggregate universe={[]} storageKey={KEY} />,
    );
    expect(container.querySelector<HTMLInputElement>("input[list]")!.placeholder).toBe(
      "Pick a coin",
    );
    expect(container.querySelector(".ht-tape__canvas")).toBeNull();
    expect(fake.calls).toEqual([]);
  });
});
