// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { SECONDARY_WINDOWS_KEY, SESSION_SHUTDOWN_KEY } from "./secondaryWindows";
import { closeAll, closeBody, registeredDockWindows } from "./closeRequest";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("the close confirmation's inputs", () => {
  it.each([
    [1, "1 pop-out window will close too."],
    [3, "3 pop-out windows will close too."],
  ])("counts %i registered window(s) in the body", (n, start) => {
    expect(closeBody(n)).toBe(
      `${start} Their layout and position are saved — they reopen where they are on the next launch.`,
    );
  });

  it.each([
    ["nothing stored", null, []],
    ["a damaged text", "[{", []],
    ["not a list", '{"winId":"a"}', []],
    [
      "entries without a string id",
      '[{"winId":"a"},{"winId":3},null,"b",{"winId":"c"}]',
      ["a", "c"],
    ],
  ])("reads the registry from %s", (_, text, ids) => {
    if (text !== null) localStorage.setItem(SECONDARY_WINDOWS_KEY, text);
    expect(registeredDockWindows()).toEqual(ids);
  });
});

describe("Close all", () => {
  it("marks the shutdown, closes every dock window, then destroys the main window", async () => {
    fake = installFakeIpc({
      "window:get_all_windows": () => ["main", "dock-a", "placement-ghost", "dock-b"],
      "window:close": (args) => {
        if (args.label === "dock-a") throw "already gone";
        return null;
      },
      "window:destroy": () => null,
    });
    await closeAll(1_700_000_000_123);
    expect(localStorage.getItem(SESSION_SHUTDOWN_KEY)).toBe("1700000000123");
    expect(fake.calls.map((c) => [c.command, c.args.label])).toEqual([
      ["window:get_all_windows", undefined],
      ["window:close", "dock-a"],
      ["window:close", "dock-b"],
      ["window:destroy", undefined],
    ]);
  });

  it("still destroys the main window when the windows cannot be listed, and logs a failed destroy", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    fake = installFakeIpc({
      "window:get_all_windows": () => {
        throw "no list";
      },
      "window:destroy": () => {
        throw "refused";
      },
    });
    await closeAll(5);
    expect(fake.calls.map((c) => c.command)).toEqual(["window:get_all_windows", "window:destroy"]);
    expect(logged).toHaveBeenCalledWith("[window] destroy:", "refused");
  });
});
