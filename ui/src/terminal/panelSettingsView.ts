// The view a panel's own gear opens: the settings window's rows of one section, over the panel.
// It belongs to the settings window, a floor above the panels, so the panels take it from this
// context and the window's root provides it (in a chunk of its own).

import { createContext, type ReactNode } from "react";
import type { SectionId } from "../prefs/settingsRegistry";

export interface PanelSettingsViewProps {
  section: SectionId;
  onClose: () => void;
}

/** Shows a section's settings over the panel until `onClose`. */
export const PanelSettingsViewContext = createContext<
  ((props: PanelSettingsViewProps) => ReactNode) | null
>(null);
