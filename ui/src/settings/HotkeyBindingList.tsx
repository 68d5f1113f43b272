// The inline hotkey editor: one row per action (global actions first) with its binding button,
// chord capture and clear button, and the clash line when two actions share a chord. The settings
// window stores what it hands back; the hovered row lights its keys in the keyboard preview.

import { useState, type KeyboardEvent, type MouseEvent } from "react";
import { tr } from "@halvern/ui";
import {
  ACTION_META,
  ACTIONS,
  bindingKey,
  findConflicts,
  normalizeKeyCode,
  RESERVED_MOUSE_BUTTONS,
  type Binding,
  type Bindings,
  type HotkeyAction,
} from "../prefs/hotkeys";
import { setHotkeyHover } from "./hotkeyHover";

const GLYPH = { buy: "▲", sell: "▼", neutral: "●" } as const;
const MAX_KEYS = 2;

/** The action each action clashes with, the first in the table's order. */
export function clashesOf(bindings: Bindings): Partial<Record<HotkeyAction, HotkeyAction>> {
  const out: Partial<Record<HotkeyAction, HotkeyAction>> = {};
  for (const [a, b] of findConflicts(bindings)) {
    out[a] ??= b;
    out[b] ??= a;
  }
  return out;
}

interface Capture {
  action: HotkeyAction;
  keys: string[];
}

export function HotkeyBindingList({
  bindings,
  onChange,
}: {
  bindings: Bindings;
  onChange: (next: Bindings) => void;
}) {
  const [capture, setCapture] = useState<Capture | null>(null);
  const clashes = clashesOf(bindings);

  const commit = (action: HotkeyAction, binding: Binding) => {
    setCapture(null);
    onChange({ ...bindings, [action]: binding });
  };
  const clear = (action: HotkeyAction) => {
    const next = { ...bindings };
    delete next[action];
    onChange(next);
  };

  // Keys are taken on the list itself, so that the focused button does not consume them.
  const onKeyDown = (e: KeyboardEvent) => {
    if (capture === null) return;
    e.preventDefault();
    e.stopPropagation();
    const id = normalizeKeyCode(e.code);
    if (id === "") return;
    // Escape cancels, except for the action whose default it is.
    if (id === "escape" && capture.action !== "cancelAll") {
      setCapture(null);
      return;
    }
    if (capture.keys.includes(id) || capture.keys.length >= MAX_KEYS) return;
    setCapture({ ...capture, keys: [...capture.keys, id] });
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (capture === null) return;
    const id = normalizeKeyCode(e.code);
    if (!capture.keys.includes(id)) return;
    e.preventDefault();
    commit(capture.action, { keys: capture.keys, mouseButton: null });
  };
  const onMouseDown = (e: MouseEvent) => {
    if (capture === null || RESERVED_MOUSE_BUTTONS.includes(e.button)) return;
    e.preventDefault();
    commit(capture.action, { keys: capture.keys.slice(0, 1), mouseButton: e.button });
  };

  const row = (action: HotkeyAction) => {
    const meta = ACTION_META[action];
    const binding = bindings[action];
    const capturing = capture?.action === action;
    const clash = clashes[action];
    const shown = capturing
      ? capture.keys.length === 0
        ? tr("press keys / click…")
        : `${capture.keys.join("+")}+…`
      : binding === undefined
        ? "—"
        : binding.mouseButton !== null
          ? `🖱 ${bindingKey(binding)}`
          : bindingKey(binding);
    const title =
      binding === undefined
        ? tr("Not bound")
        : binding.mouseButton !== null
          ? tr("Mouse binding")
          : tr("Keyboard binding");
    return (
      <div
        key={action}
        className="ht-hotkey-row"
        data-action={action}
        onMouseEnter={() => setHotkeyHover(action)}
        onMouseLeave={() => setHotkeyHover(null)}
      >
        <span className={`ht-hotkey-row__glyph ht-hotkey-row__glyph--${meta.dir}`}>
          {GLYPH[meta.dir]}
        </span>
        <span className="ht-hotkey-row__label" title={tr(meta.description)}>
          <span className={clash !== undefined ? "ht-hotkey-row__name--clash" : undefined}>
            {tr(meta.label)}
          </span>
          {meta.scope === "dom" && <span className="ht-hotkey-row__scope">{tr("Order book")}</span>}
          {clash !== undefined && (
            <span className="ht-hotkey-row__clash">
              {tr("Same combo as “{c}” — rebind one", { c: tr(ACTION_META[clash].label) })}
            </span>
          )}
        </span>
        <button
          type="button"
          className={`ht-hotkey-row__bind${capturing ? " ht-hotkey-row__bind--capturing" : ""}`}
          title={title}
          onClick={() => setCapture(capturing ? null : { action, keys: [] })}
        >
          {shown}
        </button>
        {binding !== undefined && (
          <button
            type="button"
            className="ht-hotkey-row__clear"
            title={tr("Clear this binding")}
            onClick={() => clear(action)}
          >
            ×
          </button>
        )}
      </div>
    );
  };

  return (
    <div
      className="ht-hotkey-list"
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
      onMouseDown={onMouseDown}
      onContextMenu={(e) => {
        if (capture !== null) e.preventDefault();
      }}
    >
      {ACTIONS.map(row)}
    </div>
  );
}
