import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { SettingsHub } from "../SettingsHub";
import { panelDefaults, type ScreenerSettings } from "../../prefs/panelSettings";
import { applyServerBots } from "./bots";
import {
  buildScreenerCategories,
  coverageNote,
  groupsNote,
  impulseWindow,
} from "./screenerSettings";
import { blacklist, clearBlacklist, hideSymbol, setGroup } from "./symbolTags";

afterEach(() => {
  cleanup();
  clearBlacklist();
  setGroup("BTCUSDT", null);
  setGroup("ETHUSDT", null);
});

function mountGear(s: ScreenerSettings = panelDefaults().screener) {
  const patches: Partial<ScreenerSettings>[] = [];
  const categories = buildScreenerCategories({ s, patch: (p) => patches.push(p) });
  render(<SettingsHub title="Screener" categories={categories} onClose={() => {}} />);
  const open = (label: string) =>
    click([...document.querySelectorAll(".ht-hub__cat")].find((b) => b.textContent === label));
  return { categories, patches, open };
}

const text = () => document.body.textContent ?? "";
const field = (label: string) => document.querySelector(`input[aria-label="${label}"]`);

describe("the screener gear", () => {
  it("has the six categories in order", () => {
    expect(mountGear().categories.map((c) => c.label)).toEqual([
      "Columns & groups",
      "Hidden coins",
      "Market",
      "Alerts",
      "Impulses",
      "Auto-buy bots",
    ]);
  });

  it("a group square adds the group to the shown groups or takes it out", () => {
    setGroup("BTCUSDT", "green");
    setGroup("ETHUSDT", "green");
    const { patches } = mountGear({ ...panelDefaults().screener, onlyGroups: ["red"] });
    click(document.querySelector('[aria-label="Green — 2 coins"]'));
    click(document.querySelector('[aria-label="Red — 0 coins"]'));
    expect(patches).toEqual([{ onlyGroups: ["red", "green"] }, { onlyGroups: [] }]);
    expect(text()).toContain("Groups: Blue 0 · Green 2 · Red 0 · Amber 0 · Violet 0.");
  });

  it("lists the hidden coins; a chip shows one again, show all clears the list", () => {
    const { open } = mountGear();
    open("Hidden coins");
    expect(text()).toContain("Nothing hidden.");
    act(() => {
      hideSymbol("BTCUSDT");
      hideSymbol("ETHUSDT");
    });
    expect(text()).toContain("2 hidden");
    click([...document.querySelectorAll("button")].find((b) => b.textContent?.startsWith("BTC")));
    expect(blacklist()).toEqual(["ETHUSDT"]);
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "show all"));
    expect(blacklist()).toEqual([]);
  });

  it.each([
    ["Market", "Min 24h volume, $", "-1", { minQuoteVolume: 0 }],
    ["Market", "Min resting walls", "2.4", { minWalls: 2 }],
    ["Alerts", "Alert within, % (0 = any)", "1.5", { alertWithinPct: 1.5 }],
    ["Impulses", "Seen within, min", "0", { impulseWithinMin: 1 }],
    ["Auto-buy bots", "Worked through at least, $", "-5", { minBotTotalUsd: 0 }],
  ])("%s: %s typed as %s is stored as %j", (category, label, typed, stored) => {
    const { patches, open } = mountGear();
    open(category);
    typeInto(field(label), typed);
    expect(patches).toEqual([stored]);
  });

  it("the bot category says how far detection reaches", () => {
    expect(coverageNote({ serverBacked: false, localSymbols: 1 }).text).toBe(
      "Detection currently runs only in an OPEN ladder (1 coin right now). Market-wide scanning " +
        "moves to the server next; until then this filter can only see what you have open.",
    );
    expect(coverageNote({ serverBacked: false, localSymbols: 3 }).tone).toBe("warn");
    const { open } = mountGear();
    open("Auto-buy bots");
    act(() => applyServerBots([]));
    expect(text()).toContain("Server-wide detection is live — every coin is scanned.");
  });

  it("the impulse window is whole minutes, at least 1; the groups note counts every group", () => {
    expect([impulseWindow(0), impulseWindow(-4), impulseWindow(7.6)]).toEqual([1, 1, 8]);
    expect(groupsNote({ blue: 1 })).toMatch(
      /Groups: Blue 1 · Green 0 · Red 0 · Amber 0 · Violet 0\.$/,
    );
  });
});
