// The page time of a trading key: from the key event to the command handed to the bridge (the
// binding resolved against the held keys, the action run, the order built and sent through the
// session's gateway), with a goal of at most 1 ms; and one gap-trail step on a published trade,
// with a goal of at most 20 µs.

import { bench, describe } from "vitest";
import { invoke } from "../shared/ipc";
import { DEFAULT_BINDINGS, resolveAction } from "../prefs/hotkeys";
import { gapTrailStep, type GapTrail } from "./autoStop";
import { HotkeyActions } from "./hotkeyActions";
import { OrderActions } from "./orderActions";
import { ProtectiveEdits } from "./protectiveEdits";
import { fakeTradingCore, startedSession } from "./testing/sessionFixture";

fakeTradingCore({ cancel_all: () => null });
const session = startedSession();
const settings = () => ({
  confirmMarket: false,
  confirmFlatten: false,
  tpRMultiples: [1, 2, 3],
  previewRR: 2,
  autoBeAtR: 0,
  autoTrailStepR: 0,
});
const edits = new ProtectiveEdits(session, {
  settings,
  slBasis: () => ({ mode: "pctPrice", value: 1 }),
  prompt: () => Promise.resolve(null),
  confirm: () => Promise.resolve(true),
  invoke,
});
const hotkeys = new HotkeyActions(
  session,
  new OrderActions(session, edits),
  edits,
  () => [10, 25, 50, 100, 250],
  {
    settings,
    confirm: () => Promise.resolve(true),
    hoverPrice: () => null,
    focusLadder: () => {},
    surfaceFocused: () => true,
  },
);
const escape = { code: "Escape", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
const none = new Set<string>();

describe("a trading key", () => {
  bench("Escape → cancel_all handed to the bridge", () => {
    const action = resolveAction(DEFAULT_BINDINGS, escape, none);
    if (action !== null) void hotkeys.runAction(action);
  });
});

describe("gap trailing", () => {
  const trail: GapTrail = { sl: 2, tps: [null, 5], key: "1|100" };
  const legs = [
    { price: 104, qty: 0.5 },
    { price: 110, qty: 0.5 },
  ];
  let price = 100;
  bench("one trail step on a published trade", () => {
    price = price > 120 ? 100 : price + 0.37;
    gapTrailStep(trail, {
      position: { size: 1, entry: 100 },
      price,
      stop: 98,
      legs,
      tick: 0.1,
      editing: false,
      now: 10_000,
      lastMoveAt: 0,
    });
  });
});
