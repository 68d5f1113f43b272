import { afterEach, describe, expect, it } from "vitest";
import {
  claimHotkeys,
  isHotkeyTarget,
  makeHotkeyToken,
  registerPrimaryHotkeys,
  releaseHotkeys,
} from "./hotkeyTarget";
import { setTerminalShown } from "./terminalShown";

describe("which trading handler answers the keys", () => {
  const primary = makeHotkeyToken();
  const panel = makeHotkeyToken();
  afterEach(() => {
    setTerminalShown(true);
    releaseHotkeys(primary);
    releaseHotkeys(panel);
  });

  it("none while the terminal section is hidden behind another one, claimed or not", () => {
    registerPrimaryHotkeys(primary);
    expect(isHotkeyTarget(primary)).toBe(true);
    claimHotkeys(panel);
    expect([isHotkeyTarget(primary), isHotkeyTarget(panel)]).toEqual([false, true]);
    setTerminalShown(false);
    expect([isHotkeyTarget(primary), isHotkeyTarget(panel)]).toEqual([false, false]);
    setTerminalShown(true);
    expect(isHotkeyTarget(panel)).toBe(true);
  });
});
