// The cheat sheet shown while "?" is held: the bound trading hotkeys, then the fixed navigation
// keys. Its scrim lets every pointer event through, so holding "?" never blocks the workspace.
// While it covers the window it counts as a dialog: no trading key acts behind a sheet that
// hides the ladder.

import { useEffect, useState } from "react";
import { tr } from "@halvern/ui";

/** One bound action: its binding as printed, and its label (the action id when it has none). */
export interface HotkeyEntry {
  keys: string;
  label: string;
}

/** The fixed navigation keys; their labels are English keys of the translation table. */
export const NAVIGATION: readonly HotkeyEntry[] = [
  { keys: "Ctrl K", label: "command palette" },
  { keys: "Ctrl 1-4", label: "workspace" },
  { keys: "Ctrl Tab", label: "next symbol" },
  { keys: "Space", label: "centre ladder" },
  { keys: "Ctrl ↕", label: "tick grouping" },
  { keys: "F6", label: "compile" },
  { keys: "F5", label: "run instance" },
];

/** The bound actions in upper case, then the navigation keys, split into two columns. */
export function hotkeyColumns(bound: readonly HotkeyEntry[]): [HotkeyEntry[], HotkeyEntry[]] {
  const all = [
    ...bound.map((b) => ({ keys: b.keys.toUpperCase(), label: b.label })),
    ...NAVIGATION.map((n) => ({
      keys: n.keys === "Space" ? tr("Space") : n.keys,
      label: tr(n.label),
    })),
  ];
  const half = Math.ceil(all.length / 2);
  return [all.slice(0, half), all.slice(half)];
}

function typingTarget(t: EventTarget | null): boolean {
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement;
}

export function HotkeyMap({ bound }: { bound: readonly HotkeyEntry[] }) {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.key === "?" && !typingTarget(e.target)) setHeld(true);
    };
    // The key is released as "/" when Shift goes up first, and its release is never seen when
    // the window loses the focus meanwhile: either way the sheet must not stay over the window.
    const up = (e: KeyboardEvent) => {
      if (e.key === "?" || e.key === "/") setHeld(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") setHeld(false);
    };
    const hide = () => setHeld(false);
    window.addEventListener("keydown", down);
    window.addEventListener("keydown", escape);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", hide);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keydown", escape);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", hide);
    };
  }, []);
  if (!held) return null;
  return (
    <div className="ht-scrim ht-hotkeys-scrim">
      <div
        className="ht-modal ht-hotkeys"
        role="dialog"
        aria-modal="true"
        aria-label={tr("Hotkeys")}
      >
        {hotkeyColumns(bound).map((col, i) => (
          <div key={i} className="ht-hotkeys__col">
            {col.map((e) => (
              <div key={`${e.keys}|${e.label}`} className="ht-hotkeys__row">
                <span className="ht-hotkeys__cap">{e.keys}</span>
                <span className="ht-hotkeys__what">{e.label}</span>
              </div>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
