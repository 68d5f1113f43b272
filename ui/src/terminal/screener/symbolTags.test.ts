// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseSymbolTags, SYMBOL_TAGS_KEY } from "./symbolTags";

type Tags = typeof import("./symbolTags");

async function freshStore(stored?: unknown): Promise<{ tags: Tags; calls: () => number }> {
  if (stored !== undefined) localStorage.setItem(SYMBOL_TAGS_KEY, JSON.stringify(stored));
  vi.resetModules();
  const tags = await import("./symbolTags");
  let n = 0;
  tags.subscribeSymbolTags(() => (n += 1));
  return { tags, calls: () => n };
}

const stored = () => JSON.parse(localStorage.getItem(SYMBOL_TAGS_KEY) ?? "null") as unknown;

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("reading the coin tags", () => {
  it.each([
    ["nothing stored", null, { blacklist: [], groups: {} }],
    ["not JSON", "{", { blacklist: [], groups: {} }],
    ["a list", "[]", { blacklist: [], groups: {} }],
    [
      "odd entries",
      JSON.stringify({
        blacklist: ["PEPEUSDT", 7, null, "PEPEUSDT"],
        groups: { BTCUSDT: "red", ETHUSDT: "pink" },
      }),
      { blacklist: ["PEPEUSDT"], groups: { BTCUSDT: "red" } },
    ],
    [
      "a broken group map",
      JSON.stringify({ blacklist: ["X1"], groups: ["red"] }),
      { blacklist: ["X1"], groups: {} },
    ],
  ])("%s", (_name, text, tags) => {
    expect(parseSymbolTags(text)).toEqual(tags);
  });
});

describe("hidden coins", () => {
  it("hide, unhide and clear write the store and notify only when something changed", async () => {
    const { tags, calls } = await freshStore({ blacklist: ["ZZUSDT"], groups: {} });
    tags.hideSymbol("AAUSDT");
    tags.hideSymbol("AAUSDT");
    expect([tags.blacklist(), tags.isBlacklisted("AAUSDT"), calls()]).toEqual([
      ["AAUSDT", "ZZUSDT"],
      true,
      1,
    ]);
    expect(stored()).toEqual({ blacklist: ["ZZUSDT", "AAUSDT"], groups: {} });
    tags.unhideSymbol("BBUSDT");
    tags.unhideSymbol("ZZUSDT");
    expect([tags.blacklist(), calls()]).toEqual([["AAUSDT"], 2]);
    tags.clearBlacklist();
    tags.clearBlacklist();
    expect([tags.blacklist(), calls(), stored()]).toEqual([[], 3, { blacklist: [], groups: {} }]);
  });

  it("a store that cannot be written keeps the change in memory", async () => {
    const { tags } = await freshStore();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    tags.hideSymbol("AAUSDT");
    setItem.mockRestore();
    expect(tags.isBlacklisted("AAUSDT")).toBe(true);
  });
});

describe("colour groups", () => {
  it("choosing a coin's own group from the row menu takes it out of the group", async () => {
    const { tags, calls } = await freshStore();
    tags.setGroup("SOLUSDT", tags.menuGroupChoice("SOLUSDT", "green"));
    expect(tags.groupOf("SOLUSDT")).toBe("green");
    tags.setGroup("SOLUSDT", tags.menuGroupChoice("SOLUSDT", "green"));
    expect([tags.groupOf("SOLUSDT"), calls(), stored()]).toEqual([
      null,
      2,
      { blacklist: [], groups: {} },
    ]);
  });

  it("moves a coin between groups, one group a coin, and counts them", async () => {
    const { tags } = await freshStore({
      blacklist: [],
      groups: { ETHUSDT: "blue", ADAUSDT: "blue" },
    });
    tags.setGroup("BTCUSDT", "blue");
    tags.setGroup("ETHUSDT", "red");
    tags.setGroup("XRPUSDT", null);
    expect(["ADAUSDT", "BTCUSDT", "ETHUSDT", "XRPUSDT"].map(tags.groupOf)).toEqual([
      "blue",
      "blue",
      "red",
      null,
    ]);
    expect(tags.groupCounts()).toEqual({ blue: 2, green: 0, red: 1, amber: 0, violet: 0 });
    expect(tags.groupColor(null)).toBe("transparent");
    expect(tags.GROUPS.map((g) => g.id)).toEqual(["blue", "green", "red", "amber", "violet"]);
  });
});
