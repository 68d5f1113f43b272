// Every tradable symbol with its specs, ten (or seven in a short window) a page: pin favourites
// and set a per-symbol commission override.

import { useEffect, useState, useSyncExternalStore } from "react";
import { Button, Dropdown, Input, Tabs, tr } from "@halvern/ui";
import { getSymbolFilters, searchSymbols } from "../../shared/symbols";
import { useTradableUniverse } from "../../shared/useUniverse";
import {
  getInstrumentPrefs,
  setInstrumentCommission,
  subscribeInstrumentPrefs,
  toggleInstrumentFavourite,
} from "../../prefs/instrumentPrefs";
import { catalogueRowsPerPage, pageRangeText, specText } from "./catalogue";

type Tab = "all" | "fav";

function CommissionField({ symbol, bps }: { symbol: string; bps: number | undefined }) {
  return (
    <Input
      key={`${symbol}:${bps ?? ""}`}
      mono
      style={{ width: 46 }}
      placeholder="—"
      aria-label={tr("Comm. bps")}
      defaultValue={bps === undefined ? "" : String(bps)}
      onBlur={(e) => {
        const text = e.target.value.trim();
        const n = Number(text.replace(",", "."));
        if (text === "") setInstrumentCommission(symbol, null);
        else if (Number.isFinite(n)) setInstrumentCommission(symbol, n);
      }}
    />
  );
}

export function InstrumentCatalogue() {
  const universe = useTradableUniverse();
  const prefs = useSyncExternalStore(subscribeInstrumentPrefs, getInstrumentPrefs);
  const [tab, setTab] = useState<Tab>("all");
  const [venue, setVenue] = useState("all");
  const [query, setQuery] = useState("");
  const [page, setPage] = useState(0);
  const [perPage, setPerPage] = useState(() => catalogueRowsPerPage(window.innerHeight));

  useEffect(() => {
    const onResize = () => setPerPage(catalogueRowsPerPage(window.innerHeight));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const venues = [...new Set(universe.map((s) => s.venue))].sort();
  const pinned = new Set(prefs.favourites);
  const list = searchSymbols(universe, query).filter(
    (s) => (venue === "all" || s.venue === venue) && (tab === "all" || pinned.has(s.symbol)),
  );
  const pages = Math.max(1, Math.ceil(list.length / perPage));
  const at = Math.min(page, pages - 1);
  const rows = list.slice(at * perPage, (at + 1) * perPage);
  const choose =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      set(v);
      setPage(0);
    };

  return (
    <div className="ht-pane ht-catalogue">
      <div className="ht-pane__ctl">
        <Tabs
          value={tab}
          onChange={choose(setTab)}
          tabs={[
            { value: "all", label: tr("All") },
            { value: "fav", label: `${tr("Favourites")} (${prefs.favourites.length})` },
          ]}
        />
        <Dropdown
          value={venue}
          label={tr("Exchange")}
          onChange={choose(setVenue)}
          options={[
            { value: "all", label: tr("All exchanges") },
            ...venues.map((v) => ({ value: v, label: v })),
          ]}
        />
        <Input
          placeholder={tr("Search symbol…")}
          aria-label={tr("Search symbol…")}
          value={query}
          onChange={(e) => choose(setQuery)(e.target.value)}
        />
      </div>
      {rows.length === 0 ? (
        <div className="ht-pane__note">
          {universe.length > 0 ? tr("No match.") : tr("Loading the instrument universe…")}
        </div>
      ) : (
        <table className="ht-catalogue__table">
          <thead>
            <tr>
              {["Symbol", "Venue", "Tick", "Lot step", "Min qty", "Min $", "Comm. bps", ""].map(
                (h) => (
                  <th key={h}>{h === "" ? "" : tr(h)}</th>
                ),
              )}
            </tr>
          </thead>
          <tbody>
            {rows.map((s) => {
              const f = getSymbolFilters(s.symbol);
              const on = pinned.has(s.symbol);
              return (
                <tr key={`${s.venue}:${s.symbol}`} data-symbol={s.symbol}>
                  <td>{s.symbol}</td>
                  <td>{s.venue}</td>
                  <td>{specText(f?.tickSize)}</td>
                  <td>{specText(f?.stepSize)}</td>
                  <td>{specText(f?.minQty)}</td>
                  <td>{f && f.minNotionalUsd > 0 ? String(f.minNotionalUsd) : "—"}</td>
                  <td>
                    <CommissionField symbol={s.symbol} bps={prefs.commissionBps[s.symbol]} />
                  </td>
                  <td>
                    <Button
                      size="sm"
                      variant="ghost"
                      aria-label={on ? tr("Unpin") : tr("Pin")}
                      onClick={() => toggleInstrumentFavourite(s.symbol)}
                    >
                      {on ? "★" : "☆"}
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {list.length > 0 && (
        <div className="ht-pane__ctl">
          <span className="ht-pane__help">{pageRangeText(at, perPage, list.length)}</span>
          <Button size="sm" variant="ghost" disabled={at === 0} onClick={() => setPage(at - 1)}>
            ‹
          </Button>
          <Button
            size="sm"
            variant="ghost"
            disabled={at >= pages - 1}
            onClick={() => setPage(at + 1)}
          >
            ›
          </Button>
        </div>
      )}
    </div>
  );
}
