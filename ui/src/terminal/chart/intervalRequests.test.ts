// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { CHART_INTERVAL_EVENT } from "../../shared/timeframes";
import { pendingInterval, takeIntervalRequests } from "./intervalRequests";

const ask = (detail: unknown) =>
  window.dispatchEvent(new CustomEvent(CHART_INTERVAL_EVENT, { detail }));

describe("interval asks of the window's base chart", () => {
  it("keeps the last ask made before any chart listens for the chart that mounts next", () => {
    ask("1h");
    ask("5m");
    ask("7m"); // no chart shows it
    expect(pendingInterval()).toBe("5m");
    const taken: string[] = [];
    const stop = takeIntervalRequests((i) => taken.push(i));
    expect(pendingInterval()).toBeNull();
    ask("15s");
    stop();
    ask("4h");
    expect(taken).toEqual(["5m", "15s"]);
    // Once nobody listens, the next ask waits again.
    expect(pendingInterval()).toBe("4h");
    takeIntervalRequests(() => {})();
  });
});
