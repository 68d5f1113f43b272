// The theme picker: one button per theme, its swatch five stripes of the theme's own colours
// (void and s2 at double width, then accent, bull and bear) framed in its line2 colour.

import { THEMES } from "@halvern/tokens";
import { tr } from "../i18n/tr";

export interface ThemeGridProps {
  active: string;
  onPick: (id: string) => void;
}

export function ThemeGrid({ active, onPick }: ThemeGridProps) {
  return (
    <div className="ht-themegrid">
      {THEMES.map((t) => (
        <button
          key={t.id}
          type="button"
          className="ht-themegrid__item"
          aria-pressed={t.id === active}
          data-tip={tr(t.hint)}
          onClick={() => onPick(t.id)}
        >
          <span
            className="ht-themegrid__sw"
            aria-hidden="true"
            style={{
              display: "grid",
              gridTemplateColumns: "2fr 2fr 1fr 1fr 1fr",
              border: `1px solid ${t.c.line2}`,
            }}
          >
            <span style={{ background: t.c.void }} />
            <span style={{ background: t.c.s2 }} />
            <span style={{ background: t.c.acc }} />
            <span style={{ background: t.c.bull }} />
            <span style={{ background: t.c.bear }} />
          </span>
          <span className="ht-themegrid__name">{tr(t.label)}</span>
        </button>
      ))}
    </div>
  );
}
