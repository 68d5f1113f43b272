// The previews of the sections, registered with the settings window when its sections load.

import { registerSectionPreview } from "../window/previews";
import type { PreviewArea, SectionId } from "../../prefs/settingsRegistry";
import { HotkeysMock, MiniTerminal, SystemMock } from "./SettingsPreview";

const MINI_AREAS: readonly PreviewArea[] = [
  "theme",
  "font",
  "layout",
  "alerts",
  "topbar",
  "chart",
  "toolbar",
  "orders",
  "ladder",
  "tape",
];
const MINI_SECTIONS: readonly SectionId[] = [
  "appearance",
  "topbar",
  "markers",
  "chart",
  "orderbook",
  "trading",
  "alerts",
];

export function registerPreviews(): void {
  for (const section of MINI_SECTIONS) {
    registerSectionPreview(section, {
      areas: MINI_AREAS,
      render: (show) => <MiniTerminal section={section} show={show} />,
    });
  }
  registerSectionPreview("hotkeys", { areas: ["hotkeys"], render: () => <HotkeysMock /> });
  registerSectionPreview("system", { areas: ["layout"], render: () => <SystemMock /> });
}
