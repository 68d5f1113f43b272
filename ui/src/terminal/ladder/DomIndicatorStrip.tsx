// The book statistics block floating over the top-left of a ladder's book: a row of compact live
// figures, recomputed once a second, with the spoof tracker sampling the book every 100 ms so that
// a large level pulled within 800 ms is still seen.

import { useEffect, useState } from "react";
import { theme } from "@halvern/tokens";
import { tr } from "@halvern/ui";
import { fetchTicker24h } from "../../shared/tickers";
import { formatUsdShort } from "@halvern/chart";
import type { DomField } from "../../prefs/panelSettings";
import { tempoBand } from "./domStats";
import { DomStripEngine, type DomSnapshot } from "./domStrip";
import { fundingCountdown, useFunding } from "../../market/funding";
import type { LadderModel } from "../../market/book/model";
import type { SpoofEvent } from "./spoof";
import type { TradeList } from "../../market/book/tradeList";

export interface DomIndicatorStripProps {
  symbol: string;
  model: LadderModel;
  trades: TradeList;
  fields: Record<DomField, boolean>;
  imbalanceWindowSec: number;
  clusterPx: number;
  icebergK: number;
  icebergPercentile: number;
  spoofMinUsd: number;
  spoofPullMs: number;
  spoofMinLifeMs: number;
  spoofPercentile: number;
  /** The exchange clock minus the local clock, as the feed's venue last measured it, ms. */
  clockSkewMs?: number;
  /** The round trip of the window's last real order, ms, with its signing and REST split when
   *  the core reported one. */
  orderLatency?: { ms: number; split: { signMs: number; restMs: number } | null } | null;
}

const signedUsd = (v: number) => `${v < 0 ? "\u2212" : "+"}${formatUsdShort(Math.abs(v))}`;
const utcClock = (at: number) => new Date(at).toISOString().slice(11, 19);

/** The latency row's tooltip: the last real order's round trip with its split, then the lag. */
function latencyTip(order: DomIndicatorStripProps["orderLatency"] | null): string {
  const lag = tr("Feed lag, corrected for the clock skew");
  if (!order) return `${tr("Last order: none yet")} · ${lag}`;
  const ms = Math.round(order.ms);
  const head =
    order.split === null
      ? tr("Last order: {ms} ms", { ms })
      : tr("Last order: {ms} ms (signing {sign} ms, REST {rest} ms)", {
          ms,
          sign: order.split.signMs.toFixed(1),
          rest: Math.round(order.split.restMs),
        });
  return `${head} · ${lag}`;
}

interface Spoofs {
  events: readonly SpoofEvent[];
  threshold: number;
}

/** The block for one coin's book; its owner keys it by symbol, so a switch starts afresh. */
export function DomIndicatorStrip(p: DomIndicatorStripProps) {
  const { symbol, model, trades } = p;
  const { spoofMinUsd, spoofPullMs, spoofMinLifeMs, spoofPercentile } = p;
  const [engine] = useState(
    () =>
      new DomStripEngine(model, trades, {
        minUsd: spoofMinUsd,
        pullMs: spoofPullMs,
        minLifeMs: spoofMinLifeMs,
        percentile: spoofPercentile,
      }),
  );
  const [figs, setFigs] = useState<DomSnapshot | null>(null);
  const [change24h, setChange24h] = useState<number | null>(null);
  const [spoofs, setSpoofs] = useState<Spoofs>({ events: [], threshold: spoofMinUsd });
  const funding = useFunding(symbol);

  const { icebergK, icebergPercentile, imbalanceWindowSec, clockSkewMs = 0 } = p;
  useEffect(() => {
    const opts = {
      icebergK,
      icebergPercentile,
      windowSec: imbalanceWindowSec,
      skewMs: clockSkewMs,
    };
    const tick = () => setFigs(engine.tick(Date.now(), opts));
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [engine, icebergK, icebergPercentile, imbalanceWindowSec, clockSkewMs]);

  useEffect(() => {
    engine.resetSpoof({
      minUsd: spoofMinUsd,
      pullMs: spoofPullMs,
      minLifeMs: spoofMinLifeMs,
      percentile: spoofPercentile,
    });
    const timer = setInterval(() => {
      if (!engine.sampleSpoof(Date.now())) return;
      const events = engine.spoofEvents();
      const threshold = engine.spoofThreshold();
      setSpoofs((old) =>
        old.events.length === events.length && old.threshold === threshold
          ? old
          : { events: [...events], threshold },
      );
    }, 100);
    return () => clearInterval(timer);
  }, [engine, spoofMinUsd, spoofPullMs, spoofMinLifeMs, spoofPercentile]);

  useEffect(() => {
    let live = true;
    const load = () =>
      fetchTicker24h(symbol).then(
        (t) => {
          if (live && t) setChange24h(t.changePct);
        },
        () => {},
      );
    void load();
    const timer = setInterval(load, 30_000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [symbol]);

  const on = p.fields;
  const order = p.orderLatency ?? null;
  if (!Object.values(on).some(Boolean) || figs === null) return null;
  const now = figs.at;
  const change = figs.shareChange;
  const band = tempoBand(figs.tempo);
  const bandColour = band === "EXTREME" ? theme.bear : band === "HIGH" ? theme.warn : theme.mid;
  const spoofEvents = spoofs.events;
  const spoofBids = spoofEvents.filter((e) => e.side === "bid").length;
  const markGap =
    funding && funding.lastPrice > 0 ? (funding.markPrice / funding.lastPrice - 1) * 100 : null;

  return (
    <div className="ht-domstrip" style={{ left: p.clusterPx + 6 }}>
      {on.bookTotals && (
        <span className="ht-domstrip__row">
          <span
            className="ht-domstrip__pill"
            style={{ background: theme.bear }}
            title={tr("Σ ask depth over the whole book, $")}
          >
            {formatUsdShort(figs.askBookUsd)}
          </span>
          <span
            className="ht-domstrip__pill"
            style={{ background: theme.bull }}
            title={tr("Σ bid depth over the whole book, $")}
          >
            {formatUsdShort(figs.bidBookUsd)}
          </span>
        </span>
      )}
      {on.sessionChange && (
        <span
          className="ht-domstrip__row"
          title={tr("Price change since 00:00 UTC · time elapsed today (UTC)")}
        >
          ◷{" "}
          <span
            style={{
              color: change24h === null ? undefined : change24h >= 0 ? theme.bull : theme.bear,
            }}
          >
            {change24h === null
              ? "—"
              : `${change24h >= 0 ? "+" : "\u2212"}${Math.abs(change24h).toFixed(2)}%`}
          </span>{" "}
          {utcClock(now)}
        </span>
      )}
      {on.latency && (
        <span className="ht-domstrip__row" title={latencyTip(p.orderLatency ?? null)}>
          ↑
          <span style={{ color: (order?.ms ?? 0) > 400 ? theme.warn : undefined }}>
            {order === null ? "—" : Math.round(order.ms)}
          </span>{" "}
          ↓
          <span style={{ color: (figs.feedLagMs ?? 0) > 600 ? theme.warn : undefined }}>
            {figs.feedLagMs === null ? "—" : Math.round(figs.feedLagMs)}
          </span>
          ms
        </span>
      )}
      {on.imbalance && (
        <span className="ht-domstrip__row" title={tr("Σ bids vs Σ asks within ±0.5% of mid")}>
          <span className="ht-domstrip__bar" style={{ background: theme.bear }}>
            <span style={{ width: `${figs.share * 100}%`, background: theme.bull }} />
          </span>
          <span style={{ color: figs.share >= 0.5 ? theme.bull : theme.bear }}>
            {Math.round(figs.share * 100)}%
          </span>
          {change !== null && (
            <span title={tr("Change over the last {s}s", { s: p.imbalanceWindowSec })}>
              {change >= 0 ? "+" : "\u2212"}
              {Math.abs(change).toFixed(1)}pp/{p.imbalanceWindowSec}s
            </span>
          )}
        </span>
      )}
      {on.microprice && (
        <span
          className="ht-domstrip__row"
          title={tr(
            "Weighted-mid lean vs mid: heavy bid size pulls it toward the ask — a lean that keeps building in one direction often front-runs the next print that way",
          )}
        >
          MICRO{" "}
          {figs.micropriceBps === null
            ? "—"
            : `${figs.micropriceBps >= 0 ? "+" : "\u2212"}${Math.abs(figs.micropriceBps).toFixed(1)}bp`}
        </span>
      )}
      {on.ofi && (
        <span
          className="ht-domstrip__row"
          title={tr(
            "Order flow imbalance: signed best-quote size change over 60s — a bid raised/grown or an ask lowered/grown each add to it, so a run in one direction reads as sustained pressure rather than a single large order",
          )}
        >
          OFI {signedUsd(figs.ofi)}
        </span>
      )}
      {on.iceberg && (
        <span
          className="ht-domstrip__row"
          title={tr(
            "Iceberg: executed at a level ≥ {k}× what it shows, at least {floor} executed (p{p} of the band)",
            { k: p.icebergK, floor: formatUsdShort(figs.icebergFloor), p: p.icebergPercentile },
          )}
        >
          ICE{" "}
          <span style={{ color: figs.icebergs > 0 ? theme.warn : undefined }}>{figs.icebergs}</span>
        </span>
      )}
      {on.spoof && (
        <span
          className="ht-domstrip__row"
          title={[
            tr(
              "Spoof: a level ≥ p{p} of the band (at least {floor}, now {live}) standing {life}s, pulled within {pull}ms",
              {
                p: p.spoofPercentile,
                floor: formatUsdShort(p.spoofMinUsd),
                live: formatUsdShort(spoofs.threshold),
                life: p.spoofMinLifeMs / 1000,
                pull: p.spoofPullMs,
              },
            ),
            ...[...spoofEvents]
              .reverse()
              .slice(0, 5)
              .map(
                (e) =>
                  `${e.side} ${formatUsdShort(e.usd)} @ ${e.price} ${Math.round((now - e.t) / 1000)}s`,
              ),
          ].join("\n")}
        >
          SPF{" "}
          <span style={{ color: spoofEvents.length > 0 ? theme.warn : undefined }}>
            {spoofEvents.length}
          </span>
          {spoofEvents.length > 0 && ` ${spoofBids}b/${spoofEvents.length - spoofBids}a`}
        </span>
      )}
      {on.cvd && (
        <span className="ht-domstrip__row" title={tr("Signed notional over the last 60s")}>
          CVD {signedUsd(figs.cvd)}
        </span>
      )}
      {on.tempo && (
        <span className="ht-domstrip__row" title={tr("Order-flow activity band (trades/min)")}>
          TEMPO <span style={{ color: bandColour }}>{band === "HIGH" ? band : tr(band)}</span>
        </span>
      )}
      {on.funding && (
        <span
          className="ht-domstrip__row"
          title={tr("Funding rate · time to next funding (Binance premiumIndex)")}
        >
          FND{" "}
          {funding === null ? (
            "…"
          ) : (
            <span style={{ color: funding.rate >= 0 ? theme.bull : theme.bear }}>
              {(funding.rate * 100).toFixed(4)}% · {fundingCountdown(funding.nextFundingTime, now)}
            </span>
          )}
        </span>
      )}
      {on.markLast && (
        <span className="ht-domstrip__row" title={tr("Mark price and its gap to the index price")}>
          MARK{" "}
          {funding === null || !(funding.markPrice > 0) ? (
            "…"
          ) : (
            <>
              {Number(funding.markPrice.toPrecision(6))}
              {markGap !== null && (
                <span style={{ color: Math.abs(markGap) > 0.05 ? theme.warn : undefined }}>
                  {` (${markGap >= 0 ? "+" : "\u2212"}${Math.abs(markGap).toFixed(3)}%)`}
                </span>
              )}
            </>
          )}
        </span>
      )}
    </div>
  );
}
