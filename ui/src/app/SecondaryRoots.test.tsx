import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { setBotsWsToken } from "../bots/botsWs";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { SecondaryDockWindow } from "./SecondaryRoots";

let fake: InstalledFakeIpc | null = null;

afterEach(() => {
  cleanup();
  setBotsWsToken(null);
  fake?.uninstall();
  fake = null;
  vi.unstubAllGlobals();
});

describe("a secondary dock window's session", () => {
  it.each([
    { session: { token: "dock-token", user: null }, queries: ["token=dock-token"] },
    { session: null, queries: [] },
  ])("opens the bots' live channel for session $session", async ({ session, queries }) => {
    // Records the sockets the page opens; the channel's own behaviour is tested beside it.
    const urls: string[] = [];
    class Recorder {
      static readonly CONNECTING = 0;
      static readonly OPEN = 1;
      readyState = 0;
      onopen = null;
      onmessage = null;
      onclose = null;
      onerror = null;
      constructor(url: string) {
        urls.push(url);
      }
      close() {
        this.readyState = 3;
      }
    }
    vi.stubGlobal("WebSocket", Recorder);
    // The dock's panels load the venues' markets over the network: offline here, so that no test
    // reaches a venue.
    vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
    fake = installFakeIpc({ get_session: () => session });
    render(<SecondaryDockWindow winId="dock-2" seed={null} />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    // The dock opens other streams too (the scanner's); the bots' channel is the one asked here.
    const bots = urls.filter((u) => /^wss?:\/\/[^/]+\/bots-ws\?/.test(u));
    expect(bots.map((u) => u.replace(/^.*\?/, ""))).toEqual(queries);
  });
});
