// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { acquireBookFeed, bookFeedFor, releaseBookFeed } from "./bookFeed";
import { holdFeed } from "./feedHold";

/** A core whose answer to subscribe_symbol the test gives when it likes. */
function scriptedCore() {
  const sent: string[] = [];
  let answer: { ok: () => void; refuse: (e: string) => void } | null = null;
  const invoke = (command: string): Promise<unknown> => {
    sent.push(command);
    if (command !== "subscribe_symbol") return Promise.resolve(null);
    return new Promise((ok, refuse) => {
      answer = { ok: () => ok(null), refuse };
    });
  };
  return { sent, invoke, answer: () => answer as NonNullable<typeof answer> };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("a feed hold gives back only what it took", () => {
  it.each([
    [
      "granted, then released",
      "grant",
      "after",
      ["subscribe_symbol", "unsubscribe_symbol"],
      [null],
    ],
    ["refused, then released", "refuse", "after", ["subscribe_symbol"], ["no such symbol"]],
    ["released, then granted", "grant", "before", ["subscribe_symbol", "unsubscribe_symbol"], []],
    ["released, then refused", "refuse", "before", ["subscribe_symbol"], []],
  ] as const)("%s", async (_name, outcome, release, commands, heard) => {
    const core = scriptedCore();
    const answers: (string | null)[] = [];
    const hold = holdFeed(core.invoke, "BTCUSDT", "binance", (e) => answers.push(e));
    if (release === "before") hold.release();
    if (outcome === "grant") core.answer().ok();
    else core.answer().refuse("no such symbol");
    await settle();
    if (release === "after") hold.release();
    hold.release();
    await settle();
    expect(core.sent).toEqual(commands);
    expect(answers).toEqual(heard);
  });
});

describe("the book feed of a window", () => {
  let fake: InstalledFakeIpc | null = null;
  afterEach(() => fake?.uninstall());

  it("does not unsubscribe a coin whose subscription the core refused", async () => {
    fake = installFakeIpc({
      subscribe_symbol: () => {
        throw "bybit does not list FOOUSDT";
      },
      unsubscribe_symbol: () => null,
    });
    const feed = bookFeedFor("FOOUSDT", "bybit");
    acquireBookFeed(feed);
    await settle();
    expect(feed.error()).toBe("bybit does not list FOOUSDT");
    releaseBookFeed(feed);
    await settle();
    expect(fake.calls.map((c) => c.command)).toEqual(["subscribe_symbol"]);
  });
});
