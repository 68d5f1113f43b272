// The mini ladder's own feed: a fresh book of one coin on one venue, fed by the core's events.
// Each tile subscribes for itself, so the core counts the tiles and runs one native feed for all
// of them; it listens before subscribing, since a feed that is already live answers the
// subscription with one catch-up snapshot that would otherwise be lost.

import { invoke, listen } from "../../shared/ipc";
import { feedEventMatchesKey } from "../../prefs/marketPref";
import { bookMsg } from "../../market/book/bookFeed";
import { LadderModel } from "../../market/book/model";

export type LastSide = "buy" | "sell" | null;

export class MiniFeed {
  readonly model = new LadderModel();
  lastSide: LastSide = null;
  private offs: (() => void)[] = [];
  private subscribed = false;
  /** Bumped by every start and stop, so that a late answer of an abandoned subscription is
   *  taken back rather than counted. */
  private generation = 0;

  constructor(
    readonly symbol: string,
    readonly venue: string,
    private readonly binSize: number | null = null,
  ) {}

  start(): void {
    const { symbol, venue } = this;
    const generation = ++this.generation;
    this.offs = [
      listen<unknown>("bookSnapshot", (p) => {
        const msg = bookMsg(p, symbol, venue);
        if (msg) this.model.applySnapshot(msg);
      }),
      listen<unknown>("bookDelta", (p) => {
        const msg = bookMsg(p, symbol, venue);
        if (msg) this.model.applyDelta(msg);
      }),
      listen<unknown>("tapeTrade", (p) => {
        if (!Array.isArray(p)) return;
        for (const raw of p as unknown[]) {
          if (typeof raw !== "object" || raw === null) continue;
          const t = raw as Record<string, unknown>;
          if (!feedEventMatchesKey(t, symbol, venue)) continue;
          if (typeof t.price !== "number" || !(t.price > 0)) continue;
          this.model.lastTradePrice = t.price;
          this.lastSide = t.isBuyerMaker === true ? "sell" : "buy";
        }
      }),
    ];
    const args: Record<string, unknown> = { symbol, venue };
    if (this.binSize !== null && this.binSize > 0) args.clusterBinSize = this.binSize;
    invoke("subscribe_symbol", args).then(
      () => {
        if (generation === this.generation) this.subscribed = true;
        else invoke("unsubscribe_symbol", { symbol, venue }).catch(() => {});
      },
      (e: unknown) => console.error("[miniLadder] subscribe_symbol:", symbol, e),
    );
  }

  stop(): void {
    this.generation++;
    for (const off of this.offs) off();
    this.offs = [];
    if (this.subscribed) {
      this.subscribed = false;
      invoke("unsubscribe_symbol", { symbol: this.symbol, venue: this.venue }).catch(() => {});
    }
  }
}
