import { describe, expect, it } from "vitest";
import { PlacementGhostWindow, type GhostOps } from "./placementGhost";

// Every shell call waits until the test lets it finish, so the order of events is the test's.
function shell() {
  const log: string[] = [];
  const waiting: Array<() => void> = [];
  const call = (what: string) => () => {
    log.push(what);
    return new Promise<void>((resolve) => waiting.push(resolve));
  };
  const ops: GhostOps = {
    ensure: call("create"),
    place: (r) => call(`place ${r.x},${r.y}`)(),
    show: call("show"),
    hide: call("hide"),
  };
  const settle = async () => {
    for (let i = 0; i < 20; i++) {
      const next = waiting.shift();
      next?.();
      await Promise.resolve();
      await Promise.resolve();
    }
  };
  return { ops, log, settle };
}

const rect = (x: number) => ({ x, y: 0, width: 10, height: 10 });

describe("the placement ghost", () => {
  it("keeps one update in flight and applies only the newest after it", async () => {
    const s = shell();
    const ghost = new PlacementGhostWindow(s.ops);
    ghost.show(rect(1));
    ghost.show(rect(2));
    ghost.show(rect(3));
    await s.settle();
    expect(s.log).toEqual(["create", "place 1,0", "show", "place 3,0", "show"]);
  });

  it("stays hidden when a hide comes while an update is in flight", async () => {
    const s = shell();
    const ghost = new PlacementGhostWindow(s.ops);
    ghost.show(rect(1));
    await s.settle();
    ghost.show(rect(2));
    ghost.hide();
    await s.settle();
    expect(s.log.slice(3)).toEqual(["place 2,0", "hide", "hide"]);
  });

  it("never creates the window only to hide it", async () => {
    const s = shell();
    new PlacementGhostWindow(s.ops).hide();
    await s.settle();
    expect(s.log).toEqual([]);
  });
});
