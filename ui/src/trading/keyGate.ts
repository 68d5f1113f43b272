// What stands between a key and the trading hotkeys. While a menu, a dialog, a drag, the dock's
// placing mode or a coin on the cursor is open, a key belongs to it: Escape closes that one thing
// and stops there, and no trading key acts behind it. Whether something was open is decided when
// the key goes down, in the window's capture phase, before any handler has closed it: an Escape
// that closed a menu must not find the menu gone and cancel every order.

export type KeyLayer = "dialog" | "menu" | "drag" | "placing" | "coinOnCursor";

export type OpenLayers = Readonly<Record<KeyLayer, boolean>>;

/** In the order Escape closes them: the one on top first. */
const PRECEDENCE: readonly KeyLayer[] = ["dialog", "menu", "drag", "placing", "coinOnCursor"];

/** The open thing a key press belongs to, or "hotkeys" when nothing is open. */
export function keyOwner(open: OpenLayers): KeyLayer | "hotkeys" {
  return PRECEDENCE.find((layer) => open[layer]) ?? "hotkeys";
}

const registered = new Map<symbol, { layer: KeyLayer; isOpen: () => boolean }>();

/** Names a non-DOM layer (a ladder drag, placing mode, a coin on the cursor) for the gate;
 *  returns the removal. */
export function registerKeyLayer(layer: KeyLayer, isOpen: () => boolean): () => void {
  const id = Symbol(layer);
  registered.set(id, { layer, isOpen });
  return () => registered.delete(id);
}

/** What is open now: menus and dialogs from the page, the rest from the registered layers. */
export function openLayers(doc: Document = document): OpenLayers {
  const open: Record<KeyLayer, boolean> = {
    dialog: doc.querySelector('[aria-modal="true"], [role="dialog"]') !== null,
    menu: doc.querySelector('[role="menu"]') !== null,
    drag: false,
    placing: false,
    coinOnCursor: false,
  };
  for (const { layer, isOpen } of registered.values()) if (isOpen()) open[layer] = true;
  return open;
}

// Key presses that went down while something was open; the hotkeys leave them alone.
const taken = new WeakSet<Event>();
let watching = false;

/** Starts the window's capture-phase watch (once per page). */
export function watchKeyLayers(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  window.addEventListener(
    "keydown",
    (e) => {
      if (keyOwner(openLayers()) !== "hotkeys") taken.add(e);
    },
    true,
  );
}

/** Whether this key press belongs to something that was open when it went down. */
export function keyTakenByLayer(e: Event): boolean {
  return taken.has(e);
}

/** The trading surface holds the focus: the dock's panels, or nothing focused at all. A key
 *  typed while the menu bar, the title row or a side window's control has focus never cancels
 *  orders. */
export function tradingSurfaceFocused(doc: Document = document): boolean {
  const el = doc.activeElement;
  return el === null || el === doc.body || el.closest(".ht-dock") !== null;
}
