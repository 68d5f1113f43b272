// The one way to open the settings window from anywhere in the main window: a panel, a card or a
// menu asks for a section, and the shell shows the window at it.

import type { SectionId } from "../prefs/settingsRegistry";

export interface SettingsRequest {
  /** Null: the window's own default section. */
  section: SectionId | null;
  nonce: number;
}

let request: SettingsRequest | null = null;
let nonce = 0;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

/** Opens the settings window at `section` (its default section when none is given). */
export function openSettings(section?: SectionId): void {
  nonce += 1;
  request = { section: section ?? null, nonce };
  notify();
}

export function closeSettingsRequest(): void {
  request = null;
  notify();
}

export function getSettingsRequest(): SettingsRequest | null {
  return request;
}

export function subscribeSettingsRequest(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
