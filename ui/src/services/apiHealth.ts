// Whether the maker's service answers, as the status bar shows it. Two transport failures in a
// row make it "down"; any answer at all makes it "ok" again. Listeners hear changes only.

export type ApiHealth = "ok" | "down";

let health: ApiHealth = "ok";
let failures = 0;
const listeners = new Set<() => void>();

function set(next: ApiHealth): void {
  if (health === next) return;
  health = next;
  for (const listener of [...listeners]) listener();
}

export function getApiHealth(): ApiHealth {
  return health;
}

export function subscribeApiHealth(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function reportApiOk(): void {
  failures = 0;
  set("ok");
}

export function reportApiNetworkFail(): void {
  failures += 1;
  if (failures >= 2) set("down");
}
