// The action under the pointer in the hotkey editor, which the keyboard preview lights.

import type { HotkeyAction } from "../prefs/hotkeys";

let hovered: HotkeyAction | null = null;
const listeners = new Set<() => void>();

export function getHotkeyHover(): HotkeyAction | null {
  return hovered;
}

export function setHotkeyHover(action: HotkeyAction | null): void {
  if (action === hovered) return;
  hovered = action;
  for (const l of [...listeners]) l();
}

export function subscribeHotkeyHover(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
