// A filter keystroke in the trade journal in Debian's Chromium, with 5,000 trades loaded: the
// synchronous part (React's render and commit of the filtered list, style and layout) and the time
// to the frame that paints it, from the search box's input event, over keystrokes that narrow the
// list to one symbol and widen it back to all 5,000, beside the 16 ms goal and a reference measured
// the same way in the same page: a bare React list of the same 5,000 symbols as plain text behind
// the same search box. The paint figure waits for two animation frames and so is bound below by
// the display's frame interval, which the reference shows.
//
//   cd ui && node e2e/bench/journal-chromium.js

import { openBenchPage, uiPath } from "./pageBench.js";

const MAIN = `
import ${uiPath("packages/tokens/src/tokens.css")};
import ${uiPath("packages/ui/src/styles/base.css")};
import { createElement, useState } from ${uiPath("node_modules/react/index.js")};
import { flushSync } from ${uiPath("node_modules/react-dom/index.js")};
import { createRoot } from ${uiPath("node_modules/react-dom/client.js")};
import { TradeJournal } from ${uiPath("packages/journal/src/TradeJournal.tsx")};

const T0 = 1_700_000_000_000;
const SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT", "DOGEUSDT", "XRPUSDT"];
const rows = Array.from({ length: 5000 }, (_, i) => ({
  extId: "t-" + i,
  symbol: SYMBOLS[i % SYMBOLS.length],
  side: i % 2 === 0 ? "LONG" : "SHORT",
  entry: 100,
  exit: 100 + (i % 11) - 5,
  sizeUsd: 1000,
  pnlUsd: (i % 11) - 5,
  pnlPct: (i % 11) - 5,
  openTime: T0 - i * 60_000 - 30_000,
  closeTime: T0 - i * 60_000,
  tags: i % 3 === 0 ? "binance,breakout" : "terminal,chased,late-entry,news",
}));

// The service's 25 pages of 200 rows.
const api = async (path) => {
  const before = /before=(\\d+)/.exec(path);
  const from = before ? Number(before[1]) : 0;
  const page = rows.slice(from, from + 200);
  return { trades: page, nextCursor: from + 200 < rows.length ? String(from + 200) : null };
};

function PlainList() {
  const [search, setSearch] = useState("");
  const shown = rows.filter((r) => r.symbol.includes(search.toUpperCase()));
  return createElement(
    "div",
    { style: { width: "390px", height: "100%", overflow: "auto" } },
    createElement("input", { className: "plain-search", value: search, onChange: (e) => setSearch(e.target.value) }),
    shown.map((r) => createElement("div", { key: r.extId }, r.symbol + " " + r.pnlUsd + " $")),
  );
}

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;

async function mount(make) {
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;display:flex";
  document.body.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(make()));
  return { host, root };
}

/** Types each text into the search box, one keystroke at a time. */
async function keystrokes(input, texts) {
  const out = [];
  for (const text of texts) {
    await frame();
    const t0 = performance.now();
    setValue.call(input, text);
    // A typed key is a discrete event: React renders and commits before the dispatch returns.
    input.dispatchEvent(new Event("input", { bubbles: true }));
    void document.body.offsetHeight;
    const laidOut = performance.now() - t0;
    await frame();
    await frame();
    out.push({ laidOut, painted: performance.now() - t0 });
  }
  return out;
}

const TEXTS = Array.from({ length: 20 }, (_, i) => (i % 2 === 0 ? "B" : ""));

window.runBench = async () => {
  const journal = await mount(() =>
    createElement(TradeJournal, {
      api,
      onSync: null,
      openPositions: [],
      fapiBase: "http://127.0.0.1:9",
      storage: window.localStorage,
    }),
  );
  while (!/5000 positions/.test(journal.host.textContent)) await frame();
  const shownRows = () => journal.host.querySelectorAll(".hj-row").length;
  const figures = { journal: await keystrokes(journal.host.querySelector(".hj-search"), TEXTS) };
  figures.rowsInDom = shownRows();
  journal.root.unmount();
  journal.host.remove();
  const plain = await mount(() => createElement(PlainList));
  figures.plain = await keystrokes(plain.host.querySelector(".plain-search"), TEXTS);
  plain.root.unmount();
  plain.host.remove();
  return figures;
};
document.title = "ready";
`;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const max = (list) => Math.max(...list);

const { page, close } = await openBenchPage(MAIN);
try {
  const figures = await page.evaluate(() => window.runBench());
  for (const [what, key] of [
    ["render, commit, style and layout", "laidOut"],
    ["to the painted frame", "painted"],
  ]) {
    const ms = (list, f) => f(list.map((x) => x[key])).toFixed(1);
    console.log(
      `journal filter keystroke over 5,000 trades, ${what}, in Chromium: median ` +
        `${ms(figures.journal, median)} ms, worst ${ms(figures.journal, max)} ms ` +
        `(goal ≤ 16 ms); reference, a bare React list of the 5,000 symbols: median ` +
        `${ms(figures.plain, median)} ms, worst ${ms(figures.plain, max)} ms`,
    );
  }
  console.log(`journal rows in the page after the last keystroke: ${figures.rowsInDom} of 5,000`);
} finally {
  await close();
}
