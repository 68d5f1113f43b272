// The drawing store of one window's charts, given to every chart under it. The window's charts
// share one store (a storage event reaches only the other windows) and one alert monitor, which
// checks each coin in one window of the terminal at a time; an isolated provider (the situation
// editor) holds a store and a monitor of its own.

import {
  createContext,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { relayAlert } from "../../../services/telegram";
import { AlertMonitor, pageLocks, type AlertMonitorEnv } from "./alertMonitor";
import { DrawingStore, type Drawing, type DrawingMap } from "./drawingStore";

interface Shared {
  store: DrawingStore;
  monitor: AlertMonitor;
}

const StoreContext = createContext<Shared | null>(null);

let windowShared: Shared | null = null;

const withMonitor = (
  store: DrawingStore,
  locks: ReturnType<typeof pageLocks>,
  relay?: AlertMonitorEnv["relay"],
): Shared => ({
  store,
  monitor: new AlertMonitor({ consume: store.consumeDrawing, locks, relay }),
});

/** The window's shared store and monitor, made on first use; its firings also go to the
 *  account's Telegram chat. */
function sharedStore(): Shared {
  windowShared ??= withMonitor(new DrawingStore(false), pageLocks(), (symbol, price, message) => {
    void relayAlert(symbol, price, message);
  });
  return windowShared;
}

export function DrawingProvider(props: {
  children: ReactNode;
  isolated?: boolean;
  initial?: DrawingMap;
}) {
  const [shared] = useState(() =>
    props.isolated === true
      ? withMonitor(new DrawingStore(true, undefined, props.initial), null)
      : sharedStore(),
  );
  useEffect(() => shared.store.start(), [shared]);
  return <StoreContext.Provider value={shared}>{props.children}</StoreContext.Provider>;
}

export interface DrawingsApi {
  drawings: DrawingMap;
  addDrawing: (symbol: string, drawing: Drawing) => void;
  updateDrawing: DrawingStore["updateDrawing"];
  removeDrawing: (symbol: string, id: string) => boolean;
  undoDrawing: () => void;
  clearDrawings: (symbol: string) => void;
  canUndo: boolean;
}

export function useDrawings(): DrawingsApi {
  const shared = useContext(StoreContext);
  if (shared === null) throw new Error("useDrawings outside a DrawingProvider");
  const { store } = shared;
  const drawings = useSyncExternalStore(store.subscribe, store.getDrawings);
  return {
    drawings,
    addDrawing: store.addDrawing,
    updateDrawing: store.updateDrawing,
    removeDrawing: store.removeDrawing,
    undoDrawing: store.undoDrawing,
    clearDrawings: store.clearDrawings,
    canUndo: store.canUndo,
  };
}

/** The provider's alert monitor. */
export function useAlertMonitor(): AlertMonitor {
  const shared = useContext(StoreContext);
  if (shared === null) throw new Error("useAlertMonitor outside a DrawingProvider");
  return shared.monitor;
}
