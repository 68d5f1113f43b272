// The drawing store of one window's charts, given to every chart under it. The window's charts
// share one store (a storage event reaches only the other windows); an isolated provider (the
// situation editor) holds a store of its own.

import {
  createContext,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { DrawingStore, type Drawing, type DrawingMap } from "./drawingStore";

const StoreContext = createContext<DrawingStore | null>(null);

let windowStore: DrawingStore | null = null;

/** The window's shared store, made on first use. */
function sharedStore(): DrawingStore {
  windowStore ??= new DrawingStore(false);
  return windowStore;
}

export function DrawingProvider(props: {
  children: ReactNode;
  isolated?: boolean;
  initial?: DrawingMap;
}) {
  const [store] = useState(() =>
    props.isolated === true ? new DrawingStore(true, undefined, props.initial) : sharedStore(),
  );
  useEffect(() => store.start(), [store]);
  return <StoreContext.Provider value={store}>{props.children}</StoreContext.Provider>;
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
  const store = useContext(StoreContext);
  if (store === null) throw new Error("useDrawings outside a DrawingProvider");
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
