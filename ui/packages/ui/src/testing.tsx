// Rendering for the pages' unit tests: a real React root in the test document, driven inside act
// so that effects and state updates have settled when a test looks.

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  rerender: (node: ReactNode) => void;
  unmount: () => void;
}

const mounted = new Set<Root>();

export function render(node: ReactNode): Rendered {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  mounted.add(root);
  act(() => root.render(node));
  return {
    container,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      mounted.delete(root);
      container.remove();
    },
  };
}

/** Unmounts everything rendered so far and empties the body. */
export function cleanup(): void {
  for (const root of mounted) act(() => root.unmount());
  mounted.clear();
  document.body.innerHTML = "";
}

export function fire(el: EventTarget | null | undefined, event: Event): void {
  if (!el) throw new Error("no element to fire at");
  act(() => {
    el.dispatchEvent(event);
  });
}

export function click(el: Element | null | undefined): void {
  fire(el, new MouseEvent("click", { bubbles: true }));
}

export function key(el: Element | null | undefined, k: string, init: KeyboardEventInit = {}): void {
  fire(el, new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
}

/** Types into a React-controlled input: the native value setter, then an input event. */
export function typeInto(input: Element | null | undefined, text: string): void {
  if (!(input instanceof HTMLInputElement)) throw new Error("not an input");
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  act(() => {
    setter?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
