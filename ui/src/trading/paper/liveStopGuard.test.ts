// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NotifInput } from "../../services/notifications";
import { listen } from "../../shared/ipc";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { MISSING_STOP_ALERT_MS } from "../protectiveEdits";
import { OrderStore } from "../stores/orderStore";
import { RealOrderStore } from "../stores/realOrderStore";
import { paperFixture, type PaperFixture } from "../testing/paperFixture";
import { watchLiveStops } from "./liveStopGuard";

let fake: InstalledFakeIpc;
let paper: PaperFixture;
let store: OrderStore;
let alerts: Map<string, NotifInput>;
let proposed: number;
let stop: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeIpc({});
  paper = paperFixture("real");
  store = new OrderStore({
    mode: paper.mode,
    subscribeMode: paper.subscribeMode,
    listen,
    notify: () => {},
    paper: paper.account,
  });
  const real = new RealOrderStore(listen, () => 0);
  store.start();
  real.start();
  alerts = new Map();
  proposed = 0;
  let n = 0;
  stop = watchLiveStops({
    livePositions: () => store.livePositions(),
    realOrders: () => real.realOrders(),
    subscribe: (l) => {
      const a = store.subscribe(l);
      const b = real.subscribe(l);
      return () => {
        a();
        b();
      };
    },
    push: (note) => {
      const id = `n${++n}`;
      alerts.set(id, note);
      return id;
    },
    dismiss: (id) => alerts.delete(id),
    proposeReal: () => (proposed += 1),
  });
});
afterEach(() => {
  stop();
  fake.uninstall();
  vi.useRealTimers();
});

const binanceLong = (size = 1) =>
  fake.emit("positionUpdate", { symbol: "BTCUSDT", size, entry: 100, unrealizedPnl: 0 });
const snapshot = (stops: string[]) =>
  fake.emit(
    "openOrdersSnapshot",
    stops.map((symbol) => ({
      kind: "algo",
      symbol,
      clientId: `ht-${symbol}`,
      orderType: "STOP_MARKET",
      side: "SELL",
      price: 0,
      qty: 0,
      filledQty: 0,
      time: 0,
    })),
  );
const titles = () => [...alerts.values()].map((a) => [a.symbol, a.detail]);

describe("the live positions' missing-stop alert in paper mode", () => {
  it("raises one sticky alert for a bare live long after 5 s, offering the switch to real", () => {
    binanceLong();
    paper.setMode("virtual");
    vi.advanceTimersByTime(MISSING_STOP_ALERT_MS - 1);
    expect(alerts.size).toBe(0);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual([
      ["BTCUSDT", "Live BINANCE position — paper mode sends nothing to the exchange"],
    ]);
    const alert = [...alerts.values()][0];
    expect(alert).toMatchObject({ title: "Position has no stop-loss", sticky: true });
    alert?.action?.run();
    expect(proposed).toBe(1);
    expect(fake.calls).toEqual([]);
    // Nothing new for the same position.
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 100, unrealizedPnl: 5 });
    vi.advanceTimersByTime(MISSING_STOP_ALERT_MS * 2);
    expect(alerts.size).toBe(1);
  });

  it.each([
    ["its stop arrives", () => snapshot(["BTCUSDT"])],
    ["it closes", () => binanceLong(0)],
    ["the window returns to real mode", () => paper.setMode("real")],
  ])("takes the alert away when %s", (_name, change) => {
    binanceLong();
    paper.setMode("virtual");
    vi.advanceTimersByTime(MISSING_STOP_ALERT_MS);
    expect(alerts.size).toBe(1);
    change();
    expect(alerts.size).toBe(0);
  });

  it("leaves a protected live position and real mode alone, and judges a polled venue by its own stop", () => {
    binanceLong();
    vi.advanceTimersByTime(MISSING_STOP_ALERT_MS);
    expect(alerts.size).toBe(0);
    snapshot(["BTCUSDT"]);
    paper.setMode("virtual");
    const bybit = { size: -2, entry: 50, unrealizedPnl: 0, liqPrice: 0 };
    store.noteVenuePosition("bybit", "SOLUSDT", bybit, true);
    vi.advanceTimersByTime(MISSING_STOP_ALERT_MS);
    expect(alerts.size).toBe(0);
    store.noteVenuePosition("bybit", "SOLUSDT", bybit, false);
    vi.advanceTimersByTime(MISSING_STOP_ALERT_MS);
    expect(titles()).toEqual([
      ["SOLUSDT", "Live BYBIT position — paper mode sends nothing to the exchange"],
    ]);
    expect(store.livePositions().map((p) => [p.venue, p.symbol])).toEqual([
      ["binance", "BTCUSDT"],
      ["bybit", "SOLUSDT"],
    ]);
  });
});
