// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { watchPresses } from "./pressGate";

/** The events of one press of `button` on `target`, as the browser sends them. */
function press(target: Element, button = 0): { defaultPrevented: boolean } {
  const init = { bubbles: true, cancelable: true, button };
  const types =
    button === 0
      ? ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]
      : ["pointerdown", "mousedown", "contextmenu", "pointerup", "mouseup", "auxclick"];
  let defaultPrevented = false;
  for (const type of types) {
    const e = type.startsWith("pointer") ? new Event(type, init) : new MouseEvent(type, init);
    target.dispatchEvent(e);
    if (type === "contextmenu") defaultPrevented = e.defaultPrevented;
  }
  return { defaultPrevented };
}

let heard: string[] = [];
let closes = 0;

beforeAll(() => {
  watchPresses();
  // A popup's own dismissal, as the menus register it once open: a press outside closes it at
  // once, before the press reaches the page.
  window.addEventListener(
    "pointerdown",
    (e) => {
      const popup = document.querySelector('[role="menu"], [aria-modal="true"]');
      const scrim = popup?.parentElement?.classList.contains("scrim") ? popup.parentElement : null;
      if (popup && !(e.target instanceof Node && popup.contains(e.target))) {
        closes += 1;
        (scrim ?? popup).remove();
      }
    },
    true,
  );
});

beforeEach(() => {
  document.body.innerHTML = `
    <button id="opener" aria-haspopup="menu">Windows</button>
    <canvas id="ladder"></canvas>`;
  heard = [];
  closes = 0;
  const ladder = document.getElementById("ladder") as HTMLElement;
  for (const type of ["pointerdown", "mousedown", "mouseup", "click", "contextmenu", "auxclick"]) {
    ladder.addEventListener(type, () => heard.push(type));
  }
});

const openMenu = () => {
  document.body.insertAdjacentHTML(
    "beforeend",
    '<div role="menu"><button id="item">Add</button></div>',
  );
};
const openModal = () => {
  document.body.insertAdjacentHTML(
    "beforeend",
    '<div class="scrim" id="scrim"><div role="dialog" aria-modal="true"><button id="ok">OK</button></div></div>',
  );
};
const byId = (id: string) => document.getElementById(id) as HTMLElement;

describe("a press while a menu or modal dialog is open", () => {
  it.each([
    ["a menu", openMenu],
    ["a modal dialog", openModal],
  ])("on the ladder with %s open only closes it; the next press reaches the ladder", (_, open) => {
    open();
    press(byId("ladder"));
    expect(closes).toBe(1);
    expect(heard).toEqual([]);
    press(byId("ladder"));
    expect(heard).toEqual(["pointerdown", "mousedown", "mouseup", "click"]);
  });

  it("of the right button on the ladder opens neither the ladder's menu nor the web view's", () => {
    openMenu();
    expect(press(byId("ladder"), 2).defaultPrevented).toBe(true);
    expect(heard).toEqual([]);
    // The press after it is the ladder's again.
    press(byId("ladder"));
    expect(heard).toEqual(["pointerdown", "mousedown", "mouseup", "click"]);
  });

  it.each([
    ["an item of the menu", openMenu, "item"],
    ["a menu's own button", openMenu, "opener"],
    ["the dialog's button", openModal, "ok"],
    ["the dialog's scrim", openModal, "scrim"],
  ])("on %s goes through", (_, open, id) => {
    open();
    const target = byId(id);
    const got: string[] = [];
    target.addEventListener("click", () => got.push("click"));
    press(target);
    expect(got).toEqual(["click"]);
  });

  it("with nothing open reaches the ladder", () => {
    press(byId("ladder"));
    expect(heard).toEqual(["pointerdown", "mousedown", "mouseup", "click"]);
  });
});
