import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { DialogHost } from "../../shared/dialogs";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import {
  DEFAULT_PAPER_RISK,
  getPaperRiskConfig,
  setPaperRiskConfig,
} from "../../trading/paper/paperRisk";
import { getVState, resetVirtual } from "../../trading/paper/virtualAccount";
import { getPanelDefaults, getPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import { registerSectionPreview } from "./previews";
import { registerSettings, type SettingDef } from "../../prefs/settingsRegistry";
import { SettingsWindow } from "./SettingsWindow";

// Twenty rows that all match one word, in a section this module does not fill.
let zebra: Record<string, number> = {};
registerSettings(
  Array.from({ length: 20 }, (_, i): SettingDef => ({
    id: `chart.zebra${i}`,
    section: "chart",
    group: i < 10 ? "Stripes" : "Spots",
    label: `Zebra ${i}`,
    kind: { type: "number" },
    get: () => zebra[i] ?? 0,
    set: (v) => (zebra = { ...zebra, [i]: Number(v) }),
    isDefault: (v) => v === 0,
  })),
);

let fake: InstalledFakeIpc;
let riskReply: () => unknown;

const risk = {
  tradingBlocked: false,
  blockedReason: null,
  dailyPnlUsd: 0,
  maxPositionUsd: 1000,
  dailyLossLimitUsd: 50,
  requireSl: true,
  tiltLossStreak: 3,
  tiltWindowMin: 10,
  tiltLockMin: 30,
};

beforeEach(() => {
  // The System section's catalogue asks for the tradable universe: no venue is reachable here.
  vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
  // Tall enough for every card of the Trading section to stand open.
  window.innerHeight = 4000;
  zebra = {};
  setPanelSettings("trade", getPanelDefaults("trade"));
  riskReply = () => risk;
  fake = installFakeIpc({
    get_risk_state: () => riskReply(),
    set_risk_config: () => null,
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function open(section: SettingDef["section"] = "trading", onClose = vi.fn()) {
  const view = render(
    <>
      <SettingsWindow onLogout={() => {}} initialSection={section} onClose={onClose} />
      <DialogHost />
    </>,
  );
  return { ...view, onClose };
}

const q = (sel: string) => document.querySelector(sel);
const byText = (text: string, sel = "button") =>
  [...document.querySelectorAll(sel)].find((b) => b.textContent?.trim() === text) as
    HTMLElement | undefined;
const row = (id: string) => q(`[data-setting="${id}"]`);

describe("searching", () => {
  it("shows at most 14 rows and names how many more matched", () => {
    open("chart");
    typeInto(q(".ht-settings__hd input"), "zebra");
    expect(document.querySelectorAll("[data-setting^='chart.zebra']")).toHaveLength(14);
    expect(q(".ht-settings-more")?.textContent).toBe("6 more — narrow the search");
    typeInto(q(".ht-settings__hd input"), "zebra 19");
    expect(document.querySelectorAll("[data-setting^='chart.zebra']")).toHaveLength(1);
    typeInto(q(".ht-settings__hd input"), "okapi");
    expect(q(".ht-settings-empty")?.textContent).toBe("Nothing matches.");
  });

  it("finds a row by its label across sections", () => {
    open("system");
    typeInto(q(".ht-settings__hd input"), "margin");
    expect(row("trading.marginMode")?.textContent).toContain("Margin mode");
  });
});

describe("the draft", () => {
  it("the header counts the settings the changed dots mark, also those changed before it opened", () => {
    setPanelSettings("trade", { marginMode: "isolated" });
    open("system");
    const dotted = [...document.querySelectorAll(".ht-settings__navitem")].filter((n) =>
      n.querySelector(".ht-settings__dot"),
    );
    expect(dotted.map((n) => n.textContent?.trim())).toEqual(["Trading"]);
    expect(q(".ht-settings__count")?.textContent).toBe("1 changed from default");
    // Nothing was changed in this window: there is nothing to apply.
    expect(byText("Apply")).toBeUndefined();
  });

  it("a change undone by hand leaves nothing changed, so closing asks nothing", () => {
    const { onClose } = open();
    click(byText("Isolated"));
    expect(q(".ht-settings__count")?.textContent).toBe("1 changed from default");
    click(byText("Cross"));
    expect(q(".ht-settings__count")?.textContent).toBe("0 changed from default");
    key(document.body, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(q(".ht-modal")).toBeNull();
  });

  it("↩ puts back exactly the value the window opened with", () => {
    setPanelSettings("trade", { autoBeAtR: 1.25 });
    open();
    const field = row("trading.autoBeAtR")?.querySelector("input");
    typeInto(field, "3");
    key(field, "Enter");
    expect(getPanelSettings("trade").autoBeAtR).toBe(3);
    const back = row("trading.autoBeAtR")?.querySelector<HTMLElement>(".ht-setrow__back");
    expect(back?.getAttribute("aria-label")).toBe("Back to 1.25");
    click(back);
    expect(getPanelSettings("trade").autoBeAtR).toBe(1.25);
    expect(row("trading.autoBeAtR")?.querySelector(".ht-setrow__back")).toBeNull();
  });

  it.each([
    ["Discard", "cross", 1],
    ["Apply", "isolated", 1],
    ["Cancel", "isolated", 0],
  ])("closing with a change asks, and %s leaves margin mode %s", async (choice, mode, closes) => {
    const { onClose } = open();
    click(byText("Isolated"));
    key(document.body, "Escape");
    expect(q(".ht-modal")?.textContent).toContain("Apply changes?");
    click(byText(choice, ".ht-modal button"));
    await settle();
    expect(getPanelSettings("trade").marginMode).toBe(mode);
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it("a number that is not finite, or Escape, puts the shown value back", () => {
    open();
    const field = row("trading.autoTrailStepR")?.querySelector("input");
    typeInto(field, "abc");
    key(field, "Enter");
    expect(getPanelSettings("trade").autoTrailStepR).toBe(0);
    expect((field as HTMLInputElement).value).toBe("0");
    typeInto(field, "-4");
    key(field, "Enter");
    expect(getPanelSettings("trade").autoTrailStepR).toBe(0);
  });
});

describe("favourites only", () => {
  it("says so when nothing in the section is pinned, and shows a pinned row", () => {
    open();
    click(byText("★ Favourites", ".ht-settings__navitem"));
    expect(q(".ht-settings-empty")?.textContent).toBe("No pinned settings here.");
    click(byText("Trading", ".ht-settings__navitem"));
    click(row("trading.confirmMarket")?.querySelector(".ht-setrow__star"));
    click(byText("★ Favourites", ".ht-settings__navitem"));
    expect(document.querySelectorAll("[data-setting]")).toHaveLength(1);
    click(row("trading.confirmMarket")?.querySelector(".ht-setrow__star"));
  });
});

describe("take-profit steps", () => {
  it.each([
    [5, [1, 2, 3, 4, 4]],
    [2, [1, 2]],
  ])("choosing %i steps from [1, 2, 3] gives %j", (n, want) => {
    open();
    click(
      row("trading.tpRMultiples")?.querySelector(`button[aria-pressed="false"]:nth-child(${n})`) ??
        null,
    );
    expect(getPanelSettings("trade").tpRMultiples).toEqual(want);
  });
});

describe("the risk guards", () => {
  const saveButton = () =>
    row("trading.guards")?.querySelector<HTMLButtonElement>(".ht-riskpane__save button");

  it("reads Loading… and sends nothing until the gate answered", async () => {
    let answer: (v: unknown) => void = () => {};
    riskReply = () => new Promise((resolve) => (answer = resolve));
    open();
    await settle();
    expect(saveButton()?.textContent).toBe("Loading…");
    expect(saveButton()?.disabled).toBe(true);
    click(saveButton());
    expect(fake.calls.filter((c) => c.command === "set_risk_config")).toEqual([]);
    answer(risk);
    await settle();
    expect(saveButton()?.textContent).toBe("Save guards");
    const max = row("trading.guards")?.querySelector<HTMLInputElement>(
      'input[aria-label="Max position, USD"]',
    );
    expect(max?.value).toBe("1000");
  });

  it("saves the typed limits to the gate, and refuses one that is not a number of at least 0", async () => {
    open();
    await settle();
    const max = row("trading.guards")?.querySelector<HTMLInputElement>(
      'input[aria-label="Max position, USD"]',
    );
    typeInto(max, "-1");
    click(saveButton());
    await settle();
    expect(q(".ht-riskpane__status")?.textContent).toBe(
      "Max position must be a number of at least 0",
    );
    typeInto(max, "2500");
    click(saveButton());
    await settle();
    expect(fake.calls.filter((c) => c.command === "set_risk_config")).toEqual([
      {
        command: "set_risk_config",
        args: {
          config: {
            maxPositionUsd: 2500,
            dailyLossLimitUsd: 50,
            requireSl: true,
            tiltLossStreak: 3,
            tiltWindowMin: 10,
            tiltLockMin: 30,
          },
        },
      },
    ]);
    expect(q(".ht-riskpane__status")?.textContent).toBe("Saved");
  });

  it("shows a failed save's text beside the button", async () => {
    fake.uninstall();
    fake = installFakeIpc({
      get_risk_state: () => risk,
      set_risk_config: () => {
        throw new Error("cannot write risk_state.json");
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    open();
    await settle();
    click(saveButton());
    await settle();
    expect(q(".ht-riskpane__status")?.textContent).toContain("cannot write risk_state.json");
  });
});

describe("the paper account's rows", () => {
  afterEach(() => {
    setPaperRiskConfig(DEFAULT_PAPER_RISK);
    resetVirtual();
  });
  const paperInput = (label: string) =>
    row("trading.guards")?.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
  const commit = (label: string, text: string) => {
    typeInto(paperInput(label), text);
    key(paperInput(label), "Enter");
  };

  it.each([
    ["150", 150],
    ["-5", 0],
    ["", 0],
    ["12,5", 12.5],
  ])(
    "stores a paper daily limit typed as %j as %d, never sending it to the gate",
    async (typed, stored) => {
      setPaperRiskConfig({ dailyLossLimitUsd: 40 });
      open();
      await settle();
      commit("Paper daily loss limit, USD", typed);
      expect(getPaperRiskConfig().dailyLossLimitUsd).toBe(stored);
      expect(JSON.parse(localStorage.getItem("ht.paperRisk.v1") ?? "{}")).toMatchObject({
        dailyLossLimitUsd: stored,
      });
      expect(fake.calls.filter((c) => c.command === "set_risk_config")).toEqual([]);
    },
  );

  it("stores the paper losing-streak lock apart from the real one", async () => {
    open();
    await settle();
    commit("Paper losses in a row", "4");
    commit("Paper window, min", "0");
    commit("Paper lock, min", "45.4");
    expect(getPaperRiskConfig()).toMatchObject({
      tiltLossStreak: 4,
      tiltWindowMin: 1,
      tiltLockMin: 45,
    });
    expect(
      row("trading.guards")?.querySelector<HTMLInputElement>('input[aria-label="Losses in a row"]')
        ?.value,
    ).toBe("3");
  });

  it("resets the virtual account to the typed start balance", () => {
    open("system");
    const balance = row("system.data")?.querySelector<HTMLInputElement>(
      'input[aria-label="Start balance"]',
    );
    typeInto(balance, "2500");
    key(balance, "Enter");
    click(
      [...(row("system.data")?.querySelectorAll("button") ?? [])].find(
        (b) =>
          b.closest(".ht-pane__row")?.textContent?.includes("Virtual account") &&
          b.textContent === "Reset",
      ),
    );
    expect(getVState()).toMatchObject({ startBalance: 2500, balance: 2500, positions: [] });
    expect(row("system.data")?.textContent).toContain("Virtual account reset to $2500");
  });
});

describe("saved layouts", () => {
  it("a layout whose tree cannot be read says so and is deleted", () => {
    open("system");
    localStorage.setItem(
      "ht.layout.saved.v1",
      JSON.stringify([{ id: "L1", name: "Broken", tree: "{not a tree", savedAt: 1 }]),
    );
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "ht.layout.saved.v1" }));
    });
    const pane = row("system.workspace");
    click(byText("Broken", '[data-setting="system.workspace"] button'));
    expect(pane?.querySelector(".ht-pane__msg")?.textContent).toBe(
      "That layout is corrupt — deleting it",
    );
    expect(byText("Broken", '[data-setting="system.workspace"] button')).toBeUndefined();
    expect(JSON.parse(localStorage.getItem("ht.layout.saved.v1") ?? "[]")).toEqual([]);
  });
});

describe("customizing the layout", () => {
  const lines = () =>
    [...document.querySelectorAll(".ht-grouplist__line[data-group]")].map((l) =>
      l.getAttribute("data-group"),
    );
  const option = (text: string) =>
    [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === text);

  afterEach(() => localStorage.removeItem("ht.settingsLayout.v1"));

  it("adds a group, moves a row into it, and Discard puts the arrangement back", async () => {
    const { onClose } = open();
    click(byText("Customize layout"));
    expect(lines()).toEqual(["Guards", "Protection", "Confirmations"]);
    click(byText("+ New group"));
    expect(lines()).toEqual(["Guards", "Protection", "Confirmations", "custom:1"]);
    // A group with rows offers no delete; the new empty one does.
    expect(q('[data-group="Guards"] [aria-label="Delete group"]')).toBeNull();
    expect(q('[data-group="custom:1"] [aria-label="Delete group"]')).not.toBeNull();

    click(byText("Confirmations", ".ht-grouplist__title"));
    expect(q(".ht-settings-mid__hd")?.textContent).toContain("Trading / Confirmations");
    const confirmMarket = row("trading.confirmMarket")?.closest(".ht-editrow");
    click(confirmMarket?.querySelector(".ht-dd__btn"));
    expect(option("Remove this copy")).toBeUndefined();
    click(option("Move to New group"));
    key(document.body, "Escape");
    expect(lines()).toHaveLength(4);
    expect(q('[data-group="custom:1"] .ht-grouplist__count')?.textContent).toBe("1");
    // An arrangement is no setting's value: nothing differs from its default, yet the window
    // holds a change to apply or discard.
    expect(q(".ht-settings__count")?.textContent).toBe("0 changed from default");
    expect(byText("Apply")).toBeDefined();

    click(byText("Done editing"));
    expect(
      q('.ht-setcard[data-group="custom:1"] [data-setting="trading.confirmMarket"]'),
    ).not.toBeNull();
    click(byText("Discard"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem("ht.settingsLayout.v1") ?? "{}")).toEqual({
      sections: {},
      widths: null,
    });
  });
});

describe("the preview column", () => {
  it("pulses the area a change moved, lights the hovered row's area and draws the leader line", async () => {
    registerSectionPreview("alerts", {
      areas: ["alerts"],
      render: (show) => (show.toast ? <div data-area="alerts">toast</div> : null),
    });
    open("alerts");
    const region = () => q('.ht-preview__body [data-area="alerts"]');
    expect(region()).not.toBeNull();
    expect(region()?.hasAttribute("data-lit")).toBe(false);

    vi.useFakeTimers();
    click(row("alerts.telegram")?.querySelector('[role="switch"]'));
    expect(region()?.hasAttribute("data-pulse")).toBe(true);
    act(() => vi.advanceTimersByTime(600));
    expect(region()?.hasAttribute("data-pulse")).toBe(false);
    vi.useRealTimers();
    click(row("alerts.telegram")?.querySelector('[role="switch"]'));

    fire(
      row("alerts.sounds")?.querySelector(".ht-setrow"),
      new MouseEvent("pointerover", { bubbles: true }),
    );
    await act(async () => {
      await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
    expect(region()?.hasAttribute("data-lit")).toBe(true);
    expect(q(".ht-leader path")?.getAttribute("d")).toMatch(/^M\S+ \S+H\S+V\S+H\S+$/);

    // The quick switch hides the preview's toasts and is kept.
    click(byText("Toasts"));
    expect(region()).toBeNull();
    expect(JSON.parse(localStorage.getItem("ht.settings.show") ?? "{}")).toMatchObject({
      toast: false,
    });
    click(byText("Toasts"));
  });
});

describe("another request to open the window", () => {
  it("goes to the asked section and keeps the draft", () => {
    const props = { onLogout: () => {}, onClose: vi.fn() };
    const view = render(<SettingsWindow {...props} initialSection="trading" requestId={1} />);
    click(byText("Isolated"));
    click(byText("System", ".ht-settings__navitem"));
    view.rerender(<SettingsWindow {...props} initialSection="trading" requestId={2} />);
    expect(q(".ht-settings-mid")?.getAttribute("data-section")).toBe("trading");
    expect(q(".ht-settings__count")?.textContent).toBe("1 changed from default");
  });
});
