// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Drawing } from "../chart/drawings/drawingStore";
import {
  applyVote,
  computeAvgRR,
  FAVORITES_KEY,
  fieldNumber,
  fmtRR,
  fromSiteDrawings,
  isFavorited,
  newIdeaSymbol,
  outcomeFromServer,
  readSituation,
  reloadFavorites,
  subscribeFavorites,
  toggleFavorite,
  toSiteDrawings,
  topTraders,
  type Situation,
} from "./model";
import { situationTradePlan, tradeSituationFromHint } from "./situationTrade";

function idea(over: Partial<Situation>): Situation {
  const s = readSituation({ id: "a", symbol: "BTCUSDT", side: "LONG", entry: 100 });
  if (!s) throw new Error("fixture");
  return { ...s, ...over };
}

describe("outcome of an idea", () => {
  it.each([
    [
      "open without an entry time is pending",
      { status: "open", enteredTs: null },
      { status: "pending", entered: false, result: null },
    ],
    [
      "closed for want of data is no entry",
      { status: "closed", closeReason: "NO_DATA", result: "EXPIRED" },
      { status: "closed", entered: false, result: "NO_ENTRY" },
    ],
    [
      "entered and closed at a target",
      { status: "closed", enteredTs: 5, closedTs: "9", result: "TP1", tpsHit: 1 },
      { status: "closed", entered: true, result: "TP1", tpsHit: 1, closedTs: 9 },
    ],
  ])("%s", (_name, result, want) => {
    expect(outcomeFromServer(result)).toMatchObject(want);
  });

  it("has none without a status", () => {
    expect(outcomeFromServer({})).toBeNull();
    expect(outcomeFromServer(null)).toBeNull();
  });
});

describe("reward to risk and plan fields", () => {
  it.each([
    ["LONG 100/90 to 110 and 130", 100, 90, [110, 130], "LONG", "2.00"],
    ["a stop above a LONG entry", 100, 105, [110], "LONG", "—"],
    ["SHORT 100/110 to 80", 100, 110, [80], "SHORT", "2.00"],
    ["no targets", 100, 90, [], "LONG", "—"],
  ] as const)("%s", (_n, entry, sl, tps, side, want) => {
    expect(fmtRR(computeAvgRR(entry, sl, tps, side))).toBe(want);
  });

  it.each([
    ["abc", null],
    ["  ", null],
    ["12.5", 12.5],
    ["Infinity", null],
  ])("field %j reads %j", (text, want) => {
    expect(fieldNumber(text)).toBe(want);
  });
});

describe("votes and top traders", () => {
  it("pressing up twice sends 1 then 0 and ends with no vote", () => {
    const first = applyVote({ myVote: 0, reactions: { up: 3, down: 1 } }, 1);
    expect(first).toEqual({ value: 1, reactions: { up: 4, down: 1 } });
    const second = applyVote({ myVote: first.value, reactions: first.reactions }, 1);
    expect(second).toEqual({ value: 0, reactions: { up: 3, down: 1 } });
  });

  it("moving a vote from down to up changes both counts", () => {
    expect(applyVote({ myVote: -1, reactions: { up: 0, down: 2 } }, 1).reactions).toEqual({
      up: 1,
      down: 1,
    });
  });

  it("counts only public ideas toward an author's score", () => {
    const list = [
      idea({ id: "1", authorId: "ann", reactions: { up: 70, down: 10 } }),
      idea({ id: "2", authorId: "ann", isPublic: false, reactions: { up: 0, down: 20 } }),
      idea({ id: "3", authorId: "bob", reactions: { up: 49, down: 0 } }),
    ];
    expect(topTraders(list)).toEqual([{ authorId: "ann", score: 60 }]);
  });
});

describe("markup conversion", () => {
  const line: Drawing = {
    id: "d1",
    tool: "line",
    points: [
      { ts: 1, price: 10 },
      { ts: 2, price: 11 },
    ],
    alertOn: true,
  };
  const alert: Drawing = { id: "d2", tool: "alert", points: [{ ts: 1, price: 12 }] };

  it("publishes everything but alerts, and no alert flags", () => {
    const out = toSiteDrawings([line, alert]);
    expect(out).toEqual([{ id: "d1", name: "trendLine", points: line.points }]);
  });

  it("skips unknown names, alerts and entries without points from the service", () => {
    const raw = [
      { name: "trendLine", points: line.points },
      { name: "pitchfork", points: line.points },
      { name: "alert", points: [{ ts: 1, price: 2 }] },
      { name: "horizontal" },
      { name: "horizontal", points: [{ ts: 1, price: "x" }] },
    ];
    const got = fromSiteDrawings(raw);
    expect(got.map((d) => d.tool)).toEqual(["line"]);
    expect(fromSiteDrawings({ name: "ray" })).toEqual([]);
  });
});

describe("saved ideas", () => {
  beforeEach(() => {
    localStorage.clear();
    reloadFavorites();
  });

  it("toggles, persists and notifies", () => {
    const heard = vi.fn();
    const off = subscribeFavorites(heard);
    toggleFavorite("x");
    expect(isFavorited("x")).toBe(true);
    expect(JSON.parse(localStorage.getItem(FAVORITES_KEY) ?? "")).toEqual(["x"]);
    reloadFavorites();
    expect(isFavorited("x")).toBe(true);
    toggleFavorite("x");
    expect(isFavorited("x")).toBe(false);
    expect(heard).toHaveBeenCalledTimes(2);
    off();
  });

  it("reads broken storage as nothing saved", () => {
    localStorage.setItem(FAVORITES_KEY, "{not json");
    expect(isFavorited("x")).toBe(false);
  });
});

describe("new idea symbol", () => {
  it.each([
    ["BTC", "BTCUSDT"],
    [" eth ", "ETHUSDT"],
    ["", "BTCUSDT"],
  ])("search %j opens %s", (q, want) => expect(newIdeaSymbol(q)).toBe(want));
});

describe("trading an idea", () => {
  const hint = {
    symbol: "BTCUSDT",
    side: "LONG",
    entry: 100,
    sl: 90,
    tp: 110,
    tps: [110, 120, 130],
  };

  it("splits the quantity over three targets on the lot step", () => {
    const plan = situationTradePlan({ hint, qty: 1, orderType: "LIMIT", step: 0.001 });
    expect(plan.side).toBe("BUY");
    expect(plan.override.tps?.map((l) => l.qty)).toEqual(
      [0.333, 0.333, 0.334].map((q) => expect.closeTo(q, 9)),
    );
    expect(plan.confirm.title).toBe("Trade this setup — BUY BTCUSDT?");
    expect(plan.confirm.message).toBe(
      "1 @ 100, SL 90, TP 110 / 120 / 130 — order type LIMIT, current ladder qty.",
    );
  });

  it("a single target goes as the take-profit; a refusal sends nothing", async () => {
    const one = { ...hint, side: "SHORT", tps: [], sl: null };
    const plan = situationTradePlan({ hint: one, qty: 2, orderType: "MARKET", step: 0 });
    expect(plan.side).toBe("SELL");
    expect(plan.override).toEqual({ sl: null, tp: 110 });
    const place = vi.fn(() => Promise.resolve(null));
    const asked = await tradeSituationFromHint(
      { hint: one, qty: 2, orderType: "MARKET", step: 0 },
      { place, confirm: () => Promise.resolve(false) },
    );
    expect(asked).toBe(false);
    expect(place).not.toHaveBeenCalled();
    await tradeSituationFromHint(
      { hint, qty: 1, orderType: "LIMIT", step: 0.001 },
      { place, confirm: () => Promise.resolve(true) },
    );
    expect(place).toHaveBeenCalledWith("BUY", 100, "LIMIT", 1, expect.objectContaining({ sl: 90 }));
  });
});
