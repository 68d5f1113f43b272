// One coin's chart on each of the four exchanges side by side. Every tile first asks its exchange
// for two bars: a venue that does not list the coin answers with nothing or an error, and the tile
// says so instead of drawing an empty chart that looks like a dead feed.

import { useEffect, useState } from "react";
import { Modal, Segmented, tr } from "@halvern/ui";
import { fetchKlines } from "../../market/candles/klines";
import { ALL_VENUES, VENUE_COLOR, VENUE_LABEL, type Venue } from "../../shared/venues";
import { MiniChart } from "./MiniChart";
import "./grid.css";

const COMPARE_INTERVALS = ["5m", "15m", "1h", "4h"] as const;
type CompareInterval = (typeof COMPARE_INTERVALS)[number];

export type Listing = "probing" | "listed" | "unlisted";

/** Whether a venue lists the coin: any bar at all says yes; nothing or a failure says no. */
export async function probeListing(load: () => Promise<readonly unknown[]>): Promise<Listing> {
  try {
    return (await load()).length > 0 ? "listed" : "unlisted";
  } catch {
    return "unlisted";
  }
}

function VenueTile({
  symbol,
  interval,
  venue,
}: {
  symbol: string;
  interval: string;
  venue: Venue;
}) {
  const [probe, setProbe] = useState<{ key: string; listing: Listing } | null>(null);
  const key = `${symbol}|${interval}`;
  useEffect(() => {
    let alive = true;
    void probeListing(() => fetchKlines(symbol, interval, 2, venue)).then((listing) => {
      if (alive) setProbe({ key, listing });
    });
    return () => {
      alive = false;
    };
  }, [symbol, interval, venue, key]);
  const listing = probe?.key === key ? probe.listing : "probing";
  return (
    <div className="ht-vcmp__tile" data-venue={venue} data-listing={listing}>
      <div className="ht-vcmp__name" style={{ color: VENUE_COLOR[venue] }}>
        {VENUE_LABEL[venue]}
      </div>
      {listing === "unlisted" ? (
        <div className="ht-vcmp__none">
          {tr("Not listed on")} {VENUE_LABEL[venue]}
        </div>
      ) : (
        <MiniChart symbol={symbol} interval={interval} venue={venue} bare height={180} />
      )}
    </div>
  );
}

export interface VenueCompareModalProps {
  symbol: string;
  onClose: () => void;
}

export function VenueCompareModal({ symbol, onClose }: VenueCompareModalProps) {
  const [interval, setInterval] = useState<CompareInterval>("15m");
  return (
    <Modal title={tr("{s} across all exchanges", { s: symbol })} width={820} onClose={onClose}>
      <div className="ht-vcmp">
        <Segmented
          label={tr("Interval")}
          value={interval}
          options={COMPARE_INTERVALS.map((v) => ({ value: v, label: v }))}
          onChange={setInterval}
        />
        <div className="ht-vcmp__tiles">
          {ALL_VENUES.map((v) => (
            <VenueTile key={v} symbol={symbol} interval={interval} venue={v} />
          ))}
        </div>
      </div>
    </Modal>
  );
}
