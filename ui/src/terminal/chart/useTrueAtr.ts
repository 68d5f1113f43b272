// The true ATR of a symbol for the chart's HUD and order ticket: fetched at once and every minute
// (the chart package's cache shares the request and keeps a result for that minute), null until
// an answer for this symbol arrives and whenever the fetch failed.

import { useEffect, useState } from "react";
import { fetchTrueAtr, type TrueAtrResult } from "@halvern/chart";

const REFRESH_MS = 60_000;

export type TrueAtrFetch = (symbol: string) => Promise<TrueAtrResult | null>;

export function useTrueAtr(
  symbol: string,
  on = true,
  fetch: TrueAtrFetch = fetchTrueAtr,
): TrueAtrResult | null {
  const [answer, setAnswer] = useState<{ symbol: string; value: TrueAtrResult | null } | null>(
    null,
  );
  useEffect(() => {
    if (!on) return;
    let live = true;
    const ask = () =>
      void fetch(symbol).then((value) => {
        if (live) setAnswer({ symbol, value });
      });
    ask();
    const timer = setInterval(ask, REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [symbol, on, fetch]);
  return on && answer?.symbol === symbol ? answer.value : null;
}
