// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LINKS_KEY,
  LINKS_KEY_V1,
  endpointOf,
  isLinked,
  joinGroups,
  linkEndpoints,
  linkGroup,
  linksSnapshot,
  normalizeGroups,
  parseEndpoint,
  partnersOf,
  readLinks,
  subscribeLinks,
  unlinkEndpoint,
  unlinkWindowEndpoints,
} from "./links";

afterEach(() => localStorage.clear());

describe("endpoints", () => {
  it.each([
    ["main", "tape", "main|win"],
    ["main", "ladder", "main|win"],
    ["dock-lx4k", "onchain", "dock-lx4k|win"],
    ["main", "chart:BTCUSDT:inst7", "main|inst7"],
    ["main", "chart:ETHUSDT:inst7", "main|inst7"],
    ["main", "ladder::inst7", "main|inst7"],
    ["main", "tape:BTCUSDT:inst7", null],
    ["main", "watchlist", null],
    ["main", "orders", null],
  ])("%s %s → %j", (win, panel, endpoint) => {
    expect(endpointOf(win, panel)).toBe(endpoint);
  });

  it("splits at the last bar", () => {
    expect(parseEndpoint("dock-a|b|inst3")).toEqual({ win: "dock-a|b", key: "inst3" });
  });
});

describe("group arithmetic", () => {
  it.each([
    [
      [
        ["a", "b"],
        ["b", "c"],
      ],
      [["a", "b"]],
    ],
    [[["a", "a"]], []],
    [[["a", "b", "a", "c"]], [["a", "b", "c"]]],
    [[["a"], ["b", "c", "b"]], [["b", "c"]]],
  ])("normalises %j to %j", (groups, out) => {
    expect(normalizeGroups(groups)).toEqual(out);
  });

  it("dissolves a joining panel's old group entirely", () => {
    expect(
      joinGroups(
        [
          ["a", "b"],
          ["c", "d"],
        ],
        "a",
        ["c"],
      ),
    ).toEqual([["a", "b", "c"]]);
  });

  it("creates a group, keeps the source's own group, and returns the same groups for no one new", () => {
    const groups = joinGroups([], "a", ["b"]);
    expect(groups).toEqual([["a", "b"]]);
    expect(joinGroups(groups, "a", ["b"])).toBe(groups);
    expect(joinGroups(groups, "a", ["a"])).toBe(groups);
    expect(
      joinGroups(
        [
          ["a", "b"],
          ["x", "y"],
        ],
        "a",
        ["c", "c"],
      ),
    ).toEqual([
      ["x", "y"],
      ["a", "b", "c"],
    ]);
  });
});

describe("the stored links", () => {
  it("joins, writes only on a change, and unlinks one member at a time", () => {
    const seen = vi.fn();
    const off = subscribeLinks(seen);
    linkEndpoints("a", "b");
    const written = localStorage.getItem(LINKS_KEY);
    expect(JSON.parse(written ?? "")).toEqual([["a", "b"]]);
    linkEndpoints("a", "b");
    linkEndpoints("a", "a");
    expect(seen).toHaveBeenCalledTimes(1);
    linkGroup("a", ["c"]);
    expect(partnersOf("b")).toEqual(["a", "c"]);
    unlinkEndpoint("c");
    expect(readLinks()).toEqual([["a", "b"]]);
    unlinkEndpoint("a");
    expect(readLinks()).toEqual([]);
    expect(isLinked("b")).toBe(false);
    off();
  });

  it("drops every endpoint of a closed window", () => {
    localStorage.setItem(
      LINKS_KEY,
      JSON.stringify([
        ["main|win", "dock-x|win", "dock-x|inst2"],
        ["dock-x|inst5", "dock-y|win"],
      ]),
    );
    unlinkWindowEndpoints("dock-x");
    expect(readLinks()).toEqual([]);
    expect(localStorage.getItem(LINKS_KEY)).toBe("[]");
  });

  it("reads the older pairs only while the newer key holds no list, and writes the newer key", () => {
    localStorage.setItem(
      LINKS_KEY_V1,
      JSON.stringify([["main|win", "dock-a|win"], ["main|inst3"], "x"]),
    );
    expect(readLinks()).toEqual([["main|win", "dock-a|win"]]);
    expect(isLinked("dock-a|win")).toBe(true);
    expect(linksSnapshot()).toBe(localStorage.getItem(LINKS_KEY_V1));
    linkEndpoints("main|win", "main|inst9");
    expect(JSON.parse(localStorage.getItem(LINKS_KEY) ?? "")).toEqual([
      ["main|win", "dock-a|win", "main|inst9"],
    ]);
    expect(localStorage.getItem(LINKS_KEY_V1)).not.toBeNull();
  });

  it.each([
    ["malformed", "{nope"],
    ["an object", '{"a":1}'],
  ])("reads %s stored links as none", (_what, text) => {
    localStorage.setItem(LINKS_KEY, text);
    expect(readLinks()).toEqual([]);
  });

  it("follows another window's write through the storage-change event", () => {
    const seen = vi.fn();
    const off = subscribeLinks(seen);
    localStorage.setItem(LINKS_KEY, JSON.stringify([["main|win", "dock-z|win"]]));
    expect(isLinked("main|win")).toBe(true);
    window.dispatchEvent(new StorageEvent("storage", { key: "ht.other" }));
    expect(seen).not.toHaveBeenCalled();
    window.dispatchEvent(new StorageEvent("storage", { key: LINKS_KEY }));
    expect(seen).toHaveBeenCalledTimes(1);
    off();
    window.dispatchEvent(new StorageEvent("storage", { key: LINKS_KEY }));
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("snapshots the raw newer text, else the older, else []", () => {
    expect(linksSnapshot()).toBe("[]");
    localStorage.setItem(LINKS_KEY, '[["a","b"]]');
    expect(linksSnapshot()).toBe('[["a","b"]]');
  });
});
