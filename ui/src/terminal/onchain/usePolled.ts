// One polled service route of the on-chain views: asked at once and on every tick while the view
// lives, the path's last good answer kept through failures, and an answer for a path no longer shown
// dropped (a coin switched while its request was out must not paint the old coin's figures).

import { useEffect, useState } from "react";
import { systemClock, type Clock } from "../../shared/clock";
import { serviceRequest, type ServiceRequest } from "../../shared/serviceRequest";

export interface PollOptions {
  everyMs: number;
  /** Skip a tick while the last success is younger than this. */
  freshMs?: number;
  request?: ServiceRequest;
  clock?: Clock;
}

export interface Polled<T> {
  data: T | null;
  /** The path's first answer is still out (the loading veil). */
  loading: boolean;
  /** The last request failed; `data` is the last good answer. */
  failed: boolean;
}

export function usePolled<T>(
  path: string | null,
  read: (answer: unknown) => T,
  { everyMs, freshMs = 0, request = serviceRequest, clock = systemClock }: PollOptions,
): Polled<T> {
  // The answers belong to the path they were asked for: another coin's figures never stand in for
  // this one's, not even while its first answer is out.
  const [got, setGot] = useState<{ path: string; data: T | null; failed: boolean } | null>(null);
  useEffect(() => {
    if (path === null) return;
    let alive = true;
    let inFlight = false;
    let lastOk: number | null = null;
    const ask = () => {
      if (inFlight) return;
      if (freshMs > 0 && lastOk !== null && clock.now() - lastOk < freshMs) return;
      inFlight = true;
      request(path).then(
        (answer) => {
          inFlight = false;
          if (!alive) return;
          lastOk = clock.now();
          setGot({ path, data: read(answer), failed: false });
        },
        () => {
          inFlight = false;
          if (!alive) return;
          setGot((g) => ({ path, data: g?.path === path ? g.data : null, failed: true }));
        },
      );
    };
    ask();
    const timer = clock.setInterval(ask, everyMs);
    return () => {
      alive = false;
      clock.clearInterval(timer);
    };
    // `read` is a module function of each caller; the path alone decides a new series of polls.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, everyMs, freshMs, request, clock]);
  if (path === null || got?.path !== path)
    return { data: null, loading: path !== null, failed: false };
  return { data: got.data, loading: false, failed: got.failed };
}
