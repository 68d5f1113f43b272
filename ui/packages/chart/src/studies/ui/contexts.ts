// What the chart panel provides to the study components under it.

import { createContext, useContext } from "react";
import type { ContextToggle } from "../toggleDefs";

export interface LegacyToggles {
  get: (key: string) => boolean;
  toggle: (key: string) => void;
}

export const LegacyTogglesContext = createContext<LegacyToggles | null>(null);

export function useLegacyToggles(): LegacyToggles {
  const v = useContext(LegacyTogglesContext);
  if (v === null) throw new Error("useLegacyToggles() must be used within ChartPanel");
  return v;
}

/** The four host-owned overlays as a context value; any other key reads false and does nothing. */
export function legacyToggles(
  state: Readonly<Record<ContextToggle, boolean>>,
  toggles: Partial<Record<ContextToggle, () => void>>,
): LegacyToggles {
  return {
    get: (key) => (state as Record<string, boolean>)[key] === true,
    toggle: (key) => (toggles as Record<string, (() => void) | undefined>)[key]?.(),
  };
}

/** A request from the catalogue or quick bar to open a study type's settings; `n` grows with each
 *  request so the same type can be asked for twice. */
export interface SettingsRequest {
  type: string;
  n: number;
}

export const SettingsRequestContext = createContext<SettingsRequest | null>(null);
