// A press that closes an open menu or modal dialog does only that. Each popup closes itself on a
// press outside it, from its own listener in the window's capture phase; the same press then went
// on to whatever lay under the pointer, so a click meant to close the title bar's menu placed an
// order on the ladder below it. The gate decides at the window, before any popup has closed, and
// stops the press's events at the document: the popups' own listeners still hear it, the page under
// it does not.

/** What counts as open: a menu, or a dialog that makes the rest of the page inert. */
const POPUPS = '[role="menu"], [aria-modal="true"]';
/** Where a press still goes through: the open popups themselves, and the buttons that open them
 *  (a menu's own button closes it, the next one in a menu bar opens its menu). So does a press on
 *  an element that holds an open popup, such as a dialog's scrim, which closes it. */
const OWNERS = `${POPUPS}, [aria-haspopup]`;

/** The events of one press, down to the click that ends it. */
export const PRESS_EVENTS = [
  "pointerdown",
  "mousedown",
  "pointerup",
  "mouseup",
  "click",
  "auxclick",
  "dblclick",
  "contextmenu",
] as const;

/** Whether a press on `target` only closes what is open. */
export function pressClosesPopup(target: EventTarget | null, doc: Document = document): boolean {
  if (doc.querySelector(POPUPS) === null) return false;
  if (!(target instanceof Element)) return true;
  return target.closest(OWNERS) === null && target.querySelector(POPUPS) === null;
}

let watching = false;

/** Starts the page's press gate (once per page), before any popup listens. */
export function watchPresses(win: Window = window): void {
  if (watching) return;
  watching = true;
  const doc = win.document;
  let swallowing = false;
  win.addEventListener("pointerdown", (e) => (swallowing = pressClosesPopup(e.target, doc)), true);
  const swallow = (e: Event) => {
    if (!swallowing) return;
    // A press ends with its click (auxclick for the other buttons); a press whose release lands
    // outside the page is ended by the next press.
    if (e.type === "click" || e.type === "auxclick") swallowing = false;
    // Nor does the web view's own menu open.
    if (e.type === "contextmenu") e.preventDefault();
    e.stopPropagation();
  };
  for (const type of PRESS_EVENTS) doc.addEventListener(type, swallow, true);
}
