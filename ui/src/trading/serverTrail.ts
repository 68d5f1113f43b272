// The server trail: while this terminal trails a live Binance position, the service holds the
// same trail under a lease the terminal renews; once the terminal closes and the lease runs out,
// the service carries on. On the next start with the same position the terminal takes the trail
// back. Every request failure is ignored: an unreachable service simply cannot take over.

import { useEffect, useRef } from "react";
import { serviceRequest } from "../shared/serviceRequest";
import { trailKeyOf as positionTrailKey, type GapTrail } from "./autoStop";

export const LEASE_MS = 15_000;
export const RENEW_MS = 5_000;

/** A trail as the service keeps it. */
export interface ServiceTrailRecord {
  side: "BUY" | "SELL" | string;
  entry: number;
  slGap: number | null;
  tpGaps: (number | null)[];
}

export interface GuardPosition {
  size: number;
  entry: number;
}

/** The identity of the position a service record was made for, as the local trail writes it. */
export function trailKeyOf(record: ServiceTrailRecord): string {
  return positionTrailKey({ size: record.side === "BUY" ? 1 : -1, entry: record.entry });
}

export interface ServerTrailOptions {
  symbol: string;
  /** Real mode on Binance USD-M with the account key on the service. */
  enabled: boolean;
  trail: GapTrail | null;
  setTrail: (trail: GapTrail) => void;
  position: GuardPosition | null;
  tick: number;
  step: number;
}

const ignore = () => undefined;

export function useServerTrail({
  symbol,
  enabled,
  trail,
  setTrail,
  position,
  tick,
  step,
}: ServerTrailOptions): void {
  // The latest inputs, for the renewals and the take-back's reply.
  const latest = useRef({ trail, position, tick, step, setTrail });
  useEffect(() => {
    latest.current = { trail, position, tick, step, setTrail };
  });
  // The symbol this terminal itself pushed a trail for: only that one is ever deleted, so a
  // terminal starting with no trail never deletes the one the service kept going.
  const pushed = useRef<string | null>(null);
  const hasPosition = position !== null && position.size !== 0;
  const positionKey = hasPosition ? positionTrailKey(position) : null;

  useEffect(() => {
    if (!enabled) return;
    if (trail === null || !hasPosition) {
      if (pushed.current === symbol) {
        pushed.current = null;
        serviceRequest(`/position-guard/trail/${encodeURIComponent(symbol)}`, {
          method: "DELETE",
        }).catch(ignore);
      }
      return;
    }
    pushed.current = symbol;
    const put = () => {
      const { trail: t, position: p, tick: tk, step: st } = latest.current;
      if (t === null || p === null || p.size === 0) return;
      serviceRequest("/position-guard/trail", {
        method: "PUT",
        body: JSON.stringify({
          symbol,
          side: p.size > 0 ? "BUY" : "SELL",
          entry: p.entry,
          slGap: t.sl,
          tpGaps: t.tps,
          tick: tk,
          step: st,
          leaseMs: LEASE_MS,
        }),
      }).catch(ignore);
    };
    put();
    const timer = setInterval(put, RENEW_MS);
    return () => clearInterval(timer);
    // The position itself is read through `latest`: a new price of the same position does not
    // restart the lease.
  }, [enabled, symbol, trail, hasPosition]);

  const trailMissing = trail === null;
  useEffect(() => {
    if (!enabled || positionKey === null || !trailMissing) return;
    let current = true;
    serviceRequest(`/position-guard/trail?symbol=${encodeURIComponent(symbol)}`)
      .then((reply) => {
        const record = (reply as { trail?: ServiceTrailRecord | null } | null)?.trail ?? null;
        if (!current || record === null || latest.current.trail !== null) return;
        if (trailKeyOf(record) !== positionKey) return;
        latest.current.setTrail({ sl: record.slGap, tps: record.tpGaps, key: positionKey });
      })
      .catch(ignore);
    return () => {
      current = false;
    };
    // Only a new position (or symbol, or switch) asks again; the trail appearing only cancels.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, symbol, positionKey]);
}
