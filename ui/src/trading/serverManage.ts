// The Position Manager hand-over: a live Binance position handed to the service's manager
// (break-even at X R, a stop stepped one R behind every Y R after it, a take-profit ladder placed
// once), which runs it whether the terminal is open or not. While a position is handed over, or
// before the service has answered for it, the terminal's own automatic stop stays out of the way:
// one position, one executor.

import { useCallback, useEffect, useRef, useState } from "react";
import { serviceRequest } from "../shared/serviceRequest";
import type { GuardPosition } from "./serverTrail";

export const POLL_MS = 10_000;

export interface LadderRung {
  r: number;
  w: number;
}

export interface ManagedState {
  symbol: string;
  beAtR: number;
  trailStepR: number;
  ladder: LadderRung[] | null;
  beDone: boolean;
  trailedToR: number;
}

export interface ManageDefaults {
  beAtR: number;
  trailStepR: number;
  ladder: LadderRung[];
}

export interface ManageRequest {
  beAtR: number;
  trailStepR: number;
  ladder: LadderRung[] | null;
}

/** What the dialog offers when the service gave no defaults. */
export const FALLBACK_DEFAULTS: ManageDefaults = {
  beAtR: 1,
  trailStepR: 1,
  ladder: [
    { r: 1.5, w: 0.4 },
    { r: 3, w: 0.3 },
    { r: 5, w: 0.3 },
  ],
};

export interface ServerManageOptions {
  symbol: string;
  enabled: boolean;
  position: GuardPosition | null;
  tick: number;
  step: number;
}

export interface ServerManage {
  available: boolean;
  known: boolean;
  managed: ManagedState | null;
  defaults: ManageDefaults | null;
  manage: (request: ManageRequest) => Promise<void>;
  release: () => Promise<void>;
}

/** True while the position is handed over, and while the service has not answered for it yet:
 *  a stop the service trailed must not be pulled back to the entry at start-up. */
export function terminalStaysOut(
  s: Pick<ServerManage, "available" | "known" | "managed">,
): boolean {
  return s.managed !== null || (s.available && !s.known);
}

export function manageSummary(m: ManagedState): string {
  const parts: string[] = [];
  if (m.beAtR > 0) parts.push(`BE at ${m.beAtR}R${m.beDone ? " (done)" : ""}`);
  if (m.trailStepR > 0) {
    parts.push(`trail every ${m.trailStepR}R${m.trailedToR > 0 ? ` (at ${m.trailedToR}R)` : ""}`);
  }
  if (m.ladder !== null && m.ladder.length > 0) parts.push(`${m.ladder.length} takes`);
  return parts.join(", ");
}

interface ManageReply {
  managed?: ManagedState[];
  defaults?: ManageDefaults | null;
}

export function useServerManage({
  symbol,
  enabled,
  position,
  tick,
  step,
}: ServerManageOptions): ServerManage {
  const hasPosition = position !== null && position.size !== 0;
  const key = hasPosition ? `${symbol}|${Math.sign(position.size)}|${position.entry}` : null;
  // What the service said, with the identity it was read for: an answer for another position
  // counts for nothing.
  const [seen, setSeen] = useState<{
    key: string | null;
    managed: ManagedState | null;
    answered: boolean;
  }>({ key: null, managed: null, answered: false });
  const [defaults, setDefaults] = useState<ManageDefaults | null>(null);
  // The identity a read is for, so that a late answer cannot mark a later position as answered.
  const currentKey = useRef(key);
  useEffect(() => {
    currentKey.current = key;
  });

  const read = useCallback(
    async (forKey: string, markAnswered: boolean) => {
      const reply = (await serviceRequest(
        `/position-guard/manage?symbol=${encodeURIComponent(symbol)}`,
      )) as ManageReply | null;
      if (currentKey.current !== forKey) return;
      setSeen((prev) => ({
        key: forKey,
        managed: reply?.managed?.[0] ?? null,
        answered: markAnswered || (prev.key === forKey && prev.answered),
      }));
      setDefaults(reply?.defaults ?? null);
    },
    [symbol],
  );

  useEffect(() => {
    if (!enabled || key === null) return;
    const poll = () => void read(key, true).catch(() => undefined);
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => clearInterval(timer);
  }, [enabled, key, read]);

  const manage = useCallback(
    async (request: ManageRequest) => {
      await serviceRequest("/position-guard/manage", {
        method: "PUT",
        body: JSON.stringify({ symbol, ...request, tick, step }),
      });
      if (key !== null) await read(key, false);
    },
    [symbol, tick, step, key, read],
  );

  const release = useCallback(async () => {
    await serviceRequest(`/position-guard/manage/${encodeURIComponent(symbol)}`, {
      method: "DELETE",
    });
    setSeen((prev) => ({ ...prev, managed: null }));
  }, [symbol]);

  const available = enabled && hasPosition;
  const current = available && seen.key === key;
  return {
    available,
    known: current && seen.answered,
    managed: current ? seen.managed : null,
    defaults,
    manage,
    release,
  };
}
