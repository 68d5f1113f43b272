import { describe, expect, it } from "vitest";
import { linkNotice, venueName } from "./exchangeLinks";

const link = (state: string, detail = "", testnet = false) => ({
  venue: "binance",
  state,
  testnet,
  detail,
});

describe("exchange-link notices", () => {
  it("names the venue with its test network", () => {
    expect(venueName(link("connected"))).toBe("Binance");
    expect(venueName(link("connected", "", true))).toBe("Binance testnet");
  });

  it.each([
    {
      l: link("connected"),
      kind: "fill",
      title: "Connected to Binance",
      detail: "API keys work — orders and positions are live",
      sound: "connected",
    },
    {
      l: link("failed", "x".repeat(300)),
      kind: "reject",
      title: "Could not connect to Binance",
      detail: `${"x".repeat(140)} — retrying`,
      sound: "disconnected",
    },
    {
      l: link("disconnected", "API keys removed"),
      kind: "reject",
      title: "Connection to Binance lost",
      detail: "API keys removed",
      sound: "disconnected",
    },
  ])("$l.state: $title", ({ l, kind, title, detail, sound }) => {
    expect(linkNotice(l)).toEqual({ toast: { kind, title, detail }, sound });
  });
});
