// A one-time card in the main window with four things a new trader cannot see on the screen.
// Dismissed for good by either button; when the key cannot be read the card does not show.

import { useState } from "react";
import { Button, tr } from "@halvern/ui";

export const FIRST_RUN_TIPS_KEY = "ht.firstRunTips.seen.v1";

const TIPS: readonly (readonly [string, string])[] = [
  [
    "Placing an order",
    "Click a ladder row for a limit order at that price. Drag SL/TP on the chart to move them.",
  ],
  [
    "Panel settings",
    "Right-click the ladder (or the gear) for the settings hub with a live preview.",
  ],
  ["Hotkeys", "Press ? for the full map (flatten, reverse, close half, stop to breakeven)."],
  [
    "Paper mode",
    "The REAL/PAPER switch in the title bar - practise on the live feed with no risk.",
  ],
];

function seen(): boolean {
  try {
    return localStorage.getItem(FIRST_RUN_TIPS_KEY) === "1";
  } catch {
    return true;
  }
}

export function FirstRunTips() {
  const [open, setOpen] = useState(() => !seen());
  if (!open) return null;
  const dismiss = () => {
    try {
      localStorage.setItem(FIRST_RUN_TIPS_KEY, "1");
    } catch {
      // Closed for this page only.
    }
    setOpen(false);
  };
  return (
    <aside className="ht-tips" aria-label={tr("Quick start")}>
      <div className="ht-tips__hd">
        <span className="ht-tips__title">{tr("Quick start")}</span>
        <Button variant="ghost" size="sm" onClick={dismiss}>
          {tr("hide")}
        </Button>
      </div>
      {TIPS.map(([heading, text]) => (
        <div key={heading} className="ht-tips__tip">
          <div className="ht-tips__head">{tr(heading)}</div>
          <div className="ht-tips__text">{tr(text)}</div>
        </div>
      ))}
      <Button variant="primary" onClick={dismiss} style={{ width: "100%" }}>
        {tr("Got it")}
      </Button>
    </aside>
  );
}
