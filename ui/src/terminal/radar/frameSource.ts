// Test support: merged radar frames handed straight to the panels that read them, for tests of
// what a panel makes of the walls (the stream client itself is tested on a real socket).

import { act } from "react";
import { vi } from "vitest";
import { loadVenueMap } from "../../shared/venues";
import type { GlobalUpdateFrame, WallRecord } from "./walls";

/** The venues listing each coin (`listings`) and the coins Binance lists on spot, as the pages
 *  read them at start. */
export async function listCoins(
  listings: Record<string, string[]>,
  spot: readonly string[],
): Promise<void> {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => ({ ok: true, json: async () => ({ venues: {}, listings }) })),
  );
  try {
    await loadVenueMap();
  } finally {
    vi.unstubAllGlobals();
  }
  localStorage.setItem("ht.binanceSpotUsdt.v1", JSON.stringify({ at: Date.now(), list: spot }));
}

export function testWall(over: Partial<WallRecord> = {}): WallRecord {
  return {
    symbol: "BTCUSDT",
    side: "bid",
    price: 100,
    quantity: 5000,
    value_usd: 500_000,
    distance_pct: -1,
    zscore: 4,
    lifetime_sec: 120,
    venue: "binance",
    ...over,
  };
}

export class FrameSource {
  private listeners = new Set<(frame: GlobalUpdateFrame) => void>();
  /** Connections opened so far, closed ones included. */
  opened = 0;

  readonly connect = (onFrame: (frame: GlobalUpdateFrame) => void): (() => void) => {
    this.listeners.add(onFrame);
    this.opened++;
    return () => {
      this.listeners.delete(onFrame);
    };
  };

  /** Connections open right now. */
  get open(): number {
    return this.listeners.size;
  }

  send(walls: readonly WallRecord[], ts = 0): void {
    const frame: GlobalUpdateFrame = {
      type: "global_update",
      ts,
      count: walls.length,
      data: [...walls],
    };
    act(() => {
      for (const listener of [...this.listeners]) listener(frame);
    });
  }
}
