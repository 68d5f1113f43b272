// Which trading handler of this window answers the order-entry hotkeys: the one pressed or
// hovered last, or, while none has claimed the keys, the primary one (the dock's own). None
// answers while the terminal section is hidden behind another one.

import { terminalShown } from "./terminalShown";

export type HotkeyToken = symbol;

let current: HotkeyToken | null = null;
let primary: HotkeyToken | null = null;

export function makeHotkeyToken(): HotkeyToken {
  return Symbol("hotkeys");
}

export function claimHotkeys(token: HotkeyToken): void {
  current = token;
}

export function registerPrimaryHotkeys(token: HotkeyToken): void {
  primary = token;
}

/** A handler that stops gives its claims back. */
export function releaseHotkeys(token: HotkeyToken): void {
  if (current === token) current = null;
  if (primary === token) primary = null;
}

export function isHotkeyTarget(token: HotkeyToken): boolean {
  if (!terminalShown()) return false;
  return current !== null ? current === token : primary === token;
}
