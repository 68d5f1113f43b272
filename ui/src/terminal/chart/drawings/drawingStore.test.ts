import { describe, expect, it } from "vitest";
import {
  DRAWINGS_KEY,
  DrawingStore,
  UNDO_DEPTH,
  newDrawingId,
  parseDrawings,
  type Drawing,
  type DrawingMap,
  type DrawingStoreEnv,
} from "./drawingStore";

/** One machine's storage shared by several windows: a write in one notifies the others. */
function machine() {
  const data = new Map<string, string>();
  const windows: ((key: string | null) => void)[] = [];
  const published: DrawingMap[] = [];
  const env = (): DrawingStoreEnv => {
    let self: ((key: string | null) => void) | null = null;
    return {
      storage: {
        getItem: (k) => data.get(k) ?? null,
        setItem: (k, v) => {
          data.set(k, v);
          for (const w of windows) if (w !== self) w(k);
        },
      },
      onStorage: (listener) => {
        self = listener;
        windows.push(listener);
        return () => windows.splice(windows.indexOf(listener), 1);
      },
      publish: (m) => published.push(m),
    };
  };
  return { data, env, published };
}

const level = (id: string, price = 100): Drawing => ({
  id,
  tool: "horizontal",
  points: [{ ts: 1, price }],
});

describe("the drawing store", () => {
  it("two windows on one storage see each other's drawings, and undo in one removes from both", () => {
    const m = machine();
    const a = new DrawingStore(false, m.env());
    const b = new DrawingStore(false, m.env());
    a.start();
    b.start();
    a.addDrawing("BTCUSDT", level("d1"));
    expect(b.getDrawings().BTCUSDT?.map((d) => d.id)).toEqual(["d1"]);
    b.addDrawing("BTCUSDT", level("d2"));
    expect(a.getDrawings().BTCUSDT?.map((d) => d.id)).toEqual(["d1", "d2"]);
    a.undoDrawing();
    expect(b.getDrawings().BTCUSDT?.map((d) => d.id)).toEqual(["d2"]);
    expect(a.getDrawings().BTCUSDT?.map((d) => d.id)).toEqual(["d2"]);
    // Every change reached the ladders.
    expect(m.published.at(-1)).toEqual(a.getDrawings());
  });

  it("undo takes back an add, a remove and a clear, at most 30 deep", () => {
    const s = new DrawingStore(false, machine().env());
    for (let i = 0; i < UNDO_DEPTH + 5; i++) s.addDrawing("X", level(`d${i}`));
    s.removeDrawing("X", "d3");
    s.clearDrawings("X");
    s.undoDrawing();
    expect(s.getDrawings().X).toHaveLength(UNDO_DEPTH + 4);
    s.undoDrawing();
    expect(s.getDrawings().X?.[3]?.id).toBe("d3");
    while (s.canUndo) s.undoDrawing();
    // 37 changes against a depth of 30: the seven oldest adds fell out of the history.
    expect(s.getDrawings().X?.map((d) => d.id)).toEqual(["d0", "d1", "d2", "d3", "d4", "d5", "d6"]);
  });

  it("a drawing of the same id is replaced and moved to the end; moves are not undoable", () => {
    const s = new DrawingStore(false, machine().env());
    s.addDrawing("X", level("a", 1));
    s.addDrawing("X", level("b", 2));
    s.addDrawing("X", level("a", 3));
    expect(s.getDrawings().X?.map((d) => [d.id, d.points[0]!.price])).toEqual([
      ["b", 2],
      ["a", 3],
    ]);
    s.updateDrawing("X", "b", [{ ts: 1, price: 9 }], { alertOn: true });
    expect(s.getDrawings().X?.[0]).toMatchObject({ alertOn: true, points: [{ price: 9 }] });
  });

  it("an isolated store starts from a copy and never writes, listens or publishes", () => {
    const m = machine();
    m.data.set(DRAWINGS_KEY, JSON.stringify({ X: [level("saved")] }));
    const iso = new DrawingStore(true, m.env());
    iso.start();
    iso.addDrawing("X", level("mine"));
    expect(JSON.parse(m.data.get(DRAWINGS_KEY)!).X).toHaveLength(1);
    const other = new DrawingStore(false, m.env());
    other.addDrawing("X", level("theirs"));
    expect(iso.getDrawings().X?.map((d) => d.id)).toEqual(["saved", "mine"]);
    expect(m.published).toHaveLength(1);
  });

  it("a failed write keeps the drawings in memory", () => {
    const env: DrawingStoreEnv = {
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error("quota");
        },
      },
      onStorage: () => () => {},
      publish: () => {},
    };
    const s = new DrawingStore(false, env);
    s.addDrawing("X", level("a"));
    expect(s.getDrawings().X).toHaveLength(1);
  });
});

describe("stored drawings", () => {
  it("one bad record is dropped alone; the other symbols' drawings stay", () => {
    const text = JSON.stringify({
      BTCUSDT: [level("ok"), { id: "bad", tool: "line", points: [{ ts: 1, price: 2 }] }],
      ETHUSDT: [{ id: "x", tool: "laser", points: [] }, level("eth")],
      SOLUSDT: "not a list",
    });
    const map = parseDrawings(text);
    expect(Object.keys(map)).toEqual(["BTCUSDT", "ETHUSDT"]);
    expect(map.BTCUSDT?.map((d) => d.id)).toEqual(["ok"]);
    expect(map.ETHUSDT?.map((d) => d.id)).toEqual(["eth"]);
  });

  it.each([["{"], ["[]"], ["null"], [null]])("%s reads as no drawings", (text) => {
    expect(parseDrawings(text)).toEqual({});
  });

  it("ids are draw-, the time and five base-36 characters", () => {
    expect(newDrawingId(1700000000000, () => 0.5)).toBe("draw-1700000000000-iiiii");
  });
});
