// The hidden picker of both settings-file imports (the System section's row and the profiles
// menu): it reads the chosen file and imports it, and is cleared after each choice so that the
// same file can be chosen again.

import { forwardRef } from "react";
import { tr } from "@halvern/ui";
import { importSettingsFile, type ImportOutcome } from "./settingsFile";

export const SettingsFileInput = forwardRef<
  HTMLInputElement,
  { testId: string; onImport: (outcome: ImportOutcome) => void }
>(function SettingsFileInput({ testId, onImport }, ref) {
  return (
    <input
      ref={ref}
      type="file"
      accept="application/json,.json"
      hidden
      data-testid={testId}
      onChange={(e) => {
        const file = e.target.files?.[0];
        e.target.value = "";
        if (!file) return;
        void file.text().then((text) => onImport(importSettingsFile(text)));
      }}
    />
  );
});

/** The keys an import refused, as the tail of its message. */
export function skippedNote(refused: readonly string[]): string {
  return refused.length > 0 ? ` · ${tr("skipped")}: ${refused.join(", ")}` : "";
}
