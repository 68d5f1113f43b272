import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, click, render } from "@halvern/ui/testing";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../shared/ipcFake";
import { UpdateCheck } from "../app/UpdateDialog";
import {
  getUpdateState,
  installUpdate,
  parseReleaseNotes,
  resetUpdateState,
  runUpdateCheck,
} from "./updateCheck";
import { setUiPref } from "../prefs/uiPrefs";

let fake: InstalledFakeIpc | null = null;
const use = (handlers: FakeHandlers) => {
  fake = installFakeIpc(handlers);
  return fake;
};
const settle = () => act(async () => {});
const commands = () => fake?.calls.map((c) => c.command) ?? [];
const dialog = () => document.querySelector('[role="dialog"]');
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.includes(text));

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  resetUpdateState();
  setUiPref("autoCheckUpdates", true);
  vi.restoreAllMocks();
});

const offer = { version: "0.1.87", currentVersion: "0.1.86", body: "Fixes:\n- faster ladder" };

describe("update check", () => {
  it("checks at start only with autoCheckUpdates on; Help's request checks regardless", async () => {
    use({ "updater:check": () => null });
    setUiPref("autoCheckUpdates", false);
    render(<UpdateCheck />);
    await settle();
    expect(commands()).toEqual([]);
    await act(async () => {
      window.dispatchEvent(new Event("ht:check-update"));
    });
    expect(commands()).toEqual(["updater:check"]);

    cleanup();
    setUiPref("autoCheckUpdates", true);
    render(<UpdateCheck />);
    await settle();
    expect(commands()).toEqual(["updater:check", "updater:check"]);
  });

  it("a failed check logs a warning and finds nothing; a later check that finds the build current closes the dialog", async () => {
    let answer: () => unknown = () => offer;
    use({ "updater:check": () => answer() });
    render(<UpdateCheck />);
    await settle();
    expect(dialog()?.textContent).toContain("Update 0.1.87 available");

    answer = () => null;
    await act(async () => {
      window.dispatchEvent(new Event("ht:check-update"));
    });
    expect(dialog()).toBeNull();

    answer = () => {
      throw "network: could not connect to updates.halvern.io:443";
    };
    await act(() => runUpdateCheck());
    expect(dialog()).toBeNull();
    expect(console.warn).toHaveBeenCalledWith(
      "[updater] check failed:",
      "network: could not connect to updates.halvern.io:443",
    );
  });

  it("install runs download-and-install, then the restart, with the offered version", async () => {
    const f = use({
      "updater:check": () => offer,
      "updater:download_and_install": () => null,
      "process:restart": () => null,
    });
    await runUpdateCheck();
    await installUpdate();
    expect(f.calls.slice(1)).toEqual([
      { command: "updater:download_and_install", args: { version: "0.1.87" } },
      { command: "process:restart", args: {} },
    ]);
    expect(getUpdateState().installing).toBe(true); // the page goes away with the restart
  });

  it.each([
    {
      failing: "updater:download_and_install",
      says: "Could not download the update: signature does not verify",
      restarts: false,
    },
    {
      failing: "process:restart",
      says: "Update installed — restart the terminal manually (the program file is gone)",
      restarts: true,
    },
  ])(
    "a failing $failing shows its text and frees the button",
    async ({ failing, says, restarts }) => {
      use({
        "updater:check": () => offer,
        "updater:download_and_install": () => {
          if (failing === "updater:download_and_install") throw "signature does not verify";
          return null;
        },
        "process:restart": () => {
          throw "the program file is gone";
        },
      });
      render(<UpdateCheck />);
      await settle();
      await act(async () => click(button("Install & restart")));
      await settle();
      expect(document.querySelector(".ht-update__error")?.textContent).toBe(says);
      expect(commands().includes("process:restart")).toBe(restarts);
      expect(console.warn).toHaveBeenCalledWith("[updater] apply failed:", expect.any(Error));
      expect(button("Install & restart")?.disabled).toBe(false);
    },
  );

  it("a second click during a running install is refused", async () => {
    let finish: () => void = () => {};
    use({
      "updater:check": () => offer,
      "updater:download_and_install": () => new Promise<null>((r) => (finish = () => r(null))),
      "process:restart": () => null,
    });
    render(<UpdateCheck />);
    await settle();
    await act(async () => click(button("Install & restart")));
    expect(button("Install & restart")?.disabled).toBe(true);
    await act(() => installUpdate());
    expect(commands().filter((c) => c === "updater:download_and_install")).toHaveLength(1);
    await act(async () => finish());
  });

  it("Later drops the offer; empty notes show only the warning box", async () => {
    use({ "updater:check": () => ({ ...offer, body: "" }) });
    render(<UpdateCheck />);
    await settle();
    expect(document.querySelector(".ht-update__notes")).toBeNull();
    expect(document.querySelector(".ht-update__warning")?.textContent).toContain(
      "The server is already running the new version.",
    );
    click(button("Later"));
    expect(dialog()).toBeNull();
    expect(getUpdateState().offer).toBeNull();
  });
});

describe("release notes", () => {
  it.each([
    {
      name: "a heading, two dash items and a plain line give one section of three items",
      text: "New:\n- Ladder presets\n  - Faster chart  \nTape colours follow the theme",
      want: {
        lead: [],
        sections: [
          {
            heading: "New",
            items: ["Ladder presets", "Faster chart", "Tape colours follow the theme"],
          },
        ],
      },
    },
    {
      name: "plain lines before any heading form the lead paragraph",
      text: "First line\r\n\r\nsecond line",
      want: { lead: ["First line", "second line"], sections: [] },
    },
    {
      name: "an item before any heading opens a section without one",
      text: "- fix\nFixes:\n- other",
      want: {
        lead: [],
        sections: [
          { heading: null, items: ["fix"] },
          { heading: "Fixes", items: ["other"] },
        ],
      },
    },
  ])("$name", ({ text, want }) => {
    expect(parseReleaseNotes(text)).toEqual(want);
  });

  it("renders headings in upper case and items after a dot", async () => {
    use({ "updater:check": () => ({ ...offer, body: "Lead text\nFixes:\n- one" }) });
    render(<UpdateCheck />);
    await settle();
    const notes = document.querySelector(".ht-update__notes");
    expect(notes?.querySelector("p")?.textContent).toBe("Lead text");
    expect(notes?.querySelector("h3")?.textContent).toBe("Fixes");
    expect(getComputedStyle(notes!.querySelector("h3")!).textTransform).toBe("uppercase");
    expect(notes?.textContent).toContain("·one");
  });
});
