// The settings window as an overlay of the window it opens in: the main window's shell and a dock
// window's menu both show it this way.

import { tr } from "@halvern/ui";
import { SETTINGS_CLOSE_EVENT, SettingsWindow } from "./SettingsWindow";
import type { SectionId } from "../../prefs/settingsRegistry";

/** The settings window over the current screen; a press on the scrim closes it as Escape does,
 *  asking first when something changed. A dock window's box is smaller (`compact`). */
export function SettingsOverlay({
  section,
  requestId,
  onClose,
  onLogout,
  compact = false,
}: {
  section: SectionId | null;
  requestId: number;
  onClose: () => void;
  onLogout: () => void;
  compact?: boolean;
}) {
  return (
    <div
      className="ht-settings-scrim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) window.dispatchEvent(new Event(SETTINGS_CLOSE_EVENT));
      }}
    >
      <div
        className={compact ? "ht-settings-box ht-settings-box--compact" : "ht-settings-box"}
        role="dialog"
        aria-modal="true"
        aria-label={tr("Settings")}
        data-section={section ?? "default"}
      >
        <SettingsWindow
          initialSection={section ?? undefined}
          requestId={requestId}
          onClose={onClose}
          onLogout={onLogout}
        />
      </div>
    </div>
  );
}
