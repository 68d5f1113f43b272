// The trader's mouse behaviour: the chart's wheel, pan and double-click, the click that drops a
// price alert, and how a ladder click becomes an order. Read live on every event by the chart and
// the ladder; edited by the mouse-and-keyboard section of the settings window.

export type Modifier = "none" | "ctrl" | "shift" | "alt";

export interface MouseGestures {
  yZoomModifier: Modifier;
  wheelInvert: boolean;
  /** 0.4 to 2.5. */
  wheelSpeed: number;
  panButton: "left" | "middle";
  doubleClick: "resetBoth" | "resetY" | "off";
  alertClickModifier: Modifier;
  ladderMarketModifier: Modifier;
  ladderStopModifier: Modifier;
  ladderSlModifier: Modifier;
  ladderTpModifier: Modifier;
  ladderClickTrade: boolean;
}

export const MOUSE_GESTURES_KEY = "halvern-terminal-mouse-gestures";

export const DEFAULT_GESTURES: Readonly<MouseGestures> = Object.freeze({
  yZoomModifier: "ctrl",
  wheelInvert: false,
  wheelSpeed: 1,
  panButton: "left",
  doubleClick: "resetBoth",
  alertClickModifier: "alt",
  ladderMarketModifier: "shift",
  ladderStopModifier: "ctrl",
  ladderSlModifier: "none",
  ladderTpModifier: "none",
  ladderClickTrade: true,
});

export type LadderClickKind = "limit" | "market" | "stop" | "sl" | "tp";

export interface LadderClickResult {
  side: "BUY" | "SELL";
  kind: LadderClickKind;
}

export interface ModifierFlags {
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const MODIFIERS: readonly Modifier[] = ["none", "ctrl", "shift", "alt"];
const CHOICES: Readonly<Record<string, readonly unknown[]>> = {
  yZoomModifier: MODIFIERS,
  alertClickModifier: MODIFIERS,
  ladderMarketModifier: MODIFIERS,
  ladderStopModifier: MODIFIERS,
  ladderSlModifier: MODIFIERS,
  ladderTpModifier: MODIFIERS,
  panButton: ["left", "middle"],
  doubleClick: ["resetBoth", "resetY", "off"],
};

/** The stored object laid over the defaults; a field of the wrong kind keeps its default. An
 *  older build stored the alert click as the boolean `altClickAlert`. */
export function parseMouseGestures(text: string | null): MouseGestures {
  const out: MouseGestures = { ...DEFAULT_GESTURES };
  let raw: unknown;
  try {
    raw = JSON.parse(text ?? "null");
  } catch {
    return out;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  const stored = raw as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(DEFAULT_GESTURES)) {
    const value = stored[key];
    if (value === undefined || typeof value !== typeof fallback) continue;
    if (typeof value === "number" && !Number.isFinite(value)) continue;
    const choices = CHOICES[key];
    if (choices !== undefined && !choices.includes(value)) continue;
    target[key] = value;
  }
  if (stored.alertClickModifier === undefined && typeof stored.altClickAlert === "boolean") {
    out.alertClickModifier = stored.altClickAlert ? "alt" : "none";
  }
  return out;
}

function load(): MouseGestures {
  try {
    return parseMouseGestures(localStorage.getItem(MOUSE_GESTURES_KEY));
  } catch {
    return { ...DEFAULT_GESTURES };
  }
}

let gestures: MouseGestures = load();
const listeners = new Set<() => void>();

export function getMouseGestures(): MouseGestures {
  return gestures;
}

export function setMouseGestures(next: MouseGestures): void {
  gestures = next;
  try {
    localStorage.setItem(MOUSE_GESTURES_KEY, JSON.stringify(next));
  } catch {
    // The settings hold in memory for this page.
  }
  for (const l of [...listeners]) l();
}

export function subscribeMouseGestures(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** A named modifier matches when its key is held (others may be held too); "none" only when
 *  none of Ctrl, Shift and Alt is. */
export function modifierMatches(modifier: Modifier, e: ModifierFlags): boolean {
  switch (modifier) {
    case "ctrl":
      return e.ctrlKey;
    case "shift":
      return e.shiftKey;
    case "alt":
      return e.altKey;
    case "none":
      return !e.ctrlKey && !e.shiftKey && !e.altKey;
  }
}

/** Labels of the click modifiers, in the order conflicts are reported. */
export const CLICK_MODIFIER_LABELS = [
  "Market order",
  "Stop order",
  "Price alert",
  "Stop-loss to click",
  "Take-profit to click",
] as const;

/** Every pair of click modifiers bound to the same key. */
export function mouseModifierConflicts(g: MouseGestures): [string, string][] {
  const bound: Modifier[] = [
    g.ladderMarketModifier,
    g.ladderStopModifier,
    g.alertClickModifier,
    g.ladderSlModifier,
    g.ladderTpModifier,
  ];
  const pairs: [string, string][] = [];
  for (let i = 0; i < bound.length; i++) {
    for (let j = i + 1; j < bound.length; j++) {
      if (bound[i] !== "none" && bound[i] === bound[j]) {
        pairs.push([CLICK_MODIFIER_LABELS[i] as string, CLICK_MODIFIER_LABELS[j] as string]);
      }
    }
  }
  return pairs;
}

/** What a ladder click does: the button picks the side (left buys, right sells), a held modifier
 *  the kind (checked stop-loss, take-profit, market, stop in that order); without one a click on
 *  its own side of the spread rests a limit and a click across it trades at market. */
export function resolveLadderClick(
  g: MouseGestures,
  e: ModifierFlags & { button: number },
  zone: "bid" | "ask",
): LadderClickResult | null {
  if (!g.ladderClickTrade) return null;
  if (e.button !== 0 && e.button !== 2) return null;
  const side = e.button === 0 ? "BUY" : "SELL";
  const kinds: [Modifier, LadderClickKind][] = [
    [g.ladderSlModifier, "sl"],
    [g.ladderTpModifier, "tp"],
    [g.ladderMarketModifier, "market"],
    [g.ladderStopModifier, "stop"],
  ];
  for (const [modifier, kind] of kinds) {
    if (modifier !== "none" && modifierMatches(modifier, e)) return { side, kind };
  }
  const ownSide = (side === "BUY" && zone === "bid") || (side === "SELL" && zone === "ask");
  return { side, kind: ownSide ? "limit" : "market" };
}
