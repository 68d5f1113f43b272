// The "history" section: the trade journal over this window's service client, synced with the
// Binance key wherever it is (on the service, else on this machine), with the order store's open
// positions live at the top.

import { useCallback, useMemo, useSyncExternalStore } from "react";
import { TradeJournal, type Api, type PositionRisk, type Trade } from "@halvern/journal";
import { tr } from "@halvern/ui";
import { SectionHeader } from "../../shared/SectionHeader";
import { focusSymbol, jumpToTrade, openSection } from "../../services/shellRequests";
import { BINANCE_FUTURES_REST } from "../../shared/origins";
import { serviceRequest } from "../../shared/serviceRequest";
import { useVenueKeys } from "../session/useVenueKeys";
import { allPositions, startOrderStore, subscribeOrderStore } from "../stores/orderStore";
import type { TrackedPosition } from "../stores/openOrdersModel";
import { syncBinanceHistory } from "./historySync";

export const SERVER_SYNC_HINT =
  "Pull new Binance trades into your journal with the key stored on our server";
export const LOCAL_SYNC_HINT =
  "Pull new Binance trades into your journal with the key on this PC — the site shows the same journal";
export const NO_KEY_LABEL = "Connect a Binance key (Account → Exchange API) to sync your history";

/** An order-store position in the exchange's position-risk shape. */
export function toPositionRisk(p: TrackedPosition): PositionRisk {
  return {
    symbol: p.symbol,
    positionAmt: String(p.size),
    entryPrice: String(p.entry),
    markPrice: String(p.entry + p.unrealizedPnl / p.size),
    leverage: "1",
    unrealizedProfit: String(p.unrealizedPnl),
  };
}

/** "JUMP → CHART": a closed trade opens the chart over its span with its entry and exit marked;
 *  an open position, whose opening time the journal does not hold, brings its symbol up. */
export function jumpToJournalTrade(symbol: string, t: Trade): void {
  if (t.status !== "closed" || t.openTime === null) {
    focusSymbol(symbol);
    return;
  }
  jumpToTrade({
    symbol,
    side: t.side,
    entry: t.entry,
    exit: t.exit,
    openTime: t.openTime,
    closeTime: t.closeTime,
  });
}

const api: Api = (path, init) =>
  serviceRequest(path, {
    method: init?.method ?? "GET",
    ...(init?.body !== undefined ? { body: JSON.stringify(init.body) } : {}),
  });

function subscribePositions(listener: () => void): () => void {
  startOrderStore();
  return subscribeOrderStore(listener);
}

export function TradeHistoryScreen() {
  const keys = useVenueKeys();
  // The store hands out a new list on every read; the snapshot is keyed on its content.
  const positionsText = useSyncExternalStore(subscribePositions, () =>
    JSON.stringify(allPositions().filter((p) => p.size !== 0)),
  );
  const openPositions = useMemo(
    () => (JSON.parse(positionsText) as TrackedPosition[]).map(toPositionRisk),
    [positionsText],
  );
  const onServer = keys.server.binance === true;
  const onMachine = keys.have.binance === true;
  const onSync = useCallback(
    async (setMessage: (m: string) => void) => {
      if (onServer) {
        setMessage("Syncing Binance on the server…");
        await serviceRequest("/trades/sync-binance", { method: "POST" });
        return;
      }
      await syncBinanceHistory(setMessage);
    },
    [onServer],
  );
  return (
    <div className="ht-sectionpage">
      <SectionHeader title={tr("History")} onBack={() => openSection("terminal")} />
      <div className="ht-sectionpage__body">
        <TradeJournal
          api={api}
          onSync={onServer || onMachine ? onSync : null}
          syncHint={onServer ? SERVER_SYNC_HINT : LOCAL_SYNC_HINT}
          syncLabel={NO_KEY_LABEL}
          openPositions={openPositions}
          onJump={jumpToJournalTrade}
          fapiBase={BINANCE_FUTURES_REST}
        />
      </div>
    </div>
  );
}
