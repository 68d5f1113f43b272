import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { ManualClock } from "../../shared/manualClock";
import { SupplyCard, UnlockCalendar } from "./blocks";
import { FlowChart } from "./FlowChart";
import { readCoinPanel, type Supply } from "./model";
import { OnchainPanel, PANEL_POLL_MS } from "./OnchainPanel";
import {
  DETAIL_POLL_MS,
  OVERVIEW_CHECK_MS,
  OVERVIEW_FRESH_MS,
  OnchainScreen,
} from "./OnchainScreen";
import { CoinIcon } from "./pieces";
import { ScoreGauge } from "./ScoreGauge";

// The coin search reads the tradable universe; the page never asks the venue in these tests.
vi.mock("../../shared/useUniverse", () => ({
  useTradableUniverse: () =>
    ["BTCUSDT", "ETHUSDT", "1000PEPEUSDT", "BTCDOMUSDT"].map((symbol) => ({
      symbol,
      baseAsset: symbol.replace(/USDT$/, ""),
      venue: "binance",
      filters: {},
    })),
}));

afterEach(cleanup);

const text = () => document.body.textContent ?? "";
const settle = () => act(async () => {});

/** A stand-in for the service client: answers by path prefix, counting every request. */
function service(answers: Record<string, unknown | (() => unknown)>) {
  const asked: string[] = [];
  const request = vi.fn((path: string) => {
    asked.push(path);
    const key = Object.keys(answers).find((k) => path.startsWith(k));
    const answer = key === undefined ? undefined : answers[key];
    const value = typeof answer === "function" ? (answer as () => unknown)() : answer;
    return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
  });
  return { request, asked };
}

const supply = (over: Partial<Supply>): Supply => ({
  name: "Pepe",
  rank: 30,
  circ: 4.2e14,
  total: 4.2e14,
  max: null,
  mcapUsd: 4e9,
  fdvUsd: 4e9,
  volume24hUsd: null,
  dominance: null,
  pctCirc: 95.6,
  deltas: { d1: null, d7: null, d30: null },
  ...over,
});

describe("the on-chain pieces", () => {
  it("a coin icon is the bundled icon of the base without its multiplier, else its letter", () => {
    render(<CoinIcon symbol="BTCUSDT" />);
    const img = document.querySelector("img")!;
    // Served with the pages, never from another origin.
    const src = img.getAttribute("src") ?? "";
    expect(src).toMatch(/btc[^/]*\.svg/);
    expect(src).not.toMatch(/^([a-z]+:|\/\/)/i);
    fire(img, new Event("error"));
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector(".oc-icon--badge")?.textContent).toBe("B");
    cleanup();
    // A coin the set does not have asks for nothing.
    render(<CoinIcon symbol="1000PEPEUSDT" />);
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector(".oc-icon--badge")?.textContent).toBe("P");
  });

  it("a supply of 95.6 % circulating reads mostly diluted with the bar capped full", () => {
    render(<SupplyCard supply={supply({ pctCirc: 95.6 })} />);
    expect(text()).toContain("95.6% of supply circulating — mostly diluted already");
    render(<SupplyCard supply={supply({ pctCirc: 104 })} />);
    const widths = [...document.querySelectorAll<HTMLElement>(".oc-circ .oc-bar__fill")].map(
      (e) => e.style.width,
    );
    expect(widths).toEqual(["95.6%", "100%"]);
  });

  it("supply, unlocks and whales show their unavailable texts", () => {
    render(<SupplyCard supply={null} />);
    render(<UnlockCalendar available={false} unlocks={[]} openedAt={0} onSelect={() => {}} />);
    expect(text()).toContain("SUPPLY DATA UNAVAILABLE");
    expect(text()).toContain("UNLOCK FEED TEMPORARILY UNAVAILABLE");
    expect(text()).toContain("diagnostics: GET /onchain/unlocks (errors field)");
  });

  it("an unlock dated in the past reads today, and its tile selects the coin", () => {
    const onSelect = vi.fn();
    const opened = 1_700_000_000_000;
    render(
      <UnlockCalendar
        available
        openedAt={opened}
        onSelect={onSelect}
        unlocks={[
          {
            base: "arb",
            date: opened - 86_400_000,
            usdEst: 5e7,
            amountTokens: 1e8,
            pctOfCirc: 2.5,
            pctOfTotal: 1,
          },
        ]}
      />,
    );
    expect(document.querySelector(".oc-unlock__days")?.textContent).toBe("today");
    expect(text()).toContain("2.50% circ");
    expect(text()).toContain("1.00% of total supply");
    click(document.querySelector(".oc-unlock"));
    expect(onSelect).toHaveBeenCalledWith("ARBUSDT");
  });

  it("a flow series of one point shows NO DATA", () => {
    const last = {
      oiUsd: 1,
      oiChgPct: null,
      netflowUsd: 1,
      lsTop: null,
      price: 1,
      priceChgPct: null,
    };
    render(<FlowChart series={{ ts: [1], netflowUsd: [1], oiUsd: [1], last }} />);
    expect(text()).toContain("NO DATA");
    expect(document.querySelector(".oc-flow__bar")).toBeNull();
  });

  it.each([
    [9, "var(--acc)", "ht-badge--info", "+9"],
    [-10, "var(--bear)", "ht-badge--bear", "\u221210"],
    [40, "var(--bull)", "ht-badge--bull", "+40"],
  ])("a score of %s is drawn in %s with %s", (score, color, badge, shown) => {
    render(<ScoreGauge score={score} bias="<i>neutral</i>" components={[]} />);
    const num = document.querySelector<HTMLElement>(".oc-gauge__num")!;
    expect(num.style.color).toBe(color);
    expect(num.textContent).toBe(shown);
    const b = document.querySelector(`.${badge}`)!;
    // The service's bias stays text, never markup.
    expect(b.textContent).toBe("<i>neutral</i>");
    expect(b.querySelector("i")).toBeNull();
  });
});

const PANEL = {
  moneyFlow: {
    h1: { value: 1_500, changePct: 12 },
    h24: { value: -1_234_567, changePct: null },
    d7: null,
    d30: null,
  },
  whales: [],
  whaleAgg: null,
  supply: null,
  exchangeVolumes: {
    exchanges: [{ exchange: "Binance", vol24h: { value: 2e9, changePct: 5 } }],
    totals: { vol24h: { value: 2e9, changePct: 5 } },
    available: true,
  },
};

describe("the coin panel", () => {
  it("asks at once and every minute, keeps the last data through a failure and stops when closed", async () => {
    const clock = new ManualClock();
    let fail = false;
    const { request, asked } = service({
      "/onchain/coinpanel/": () => (fail ? new Error("down") : PANEL),
    });
    const view = render(<OnchainPanel symbol="ETHUSDT" request={request} clock={clock} />);
    expect(text()).toContain("Loading ETH");
    await settle();
    expect(asked).toEqual(["/onchain/coinpanel/ETHUSDT"]);
    expect(text()).toContain("+$1.5K");
    expect(text()).toContain("\u2212$1.23M");
    expect(text()).toContain("Binance");
    expect(text()).toContain("NO WHALE POSITIONS ≥ $100K ON THIS COIN");
    expect(text()).toContain("SUPPLY DATA UNAVAILABLE");

    fail = true;
    act(() => clock.advance(PANEL_POLL_MS - 1));
    expect(asked).toHaveLength(1);
    act(() => clock.advance(1));
    await settle();
    expect(asked).toHaveLength(2);
    expect(text()).toContain("feed error — retrying");
    expect(text()).toContain("+$1.5K");

    view.unmount();
    expect(clock.pending).toBe(0);
  });

  it("drops an answer for the coin it no longer shows", async () => {
    const clock = new ManualClock();
    let resolveOld: (v: unknown) => void = () => {};
    const request = vi.fn((path: string) =>
      path.endsWith("AUSDT")
        ? new Promise((r) => (resolveOld = r))
        : Promise.resolve({ ...PANEL, moneyFlow: null }),
    );
    const view = render(<OnchainPanel symbol="AUSDT" request={request} clock={clock} />);
    view.rerender(<OnchainPanel symbol="BUSDT" request={request} clock={clock} />);
    await settle();
    resolveOld(PANEL);
    await settle();
    expect(text()).toContain("Flow provider did not answer — retrying.");
    expect(text()).not.toContain("+$1.5K");
  });

  it("switches to spot turnover: two buckets of 50 hourly candles, 47 give no spot market", async () => {
    const clock = new ManualClock();
    let candles = 50;
    const { request, asked } = service({
      "/onchain/coinpanel/": PANEL,
      "/market/spot-klines": () =>
        Array.from({ length: candles }, (_, i) => [i, "1", "1", "1", "1", "1", i, "1000"]),
    });
    render(<OnchainPanel symbol="ETHUSDT" request={request} clock={clock} />);
    await settle();
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "SPOT"));
    await settle();
    expect(asked).toContain("/market/spot-klines?symbol=ETHUSDT&interval=1h&limit=744");
    expect(text()).toContain("Spot volume growth");
    expect(document.querySelectorAll(".oc-spot__bar")).toHaveLength(2);
    expect(text()).toContain("$24.0K");
    expect(text()).not.toContain("spot turnover");
    candles = 47;
    act(() => clock.advance(PANEL_POLL_MS));
    await settle();
    expect(text()).toContain("no spot market");
  });

  it("reads the panel's unavailable volumes as unavailable", () => {
    expect(readCoinPanel({ exchangeVolumes: null }).exchangeVolumes).toBeNull();
  });
});

const DETAIL = {
  series: {
    ts: [1_700_000_000_000, 1_700_003_600_000, 1_700_007_200_000],
    netflowUsd: [1e6, -2e6, 3e6],
    oiUsd: [5e9, 5.1e9, 5.2e9],
    last: {
      oiUsd: 5.2e9,
      oiChgPct: 4,
      netflowUsd: 3e6,
      lsTop: 1.25,
      price: 65_000,
      priceChgPct: -1.5,
    },
  },
  whales: [],
  whaleAgg: null,
  supply: null,
  score: {
    score: 9,
    bias: "neutral",
    components: [{ key: "flow", label: "Taker flow", value: 4.5, max: 25 }],
  },
};

const OVERVIEW = {
  movers: {
    flowIn: [{ symbol: "SOLUSDT", netflowUsd: 5e6, oiChgPct: 1, priceChgPct: 2 }],
    flowOut: [],
    oiGainers: [],
    oiLosers: [],
  },
  whaleTop: [],
  whalePerCoin: [],
  unlocksSoon: [],
  unlocksAvailable: false,
  updatedAt: 1,
};

describe("the market page", () => {
  it("checks the overview every 15 s until it has one, then asks only once it is 110 s old", async () => {
    const clock = new ManualClock();
    let down = true;
    const { request, asked } = service({
      "/onchain/overview": () => (down ? new Error("down") : OVERVIEW),
      "/onchain/coin/": DETAIL,
    });
    render(<OnchainScreen request={request} clock={clock} />);
    await settle();
    const overviews = () => asked.filter((p) => p === "/onchain/overview").length;
    expect(overviews()).toBe(1);
    down = false;
    act(() => clock.advance(OVERVIEW_CHECK_MS));
    await settle();
    expect(overviews()).toBe(2);
    expect(text()).toContain("SOL");
    // Fresh for 110 s: the checks at 15 s steps skip until the answer is that old.
    for (let t = 0; t < 105_000; t += OVERVIEW_CHECK_MS)
      act(() => clock.advance(OVERVIEW_CHECK_MS));
    await settle();
    expect(overviews()).toBe(2);
    act(() => clock.advance(OVERVIEW_CHECK_MS));
    await settle();
    expect(overviews()).toBe(3);
    expect(OVERVIEW_FRESH_MS).toBe(110_000);
  });

  it("shows the coin's figures, score and flow, and the unavailable texts for whales, supply and unlocks", async () => {
    const clock = new ManualClock();
    const onSelect = vi.fn();
    const { request, asked } = service({ "/onchain/overview": OVERVIEW, "/onchain/coin/": DETAIL });
    render(<OnchainScreen request={request} clock={clock} onSelectSymbol={onSelect} />);
    expect(text()).toContain("Loading BTC");
    await settle();
    expect(asked).toContain("/onchain/coin/BTCUSDT?period=1h&limit=48");
    expect(text()).not.toContain("Loading BTC");
    expect(text()).toContain("$5.20B");
    expect(text()).toContain("+$3.00M");
    expect(text()).toContain("1.25");
    expect(document.querySelector(".oc-gauge__num")?.textContent).toBe("+9");
    expect(document.querySelectorAll(".oc-flow__bar")).toHaveLength(3);
    expect(text()).toContain("NO WHALE POSITIONS ≥ $100K ON THIS COIN");
    expect(text()).toContain("SUPPLY DATA UNAVAILABLE");
    expect(text()).toContain("UNLOCK FEED TEMPORARILY UNAVAILABLE");
    expect(text()).not.toMatch(/not available/i);
    // The price is the last bar's close, and says so: it is not the live price.
    expect(document.querySelector(".oc-coin__price")?.nextElementSibling?.textContent).toBe(
      "1H close",
    );

    click([...document.querySelectorAll("button")].find((b) => b.textContent === "OPEN CHART ↗"));
    expect(onSelect).toHaveBeenCalledWith("BTCUSDT");

    // A mover's row picks its coin; a period chip asks again at once, then every minute.
    click(document.querySelector(".oc-movers .oc-mover"));
    await settle();
    expect(asked).toContain("/onchain/coin/SOLUSDT?period=1h&limit=48");
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "1D"));
    await settle();
    expect(asked.at(-1)).toBe("/onchain/coin/SOLUSDT?period=1d&limit=60");
    const before = asked.length;
    act(() => clock.advance(DETAIL_POLL_MS));
    await settle();
    expect(asked.slice(before)).toContain("/onchain/coin/SOLUSDT?period=1d&limit=60");
  });

  it("finds coins in the universe without asking the service, and Enter picks the first", async () => {
    const { request, asked } = service({ "/onchain/overview": OVERVIEW, "/onchain/coin/": DETAIL });
    render(<OnchainScreen request={request} clock={new ManualClock()} />);
    await settle();
    const input = document.querySelector<HTMLInputElement>(".oc-search input")!;
    typeInto(input, "pepe");
    expect([...document.querySelectorAll(".oc-search__base")].map((e) => e.textContent)).toEqual([
      "1000PEPE",
    ]);
    typeInto(input, "eth");
    key(input, "Enter");
    await settle();
    expect(asked.at(-1)).toBe("/onchain/coin/ETHUSDT?period=1h&limit=48");
    expect(input.value).toBe("");
    expect(document.querySelector(".oc-search__list")).toBeNull();
  });

  it("says the score is unavailable when the service has none", async () => {
    const { request } = service({
      "/onchain/overview": OVERVIEW,
      "/onchain/coin/": { ...DETAIL, score: null, series: null },
    });
    render(<OnchainScreen request={request} clock={new ManualClock()} />);
    await settle();
    expect(text()).toContain("SCORE UNAVAILABLE");
    expect(text()).toContain("NO DATA");
  });
});
