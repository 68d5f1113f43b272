import { tr } from "@halvern/ui";
import {
  ALL_VENUES,
  VENUE_COLOR,
  VENUE_LABEL,
  toggleVenue,
  useActiveVenues,
  venueInDevelopment,
  type Venue,
} from "./venues";

function chipTip(venue: Venue, on: boolean, onlyOne: boolean): string {
  const state = !on
    ? tr("hidden")
    : onlyOne
      ? tr("the last exchange on; turn another one on first")
      : tr("scanning");
  let tip = `${VENUE_LABEL[venue]} — ${state}`;
  if (venueInDevelopment(venue))
    tip += ` — ${tr("in development: no live book/ladder feed right now")}`;
  return tip;
}

/** The four venue chips that edit the active-venue set. */
export function VenuePicker({ compact = false }: { compact?: boolean }) {
  const active = useActiveVenues();
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: compact ? 3 : 6 }}>
      {ALL_VENUES.map((venue) => {
        const on = active.has(venue);
        const onlyOne = on && active.size === 1;
        const dev = venueInDevelopment(venue);
        return (
          <button
            key={venue}
            type="button"
            aria-pressed={on}
            data-tip={chipTip(venue, on, onlyOne)}
            onClick={() => toggleVenue(venue)}
            style={{
              display: "inline-flex",
              alignItems: "center",
              gap: 5,
              padding: compact ? "2px 7px" : "3px 9px",
              border: `1px solid ${on ? VENUE_COLOR[venue] : "var(--line2)"}`,
              borderRadius: "var(--r-ctrl)",
              background: on ? "var(--s3)" : "transparent",
              color: on ? "var(--hi)" : "var(--low)",
              fontSize: compact ? 10 : 11,
              fontWeight: 500,
              opacity: dev ? 0.6 : 1,
              cursor: onlyOne ? "default" : "pointer",
            }}
          >
            <span
              style={{
                width: 6,
                height: 6,
                borderRadius: "50%",
                background: on ? VENUE_COLOR[venue] : "var(--line3)",
              }}
            />
            {VENUE_LABEL[venue]}
            {dev && ` ${tr("(dev)")}`}
          </button>
        );
      })}
    </div>
  );
}
