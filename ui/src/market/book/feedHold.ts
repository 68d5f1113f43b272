// One hold on a core feed subscription. The core counts the subscriptions of each feed and stops
// the feed at the last unsubscribe, so a hold gives back exactly what it took: a subscribe the
// core refused took nothing, and answering it with an unsubscribe would end a subscription that
// another panel or window holds. A hold released before the core answered gives the
// subscription back once it is granted.

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface FeedHold {
  release(): void;
}

/** Subscribes `symbol` at `venue` (with the footprint's bin width when given); `onAnswer` hears
 *  the core's refusal text (null when granted) unless the hold was released first. */
export function holdFeed(
  invoke: Invoke,
  symbol: string,
  venue: string,
  onAnswer: (error: string | null) => void,
  clusterBinSize: number | null = null,
): FeedHold {
  let state: "asking" | "held" | "refused" = "asking";
  let released = false;
  const giveBack = () => void invoke("unsubscribe_symbol", { symbol, venue }).catch(() => {});
  const args: Record<string, unknown> = { symbol, venue };
  if (clusterBinSize !== null) args.clusterBinSize = clusterBinSize;
  invoke("subscribe_symbol", args).then(
    () => {
      state = "held";
      if (released) giveBack();
      else onAnswer(null);
    },
    (e: unknown) => {
      state = "refused";
      if (!released) onAnswer(String(e));
    },
  );
  return {
    release() {
      if (released) return;
      released = true;
      if (state === "held") giveBack();
    },
  };
}
