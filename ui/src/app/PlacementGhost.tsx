import { theme, withAlpha } from "@halvern/tokens";
import { useLayoutEffect } from "react";

/** The drag-to-place preview frame: a transparent window showing only where a panel will land. */
export function PlacementGhost() {
  useLayoutEffect(() => {
    document.body.style.background = "transparent";
    document.documentElement.style.background = "transparent";
  }, []);
  return (
    <div
      style={{
        position: "fixed",
        inset: 4,
        boxSizing: "border-box",
        background: withAlpha(theme.s1, 0.55),
        border: "2px solid var(--acc)",
        borderRadius: 6,
      }}
    />
  );
}
