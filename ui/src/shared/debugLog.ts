// A bounded diagnostic log in local storage, shared by every window, so that an installed build
// without developer tools can still hand its trading diagnostics to the trader.

export const DEBUG_LOG_KEY = "ht.debug.log";
export const DEBUG_FLAGS = { orders: "ht.debug.orders", position: "ht.debug.position" } as const;
export type DebugFlag = keyof typeof DEBUG_FLAGS;

const MAX_LINES = 400;

export function debugEnabled(flag: DebugFlag): boolean {
  try {
    return localStorage.getItem(DEBUG_FLAGS[flag]) === "1";
  } catch {
    return false;
  }
}

export function setDebugEnabled(on: boolean): void {
  try {
    for (const key of Object.values(DEBUG_FLAGS)) {
      if (on) localStorage.setItem(key, "1");
      else localStorage.removeItem(key);
    }
  } catch {
    // Storage unavailable: the switches read as off.
  }
}

function readLines(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(DEBUG_LOG_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((l): l is string => typeof l === "string") : [];
  } catch {
    return [];
  }
}

/** Writes one line to the console and appends it to the stored log; callers check their switch. */
export function debugLine(text: string, data?: unknown): void {
  if (data === undefined) console.log(text);
  else console.log(text, data);
  let line = `${new Date().toISOString()} ${text}`;
  if (data !== undefined) {
    try {
      line += ` ${JSON.stringify(data)}`;
    } catch {
      line += ` ${String(data)}`;
    }
  }
  try {
    const lines = readLines();
    lines.push(line);
    localStorage.setItem(DEBUG_LOG_KEY, JSON.stringify(lines.slice(-MAX_LINES)));
  } catch {
    // The line has reached the console.
  }
}

export function readDebugLog(): string {
  return readLines().join("\n");
}

export function clearDebugLog(): void {
  try {
    localStorage.removeItem(DEBUG_LOG_KEY);
  } catch {
    // Nothing stored to clear.
  }
}
