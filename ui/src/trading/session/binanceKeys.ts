// The window's shared loader of the Binance keys. Loading the keys also starts the core's account
// stream, so every panel of the window shares one `load_api_keys` in flight and a true answer is
// kept; a false answer or a failure is forgotten, so the next caller asks again.

import { invoke } from "../../shared/ipc";

let kept: Promise<boolean> | null = null;

export function loadBinanceKeys(symbol: string): Promise<boolean> {
  if (kept !== null) return kept;
  const asked = invoke<unknown>("load_api_keys", { symbol }).then((answer) => answer === true);
  kept = asked;
  asked.then(
    (found) => {
      if (!found && kept === asked) kept = null;
    },
    () => {
      if (kept === asked) kept = null;
    },
  );
  return asked;
}

/** Saving or forgetting the Binance key makes the kept answer stale. */
export function dropBinanceKeys(): void {
  kept = null;
}
