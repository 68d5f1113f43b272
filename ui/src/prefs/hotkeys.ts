// The trading hotkeys: the fixed table of actions, the chords that start them (one or two
// physical keys held together, optionally with a mouse button), how a key or mouse press is
// matched against them with the page's held-key tracker, conflicts, and the stored map under
// "halvern-terminal-hotkeys". Keys are physical codes, so a Russian layout or an input method
// never changes which action a key starts.

export type HotkeyAction =
  | "preset1"
  | "preset2"
  | "preset3"
  | "preset4"
  | "preset5"
  | "increaseSize"
  | "decreaseSize"
  | "buyLimitBest"
  | "sellLimitBest"
  | "market"
  | "sellMarket"
  | "cancelAll"
  | "flatten"
  | "flattenAndCancel"
  | "closeHalf"
  | "reverse"
  | "buyStop"
  | "sellStop"
  | "cancelBuyOrders"
  | "cancelSellOrders"
  | "slToBreakeven"
  | "toggleTrailSl"
  | "toggleTrailTp"
  | "slToCursor"
  | "tpToCursor"
  | "centerLadder";

export type HotkeyGroup = "Order size" | "Trading" | "Protection" | "View";

export interface ActionMeta {
  scope: "global" | "dom";
  group: HotkeyGroup;
  label: string;
  description: string;
  dir: "buy" | "sell" | "neutral";
}

export interface Binding {
  /** Zero to two key ids, order-free. */
  keys: string[];
  mouseButton: number | null;
}

export type Bindings = Partial<Record<HotkeyAction, Binding>>;

export const HOTKEYS_KEY = "halvern-terminal-hotkeys";

const preset = (n: number): ActionMeta => ({
  scope: "global",
  group: "Order size",
  label: `Volume preset ${n}`,
  description: `Set the order size to size preset #${n}.`,
  dir: "neutral",
});
const dom = (
  group: HotkeyGroup,
  label: string,
  description: string,
  dir: ActionMeta["dir"] = "neutral",
): ActionMeta => ({ scope: "dom", group, label, description, dir });

/** Every action, in the editor's order (global actions first); the first match wins. */
export const ACTION_META: Readonly<Record<HotkeyAction, ActionMeta>> = Object.freeze({
  preset1: preset(1),
  preset2: preset(2),
  preset3: preset(3),
  preset4: preset(4),
  preset5: preset(5),
  increaseSize: {
    scope: "global",
    group: "Order size",
    label: "Increase order size",
    description: "Step the order size up one lot.",
    dir: "buy",
  },
  decreaseSize: {
    scope: "global",
    group: "Order size",
    label: "Decrease order size",
    description: "Step the order size down one lot.",
    dir: "sell",
  },
  buyLimitBest: dom(
    "Trading",
    "Buy limit at best bid",
    "Rest a LIMIT buy at the current best bid — waits to be filled.",
    "buy",
  ),
  sellLimitBest: dom(
    "Trading",
    "Sell limit at best ask",
    "Rest a LIMIT sell at the current best ask — waits to be filled.",
    "sell",
  ),
  market: dom(
    "Trading",
    "Buy at market",
    "Buy immediately at whatever price is available now.",
    "buy",
  ),
  sellMarket: dom(
    "Trading",
    "Sell at market",
    "Sell immediately at whatever price is available now.",
    "sell",
  ),
  cancelAll: dom(
    "Trading",
    "Cancel all orders",
    "Pull every resting entry order on this symbol. The open position and its stop-loss / take-profits stay.",
  ),
  flatten: dom(
    "Trading",
    "Flatten position",
    "Close the whole position at market — every resting order on this symbol is cancelled too.",
  ),
  flattenAndCancel: dom(
    "Trading",
    "Close position and orders",
    "Cancel every order AND close the position at market — the full exit.",
  ),
  closeHalf: dom(
    "Trading",
    "Close 50% of position",
    "Market-close half the current position size, rounded to the lot step.",
  ),
  reverse: dom(
    "Trading",
    "Reverse position",
    "Flatten, then immediately open the opposite side at the same size.",
  ),
  buyStop: dom(
    "Trading",
    "Buy stop (above mid)",
    "Rest a STOP buy above the current mid — triggers if price breaks up through it.",
    "buy",
  ),
  sellStop: dom(
    "Trading",
    "Sell stop (below mid)",
    "Rest a STOP sell below the current mid — triggers if price breaks down through it.",
    "sell",
  ),
  cancelBuyOrders: dom(
    "Trading",
    "Cancel buy orders",
    "Pull only the resting buy-side orders on this symbol.",
    "buy",
  ),
  cancelSellOrders: dom(
    "Trading",
    "Cancel sell orders",
    "Pull only the resting sell-side orders on this symbol.",
    "sell",
  ),
  slToBreakeven: dom(
    "Protection",
    "Stop to breakeven",
    "Move the stop-loss to the entry price — the trade can no longer lose.",
  ),
  toggleTrailSl: dom(
    "Protection",
    "Stop trailing on / off",
    "The stop follows the price at its current distance and never moves back. Double-click the SL tag does the same.",
  ),
  toggleTrailTp: dom(
    "Protection",
    "Target trailing on / off",
    "The price pushes the take profit away, keeping its current distance. Double-click the TP tag does the same.",
  ),
  slToCursor: dom(
    "Protection",
    "Stop to cursor",
    "Move the stop-loss to whatever price the mouse is over in the ladder right now.",
  ),
  tpToCursor: dom(
    "Protection",
    "Take-profit to cursor",
    "Move the take-profit to whatever price the mouse is over in the ladder right now.",
  ),
  centerLadder: dom(
    "View",
    "Centre the ladder",
    "Re-centre the order book on the current mid price.",
  ),
});

export const ACTIONS = Object.keys(ACTION_META) as readonly HotkeyAction[];

const keysOnly = (...keys: string[]): Binding => ({ keys, mouseButton: null });

export const DEFAULT_BINDINGS: Readonly<Bindings> = Object.freeze({
  preset1: keysOnly("1"),
  preset2: keysOnly("2"),
  preset3: keysOnly("3"),
  preset4: keysOnly("4"),
  preset5: keysOnly("5"),
  buyLimitBest: keysOnly("q"),
  sellLimitBest: keysOnly("w"),
  market: keysOnly("m"),
  // Beside market buy, on a key no other default takes.
  sellMarket: keysOnly("n"),
  cancelAll: keysOnly("escape"),
  flatten: keysOnly("x"),
  closeHalf: keysOnly("c"),
  reverse: keysOnly("r"),
  slToBreakeven: keysOnly("b"),
  toggleTrailSl: keysOnly("t"),
  toggleTrailTp: keysOnly("y"),
});

/** Left and right are click-to-trade's and can never be bound. */
export const RESERVED_MOUSE_BUTTONS: readonly number[] = [0, 2];

const CODE_IDS: Readonly<Record<string, string>> = {
  NumpadAdd: "+",
  NumpadSubtract: "-",
  NumpadMultiply: "*",
  NumpadDivide: "/",
  NumpadDecimal: ".",
  NumpadEnter: "enter",
  NumLock: "numlock",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Space: "space",
  Tab: "tab",
  CapsLock: "capslock",
  Enter: "enter",
  Backspace: "backspace",
  Escape: "escape",
  ArrowUp: "arrowup",
  ArrowDown: "arrowdown",
  ArrowLeft: "arrowleft",
  ArrowRight: "arrowright",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  ShiftLeft: "shift",
  ShiftRight: "shift",
  AltLeft: "alt",
  AltRight: "alt",
  MetaLeft: "meta",
  MetaRight: "meta",
};

/** The key id of a physical key code; the numeric pad's digits are the top row's. */
export function normalizeKeyCode(code: string | null | undefined): string {
  if (typeof code !== "string" || code === "") return "";
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (digit) return digit[1] as string;
  const mapped = CODE_IDS[code];
  if (mapped !== undefined) return mapped;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return (letter[1] as string).toLowerCase();
  return code.toLowerCase();
}

export function mouseButtonLabel(n: number): string {
  if (n === 1) return "mouse-mid";
  if (n === 3) return "mouse-back";
  if (n === 4) return "mouse-fwd";
  return `mouse-${n}`;
}

const MODIFIERS = ["ctrl", "alt", "shift", "meta"] as const;
const ALIASES: Readonly<Record<string, string>> = {
  escape: "esc",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
};

/** The binding as shown and compared: modifiers first, the rest alphabetically, then the
 *  mouse button; "—" when nothing is bound. */
export function bindingKey(binding: Binding | undefined): string {
  if (binding === undefined) return "—";
  const keys = [...new Set(binding.keys.map((k) => k.toLowerCase()))];
  const mods = MODIFIERS.filter((m) => keys.includes(m));
  const rest = keys.filter((k) => !(MODIFIERS as readonly string[]).includes(k)).sort();
  const parts = [...mods, ...rest].map((k) => ALIASES[k] ?? k);
  if (binding.mouseButton !== null) parts.push(mouseButtonLabel(binding.mouseButton));
  return parts.length === 0 ? "—" : parts.join("+");
}

/** The key cap a button shows for its action: the display string in capitals ("M", "CTRL+G"),
 *  or none while the action is unbound. */
export function keyCapText(binding: Binding | undefined): string | undefined {
  const text = bindingKey(binding);
  return text === "—" ? undefined : text.toUpperCase();
}

export interface ModifierState {
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export interface KeyPress extends ModifierState {
  code: string;
  repeat?: boolean;
}

export interface MousePress extends ModifierState {
  button: number;
}

/** The held keys with the modifiers set or removed by the event's own flags, which win. */
function chordOf(held: ReadonlySet<string>, e: ModifierState): Set<string> {
  const set = new Set(held);
  const flags: [string, boolean][] = [
    ["ctrl", e.ctrlKey],
    ["shift", e.shiftKey],
    ["alt", e.altKey],
    ["meta", e.metaKey],
  ];
  for (const [id, on] of flags) {
    if (on) set.add(id);
    else set.delete(id);
  }
  return set;
}

function sameKeys(set: ReadonlySet<string>, keys: readonly string[]): boolean {
  const wanted = new Set(keys.map((k) => k.toLowerCase()));
  return wanted.size === set.size && [...wanted].every((k) => set.has(k));
}

export function matchesEvent(binding: Binding, e: KeyPress, held: ReadonlySet<string>): boolean {
  if (binding.mouseButton !== null || binding.keys.length === 0) return false;
  const pressed = normalizeKeyCode(e.code);
  if (pressed === "") return false;
  const chord = chordOf(held, e);
  chord.add(pressed);
  return sameKeys(chord, binding.keys);
}

export function matchesMouseEvent(
  binding: Binding,
  e: MousePress,
  held: ReadonlySet<string>,
): boolean {
  if (binding.mouseButton === null || binding.mouseButton !== e.button) return false;
  return sameKeys(chordOf(held, e), binding.keys);
}

/** The first action in the table's order whose binding matches; never on an auto-repeat, so
 *  holding a key sends one order, not one per repeat. */
export function resolveAction(
  bindings: Bindings,
  e: KeyPress,
  held: ReadonlySet<string> = getHeldKeys(),
): HotkeyAction | null {
  if (e.repeat === true) return null;
  for (const action of ACTIONS) {
    const b = bindings[action];
    if (b !== undefined && matchesEvent(b, e, held)) return action;
  }
  return null;
}

export function resolveMouseAction(
  bindings: Bindings,
  e: MousePress,
  held: ReadonlySet<string> = getHeldKeys(),
): HotkeyAction | null {
  if (RESERVED_MOUSE_BUTTONS.includes(e.button)) return null;
  for (const action of ACTIONS) {
    const b = bindings[action];
    if (b !== undefined && matchesMouseEvent(b, e, held)) return action;
  }
  return null;
}

/** Pairs of actions bound to the same chord, in the table's order. */
export function findConflicts(bindings: Bindings): [HotkeyAction, HotkeyAction][] {
  const bound = ACTIONS.filter((a) => bindings[a] !== undefined);
  const pairs: [HotkeyAction, HotkeyAction][] = [];
  bound.forEach((a, i) => {
    const key = bindingKey(bindings[a]);
    for (const b of bound.slice(i + 1)) {
      if (bindingKey(bindings[b]) === key) pairs.push([a, b]);
    }
  });
  return pairs;
}

// ---- storage ----

function storedKey(k: string): string {
  if (k === " ") return "space";
  const id = k.toLowerCase();
  return id === "control" ? "ctrl" : id;
}

const OLD_MOUSE: Readonly<Record<string, number>> = { mouse3: 1, mouse4: 3, mouse5: 4 };

/** One stored entry: a binding, "cleared" for an explicit empty entry, or null when unreadable
 *  (its action keeps its default). */
function convertEntry(raw: unknown): Binding | "cleared" | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (Array.isArray(r.keys)) {
    const keys = r.keys
      .filter((k): k is string => typeof k === "string" && k !== "")
      .map(storedKey)
      .slice(0, 2);
    const mouseButton =
      typeof r.mouseButton === "number" &&
      Number.isInteger(r.mouseButton) &&
      !RESERVED_MOUSE_BUTTONS.includes(r.mouseButton) &&
      r.mouseButton >= 0
        ? r.mouseButton
        : null;
    if (keys.length === 0 && mouseButton === null) {
      // Only an entry that says nothing at all is a cleared binding; one whose contents were
      // unreadable is a bad entry.
      return r.keys.length === 0 && (r.mouseButton === null || r.mouseButton === undefined)
        ? "cleared"
        : null;
    }
    return { keys, mouseButton };
  }
  if (typeof r.key === "string" && r.key !== "") {
    const mods = (["ctrl", "shift", "alt"] as const).filter((m) => r[m] === true);
    const button = OLD_MOUSE[r.key.toLowerCase()];
    if (button !== undefined) return { keys: [...mods], mouseButton: button };
    if (/^mouse/i.test(r.key)) return null;
    return { keys: [...mods, storedKey(r.key)], mouseButton: null };
  }
  return null;
}

/** The stored map laid over the defaults; a bad entry keeps its default, a cleared one stays
 *  cleared. */
export function parseBindings(text: string | null): Bindings {
  if (text === null) return { ...DEFAULT_BINDINGS };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ...DEFAULT_BINDINGS };
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return { ...DEFAULT_BINDINGS };
  const out: Bindings = {};
  for (const action of ACTIONS) {
    const entry = Object.prototype.hasOwnProperty.call(raw, action)
      ? convertEntry((raw as Record<string, unknown>)[action])
      : null;
    if (entry === "cleared") continue;
    const b = entry ?? DEFAULT_BINDINGS[action];
    if (b !== undefined) out[action] = b;
  }
  return out;
}

// The live map: the key map of the settings window (often another window) rebinds a key, and the
// ladders answer the new chord without a reload.
const bindingListeners = new Set<() => void>();
let snapshot: { text: string | null; bindings: Bindings } | null = null;

function storedText(): string | null {
  try {
    return localStorage.getItem(HOTKEYS_KEY);
  } catch {
    return null;
  }
}

/** The stored bindings as one object until the stored text changes. */
export function getBindings(): Bindings {
  const text = storedText();
  if (snapshot === null || snapshot.text !== text) {
    snapshot = { text, bindings: parseBindings(text) };
  }
  return snapshot.bindings;
}

export function subscribeBindings(listener: () => void): () => void {
  bindingListeners.add(listener);
  const onStorage = (e: StorageEvent) => {
    if (e.key === HOTKEYS_KEY || e.key === null) listener();
  };
  window.addEventListener("storage", onStorage);
  return () => {
    bindingListeners.delete(listener);
    window.removeEventListener("storage", onStorage);
  };
}

/** Writes the whole map; an unbound action is written as an explicit empty entry, so that a
 *  cleared default never comes back on the next load. */
export function saveBindings(bindings: Bindings): void {
  const out: Record<string, Binding> = {};
  for (const action of ACTIONS) out[action] = bindings[action] ?? { keys: [], mouseButton: null };
  try {
    localStorage.setItem(HOTKEYS_KEY, JSON.stringify(out));
  } catch {
    // The map still holds for this page.
  }
  for (const l of [...bindingListeners]) l();
}

// ---- the held-key tracker ----

// One set for the page. Losing focus or the page being hidden clears it: a key released while
// another window had focus never sends its release here and would otherwise stay held.
const held = new Set<string>();
let tracking = false;

/** Starts the page's tracker once; later calls do nothing. */
export function trackHeldKeys(): void {
  if (tracking || typeof window === "undefined") return;
  tracking = true;
  window.addEventListener(
    "keydown",
    (e) => {
      const id = normalizeKeyCode(e.code);
      if (id !== "") held.add(id);
    },
    true,
  );
  window.addEventListener(
    "keyup",
    (e) => {
      held.delete(normalizeKeyCode(e.code));
    },
    true,
  );
  window.addEventListener("blur", () => held.clear());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") held.clear();
  });
}

export function getHeldKeys(): ReadonlySet<string> {
  return held;
}
