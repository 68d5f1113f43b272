// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { isLoopbackOrigin, readOrigins, serviceHostToAllow, wsOrigin } from "./origins";

function docWith(content: string | null): Document {
  const doc = document.implementation.createHTMLDocument("t");
  if (content !== null) {
    const meta = doc.createElement("meta");
    meta.name = "ht-origins";
    meta.content = content;
    doc.head.append(meta);
  }
  return doc;
}

describe("readOrigins", () => {
  it.each([
    ["no element", null, "https://api.halvern.io", "https://fapi.binance.com"],
    ["not JSON", "{oops", "https://api.halvern.io", "https://fapi.binance.com"],
    [
      "a loopback service",
      '{"service.api":"http://127.0.0.1:7100","binance.futures.rest":"http://127.0.0.1:7200"}',
      "http://127.0.0.1:7100",
      "http://127.0.0.1:7200",
    ],
    [
      "values that are not origins",
      '{"service.api":"javascript:alert(1)","binance.futures.rest":"https://x.example/path"}',
      "https://api.halvern.io",
      "https://fapi.binance.com",
    ],
  ])("%s", (_name, content, api, futures) => {
    const origins = readOrigins(docWith(content));
    expect(origins["service.api"]).toBe(api);
    expect(origins["binance.futures.rest"]).toBe(futures);
  });
});

describe("isLoopbackOrigin", () => {
  it.each([
    ["http://127.0.0.1:7200", true],
    ["ws://127.10.0.1:1", true],
    ["http://localhost:80", true],
    ["http://[::1]:9000", true],
    ["https://fapi.binance.com", false],
    ["http://127.0.0.1.example.com", false],
    ["not an origin", false],
  ])("%s", (origin, loopback) => {
    expect(isLoopbackOrigin(origin)).toBe(loopback);
  });
});

describe("the service host a key must allow", () => {
  // Under scripts/run the service listens on loopback: that address is never one to allow.
  it.each<[string, string | null]>([
    ["https://api.halvern.io", "api.halvern.io"],
    ["http://127.0.0.1:7200", null],
    ["http://localhost:7200", null],
    ["http://[::1]:7200", null],
    ["not an origin", null],
  ])("%s", (origin, host) => {
    expect(serviceHostToAllow(origin)).toBe(host);
  });
});

describe("wsOrigin", () => {
  it.each([
    ["https://halvern.io", "wss://halvern.io"],
    ["http://127.0.0.1:7100", "ws://127.0.0.1:7100"],
    ["wss://halvern.io", "wss://halvern.io"],
  ])("%s reads %s", (origin, ws) => {
    expect(wsOrigin(origin)).toBe(ws);
  });
});
