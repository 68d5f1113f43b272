// What a dock window shows around its dock: the menu bar on top, the settings window as an
// overlay of this window, and in a window opened from a template the button that empties every
// slot again.

import { Suspense, useState } from "react";
import { tr } from "@halvern/ui";
import { MenuBar } from "./MenuBar";
import { applyLayout } from "../terminal/layout/menuModel";
import { DialogLoading, SettingsOverlay } from "./lazyScreens";
import { isSectionId, type SectionId } from "../prefs/settingsRegistry";
import { invoke } from "../shared/ipc";
import {
  buildTemplateTree,
  isScenarioId,
  scenarioMeta,
  type ScenarioId,
} from "../terminal/layout/scenarios";

export interface DockWindowChromeProps {
  /** The template the window was opened from, if any. */
  template: string | null;
  applyLocalLayout: (id: ScenarioId) => void;
}

// Signing out in a dock window signs the program out; this window then has nothing to show.
function signOutHere(): void {
  void invoke("logout")
    .catch((e: unknown) => console.error("[dock] logout:", e))
    .then(() => invoke("window:close"))
    .catch((e: unknown) => console.error("[dock] close:", e));
}

export function DockWindowChrome({ template, applyLocalLayout }: DockWindowChromeProps) {
  const [settings, setSettings] = useState<{ section: SectionId | null; nonce: number } | null>(
    null,
  );
  const openSettings = (at?: string) =>
    setSettings((s) => ({ section: isSectionId(at) ? at : null, nonce: (s?.nonce ?? 0) + 1 }));
  const clearable = template !== null && isScenarioId(template) && scenarioMeta(template).slots > 1;
  return (
    <>
      <MenuBar openSettings={openSettings} applyScenario={applyLocalLayout} />
      {clearable && (
        <button
          type="button"
          className="ht-btn ht-btn--ghost ht-btn--sm ht-clearcoins"
          title={tr("Reset every slot to an empty coin picker")}
          // Built afresh on each press: every slot gets new ids.
          onClick={() => {
            const tree = buildTemplateTree(template as ScenarioId);
            if (tree) applyLayout(tree);
          }}
        >
          {`⟲ ${tr("clear coins")}`}
        </button>
      )}
      {settings && (
        <Suspense fallback={<DialogLoading />}>
          <SettingsOverlay
            compact
            section={settings.section}
            requestId={settings.nonce}
            onClose={() => setSettings(null)}
            onLogout={signOutHere}
          />
        </Suspense>
      )}
    </>
  );
}
