// While an automatic stop-loss or take-profit edit is in flight, and for 3 s after it settles,
// order-edit sounds stay quiet: every open panel of the symbol would otherwise turn the exchange's
// cancel and placed frames into sounds.

import { getUiPrefs } from "./uiPrefs";

const QUIET_MS = 3000;

let active = 0;
let quietUntil = 0;

export function silentEdit<T>(edit: Promise<T>): Promise<T> {
  active += 1;
  const settle = () => {
    active -= 1;
    quietUntil = Date.now() + QUIET_MS;
  };
  return edit.then(
    (value) => {
      settle();
      return value;
    },
    (err: unknown) => {
      settle();
      throw err;
    },
  );
}

export function silentEditsActive(): boolean {
  return getUiPrefs().silentAuto && (active > 0 || Date.now() < quietUntil);
}
