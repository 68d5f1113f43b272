// Where a coin's chart and book come from: the exchange menu of the ladder and chart headers,
// followed by the coin's futures-or-spot switch. Both are viewing choices kept per coin; the
// coin's base listing, which fixes the price scale of its saved levels, never changes.

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { IconActivity, IconBolt, IconLayers, parseSymbolScale, tr } from "@halvern/ui";
import {
  effectiveFeedVenue,
  marketFor,
  setMarket,
  spotTradingAllowed,
  spotUnavailableReason,
  subscribeMarket,
} from "../prefs/marketPref";
import { setFeedVenue, subscribeFeedVenue } from "../prefs/symbolVenuePref";
import { useDismiss } from "../shared/useDismiss";
import {
  VENUE_COLOR,
  VENUE_LABEL,
  venueInDevelopment,
  venueOfSymbol,
  venuesOfSymbol,
  type Venue,
} from "../shared/venues";

const MENU_MIN_W = 170;
const EDGE = 8;

/** "×1k" for a contract of 1000 coins, "×1M" from a million; none for a plain coin. */
export function scaleText(symbol: string): string | null {
  const m = parseSymbolScale(symbol).mult;
  if (!(m > 1)) return null;
  if (m >= 1_000_000) return `×${m / 1_000_000}M`;
  if (m >= 1000) return `×${m / 1000}k`;
  return `×${m}`;
}

/** The venues a coin's data may come from: its listings less the venues without a live feed,
 *  the base listing always kept. */
export function menuVenues(symbol: string): Venue[] {
  const base = venueOfSymbol(symbol);
  return venuesOfSymbol(symbol).filter((v) => v === base || !venueInDevelopment(v));
}

function subscribeVenueOrMarket(listener: () => void): () => void {
  const a = subscribeFeedVenue(listener);
  const b = subscribeMarket(listener);
  return () => {
    a();
    b();
  };
}

export function VenueMenu({ symbol }: { symbol: string }) {
  const current = useSyncExternalStore(subscribeFeedVenue, () => effectiveFeedVenue(symbol));
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const scale = scaleText(symbol);
  const label = `${VENUE_LABEL[current]} — ${tr("Load chart and book from")}`;

  useLayoutEffect(() => {
    if (!open) return;
    const b = button.current?.getBoundingClientRect();
    if (!b) return;
    const w = menu.current?.offsetWidth || MENU_MIN_W;
    const left = Math.min(Math.max(EDGE, b.right - w), window.innerWidth - w - EDGE);
    setPos({ left, top: b.bottom + 4 });
  }, [open]);

  useDismiss(open, [menu, button], () => setOpen(false));

  const base = venueOfSymbol(symbol);
  const entries = menuVenues(symbol);
  return (
    <span className="ht-venuemenu">
      <button
        ref={button}
        type="button"
        className="ht-venuemenu__btn"
        aria-label={label}
        aria-expanded={open}
        data-tip={`${label}…`}
        onClick={() => setOpen((o) => !o)}
      >
        <IconLayers size={14} />
        <span className="ht-venuemenu__dot" style={{ background: VENUE_COLOR[current] }} />
        {scale !== null && <span className="ht-venuemenu__scale">{scale}</span>}▾
      </button>
      <MarketToggle symbol={symbol} />
      {open &&
        createPortal(
          <div
            ref={menu}
            className="ht-venuemenu__menu"
            role="menu"
            style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
          >
            <div className="ht-venuemenu__title">{tr("Load chart and book from")}</div>
            {entries.map((v) => (
              <button
                key={v}
                type="button"
                role="menuitemradio"
                aria-checked={v === current}
                className="ht-venuemenu__item"
                onClick={() => {
                  setFeedVenue(symbol, v);
                  setOpen(false);
                }}
              >
                <span className="ht-venuemenu__dot" style={{ background: VENUE_COLOR[v] }} />
                {VENUE_LABEL[v]}
                {v === base && <span className="ht-venuemenu__base">{tr("base")}</span>}
              </button>
            ))}
            {entries.length < 2 && (
              <div className="ht-venuemenu__note">
                {tr("This coin is listed on one exchange only")}
              </div>
            )}
          </div>,
          document.body,
        )}
    </span>
  );
}

/** The tooltip of the switch, from the coin's market, the reason spot is out, and whether the
 *  saved key may trade spot (null until asked). */
export function marketTip(
  market: "futures" | "spot",
  reason: string | null,
  keyMayTradeSpot: boolean | null,
): string {
  if (market === "futures" && reason !== null) return tr("Spot unavailable: {r}", { r: reason });
  if (market === "spot" && keyMayTradeSpot === false) {
    return `${tr(
      "Binance SPOT — view only: this API key is not allowed to trade spot (enable ",
    )}"Spot & Margin Trading"${tr(" on Binance). Click for futures.")}`;
  }
  if (market === "spot")
    return tr("Binance SPOT — chart, book and orders on spot. Click for futures.");
  return tr("Binance FUTURES — click to switch this coin to spot");
}

export function MarketToggle({ symbol }: { symbol: string }) {
  const market = useSyncExternalStore(subscribeVenueOrMarket, () => marketFor(symbol));
  const reason = useSyncExternalStore(subscribeVenueOrMarket, () => spotUnavailableReason(symbol));
  const [allowed, setAllowed] = useState<boolean | null>(null);
  // The key's spot permission is asked only while the coin is on spot.
  useEffect(() => {
    if (market !== "spot") return;
    let live = true;
    void spotTradingAllowed().then((a) => {
      if (live) setAllowed(a);
    });
    return () => {
      live = false;
    };
  }, [market]);
  const spot = market === "spot";
  const disabled = !spot && reason !== null;
  const tip = marketTip(market, reason, spot ? allowed : null);
  return (
    <button
      type="button"
      className="ht-markettoggle"
      aria-label={tip}
      aria-pressed={spot}
      data-tip={tip}
      data-market={market}
      disabled={disabled}
      onClick={() => setMarket(symbol, spot ? "futures" : "spot")}
    >
      {spot ? <IconActivity size={14} /> : <IconBolt size={14} />}
      {spot && allowed === false && <span className="ht-markettoggle__view">{tr("view")}</span>}
    </button>
  );
}
