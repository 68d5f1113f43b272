// The bots live channel: its address, its back-off on a moved clock, one socket per token, and
// the halt notification every window shows whatever screen is open.

import { act } from "react";
import { render } from "@halvern/ui/testing";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getGlobalToasts } from "../services/notifications";
import type { BotsWsMsg } from "./botsTypes";
import { botsWsUrl, haltToast, setBotsWsToken, subscribeBotsWs, useBotsWs } from "./botsWs";

class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static made: FakeSocket[] = [];
  readyState = FakeSocket.CONNECTING;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  close(): void {
    this.readyState = FakeSocket.CLOSED;
  }
  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  /** The peer ends the connection. */
  drop(): void {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.();
  }
  frame(data: unknown): void {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
  }
}

const last = () => FakeSocket.made[FakeSocket.made.length - 1] as FakeSocket;

beforeEach(() => {
  FakeSocket.made = [];
  vi.useFakeTimers();
  vi.stubGlobal("WebSocket", FakeSocket);
});

afterEach(() => {
  setBotsWsToken(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("bots socket address", () => {
  it.each([
    ["https://api.halvern.io", "a/b c", "wss://api.halvern.io/bots-ws?token=a%2Fb%20c"],
    ["http://127.0.0.1:8080", "t", "ws://127.0.0.1:8080/bots-ws?token=t"],
    ["https://example.test/api/", "t", "wss://example.test/api/bots-ws?token=t"],
  ])("%s with token %s", (origin, token, url) => {
    expect(botsWsUrl(origin, token)).toBe(url);
  });
});

describe("bots socket reconnection", () => {
  it("waits 2, 4, 8, 16, 30, 30 s after closes, and 2 s again after an open", () => {
    setBotsWsToken("tok");
    expect(FakeSocket.made).toHaveLength(1);
    for (const seconds of [2, 4, 8, 16, 30, 30]) {
      const before = FakeSocket.made.length;
      last().drop();
      vi.advanceTimersByTime(seconds * 1000 - 1);
      expect(FakeSocket.made.length, `before ${seconds} s`).toBe(before);
      vi.advanceTimersByTime(1);
      expect(FakeSocket.made.length, `at ${seconds} s`).toBe(before + 1);
    }
    last().open();
    last().drop();
    vi.advanceTimersByTime(2000);
    expect(FakeSocket.made).toHaveLength(8);
    expect(last().url).toBe("wss://api.halvern.io/bots-ws?token=tok");
  });

  it("opens one socket for the same token twice, and a new one for another token", () => {
    setBotsWsToken("a");
    setBotsWsToken("a");
    last().open();
    setBotsWsToken("a");
    expect(FakeSocket.made).toHaveLength(1);
    const first = last();
    setBotsWsToken("b");
    expect(FakeSocket.made).toHaveLength(2);
    expect(first.readyState).toBe(FakeSocket.CLOSED);
    expect(last().url).toMatch(/token=b$/);
  });

  it("stays closed after the token is cleared, a pending reconnect included", () => {
    setBotsWsToken("a");
    last().drop();
    setBotsWsToken(null);
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toHaveLength(1);
    setBotsWsToken("a");
    const socket = last();
    setBotsWsToken(null);
    expect(socket.readyState).toBe(FakeSocket.CLOSED);
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toHaveLength(2);
  });
});

describe("bots frames", () => {
  it("hands frames to their type's handlers in order, past a failing one and bad frames", () => {
    const seen: string[] = [];
    const offs = [
      subscribeBotsWs("bot_log", () => {
        throw new Error("broken handler");
      }),
      subscribeBotsWs("bot_log", (m) => seen.push(`log ${m.text}`)),
      subscribeBotsWs("bot_state", (m) => seen.push(`state ${m.state}`)),
    ];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setBotsWsToken("a");
    last().frame("not json");
    last().frame({ type: "bot_log", instanceId: "i", ts: 1, text: "hello" });
    last().frame({ type: "bot_state", instanceId: "i", state: "RUNNING", stateMsg: null });
    last().frame({ noType: true });
    expect(seen).toEqual(["log hello", "state RUNNING"]);
    expect(warn).toHaveBeenCalledTimes(1);
    offs.forEach((off) => off());
    warn.mockRestore();
  });

  it("calls the newest handler of a mounted component and none after it unmounts", () => {
    const seen: string[] = [];
    function Probe({ tag }: { tag: string }) {
      useBotsWs("bot_equity", (m) => seen.push(`${tag} ${m.equityR}`));
      return null;
    }
    setBotsWsToken("a");
    const view = render(<Probe tag="first" />);
    view.rerender(<Probe tag="second" />);
    act(() => last().frame({ type: "bot_equity", instanceId: "i", ts: 1, equityR: 1.5 }));
    view.unmount();
    last().frame({ type: "bot_equity", instanceId: "i", ts: 2, equityR: 2 });
    expect(seen).toEqual(["second 1.5"]);
  });

  it("raises the halt notification in every window, without the service's reasons", () => {
    setBotsWsToken("a");
    const halt = (halts: { kind: string; reason: string }[]): BotsWsMsg => ({
      type: "bot_halt",
      instanceId: "inst-7",
      halts,
    });
    last().frame(
      halt([
        { kind: "data", reason: "feed silent 40 s" },
        { kind: "exchange", reason: "503" },
      ]),
    );
    last().frame(halt([]));
    const shown = getGlobalToasts().slice(-2);
    expect(shown.map((n) => [n.kind, n.title, n.detail])).toEqual([
      [
        "warn",
        "Bot: new entries paused — data feed failure, exchange unavailable",
        "Open positions stay protected by their stops on the exchange.",
      ],
      ["fill", "Bot: new entries allowed again", "inst-7"],
    ]);
  });

  it.each([
    ["volatility", "extreme volatility"],
    ["server", "paused by Halvern"],
    ["wind_down", "finishing the previous version's position"],
    ["solar_flare", "solar_flare"],
  ])("names the halt kind %s as %s", (kind, text) => {
    expect(haltToast({ instanceId: "i", halts: [{ kind, reason: "" }] }).title).toBe(
      `Bot: new entries paused — ${text}`,
    );
  });
});
