// The pages' main-thread work per market event in Debian's Chromium, at 20 feeds: each coin has
// a ladder panel's book feed and a trading panel's session listening, as in a terminal of 20
// panels. The page's transport stands in for the shell's bridge (the payload arrives as JSON text,
// is parsed once and handed to every listener of its name). Per event kind (a book delta, a tape
// batch, a cluster update of the bins that traded, merged into the 60 buckets held) it times the
// delivery plus the animation frame's drain that the event queued, beside a reference of parsing
// the same text and posting it to a worker, each summed over groups of ten ticks of the 20 feeds
// and divided by the group's events, and prints the median of the groups with the ratio (goal
// ≤ 2×). Then a minute of the 20 feeds at their normal pace (20 ticks a second each) under a
// long-task observer: the goal is no task over 50 ms.
//
//   cd ui && node e2e/bench/feed-chromium.js

import { openBenchPage, uiPath } from "./pageBench.js";

const src = (path) => uiPath(`src/${path}`);

const MAIN = `
import { acquireBookFeed, bookFeedFor } from ${src("market/book/bookFeed.ts")};
import { SymbolTradingSession, windowSessionDeps } from ${src("trading/session/symbolSession.ts")};

// The shell's bridge as the page sees it: one parse per event, then every listener of its name.
const listeners = new Map();
window.__htIpc = {
  invoke: (command) =>
    command === "subscribe_symbol" || command === "unsubscribe_symbol"
      ? Promise.resolve(null)
      : Promise.reject("not in the benchmark"),
  listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (p) => handler(p);
    set.add(entry);
    return () => set.delete(entry);
  },
};
function deliver(name, text) {
  const set = listeners.get(name);
  if (!set) return;
  const payload = JSON.parse(text);
  for (const handler of Array.from(set)) handler(payload);
}

const FEEDS = 20;
const symbols = Array.from({ length: FEEDS }, (_, i) => "C" + String(i).padStart(2, "0") + "USDT");
const venue = "binance";
const deps = { ...windowSessionDeps, service: () => Promise.reject("not in the benchmark"),
  loadBinanceKeys: () => Promise.resolve(false), filters: () => null };
for (const s of symbols) {
  acquireBookFeed(bookFeedFor(s, venue));
  new SymbolTradingSession(s, {}, deps).start();
}

const price = (i) => Math.round((100 + i * 0.01) * 100) / 100;
function snapshot(symbol) {
  const bids = [], asks = [];
  for (let i = 1; i <= 1000; i++) {
    bids.push([price(-i), 5 + ((i * 7919) % 97)]);
    asks.push([price(i), 5 + ((i * 104729) % 89)]);
  }
  return JSON.stringify({ symbol, venue, bids, asks, seq: 1, ts: Date.now() });
}
let seq = 1;
function bookDelta(symbol) {
  seq++;
  const bids = [], asks = [];
  for (let k = 0; k < 20; k++) {
    bids.push([price(-1 - ((seq * 7 + k * 13) % 200)), (seq + k) % 50]);
    asks.push([price(1 + ((seq * 11 + k * 17) % 200)), (seq + k * 3) % 40]);
  }
  const now = Date.now();
  return JSON.stringify({ symbol, venue, bids, asks, seq, ts: now, emitTs: now });
}
function tapeTrade(symbol) {
  const now = Date.now();
  const out = [];
  for (let k = 0; k < 8; k++) {
    out.push({ symbol, venue, price: price((seq + k) % 5 - 2), qty: 0.1 + k, isBuyerMaker: k % 2 === 0,
      ts: now, orderType: "MARKET" });
  }
  return JSON.stringify(out);
}
const BINS = 400;
const bin = (b) => ({ buy_vol: ((b * 31 + seq) % 17) + 0.5, sell_vol: ((b * 7 + seq) % 13) + 0.25 });
const minute = () => Math.floor(Date.now() / 60000) * 60;
/** A feed's first update: its 60 newest buckets whole. */
function clusterHistory(symbol) {
  const candles = [];
  for (let k = 59; k >= 0; k--) {
    const clusters = {};
    for (let b = 0; b < BINS; b++) clusters[String(10000 + b)] = bin(b);
    candles.push({ bucket_start: minute() - k * 60, bin_size: 0.01, open: 100, close: 100.5, clusters });
  }
  return JSON.stringify({ candles, symbol, venue });
}
/** A later update: the bins of the newest bucket that traded since the one before. */
function clusterUpdate(symbol) {
  const clusters = {};
  for (let k = 0; k < 8; k++) clusters[String(10000 + ((seq * 5 + k * 3) % BINS))] = bin(seq + k);
  const candles = [{ bucket_start: minute(), bin_size: 0.01, open: 100, close: 100.5, clusters }];
  return JSON.stringify({ candles, partial: true, symbol, venue });
}
const MAKE = { bookDelta, tapeTrade, clusterUpdate };

const worker = new Worker(URL.createObjectURL(new Blob(["onmessage = () => {};"], { type: "text/javascript" })));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// A page without cross-origin isolation reads a clock clamped to 0.1 ms steps (with a random
// threshold inside each step, so the steps average out), while a tick of the 20 feeds (one event
// of the kind for every coin) costs about a millisecond. So each figure is a group of GROUP ticks:
// the times of its ticks summed and divided by its events, the median taken over the groups. Each
// tick is still one event per coin and one frame, as at the feeds' pace, and the reference's tick
// runs just before ours, so that a change in the machine's load hits both alike.
const WARM = 20;
const GROUP = 10;
window.runBench = async (groups) => {
  for (const s of symbols) {
    deliver("bookSnapshot", snapshot(s));
    deliver("clusterUpdate", clusterHistory(s));
  }
  await frame();
  const rounds = WARM + groups * GROUP;
  const out = {};
  for (const name of Object.keys(MAKE)) {
    const ticks = [];
    for (let i = 0; i < rounds; i++) ticks.push(symbols.map((s) => MAKE[name](s)));
    const ours = [], ref = [];
    let oursSum = 0, refSum = 0;
    for (let i = 0; i < rounds; i++) {
      const texts = ticks[i];
      await frame();
      const r0 = performance.now();
      for (const text of texts) worker.postMessage(JSON.parse(text));
      const posted = performance.now() - r0;
      await frame();
      // Frame callbacks run in the order they were asked for: one asked before the delivery
      // and one after it bracket everything the delivery queued for the next frame.
      let frameStart = 0;
      requestAnimationFrame(() => (frameStart = performance.now()));
      const t0 = performance.now();
      for (const text of texts) deliver(name, text);
      const delivered = performance.now() - t0;
      const drain = await new Promise((resolve) =>
        requestAnimationFrame(() => resolve(performance.now() - frameStart)),
      );
      if (i < WARM) continue;
      refSum += posted;
      oursSum += delivered + drain;
      if ((i - WARM + 1) % GROUP === 0) {
        ref.push(refSum / (GROUP * FEEDS));
        ours.push(oursSum / (GROUP * FEEDS));
        refSum = oursSum = 0;
      }
    }
    out[name] = { ours: median(ours), ref: median(ref) };
  }
  return out;
};

/** The 20 feeds at their pace for ms: every coin a book delta each 50 ms, a tape batch and the
 *  cluster update of its trades each 100 ms; returns the long tasks seen. */
window.runPaced = (ms) =>
  new Promise((resolve) => {
    // Each event is a task of its own, as the bridge's messages are; the coins' ticks are spread
    // over the 50 ms. The texts are made beforehand, so the tasks hold only the page's own work.
    const pool = new Map();
    for (const s of symbols) {
      for (const [name, count] of [["bookDelta", 40], ["tapeTrade", 20], ["clusterUpdate", 20]]) {
        pool.set(s + name, Array.from({ length: count }, () => MAKE[name](s)));
      }
    }
    let sent = 0;
    const channel = new MessageChannel();
    const queue = [];
    channel.port1.onmessage = () => {
      const [name, text] = queue.shift();
      deliver(name, text);
    };
    const send = (name, symbol) => {
      const texts = pool.get(symbol + name);
      queue.push([name, texts[sent++ % texts.length]]);
      channel.port2.postMessage(null);
    };
    const long = [];
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) long.push(e.duration);
    });
    observer.observe({ entryTypes: ["longtask"] });
    const timers = symbols.map((s, i) =>
      setTimeout(() => {
        let n = 0;
        timers[i] = setInterval(() => {
          n++;
          send("bookDelta", s);
          if (n % 2 === 0) {
            send("tapeTrade", s);
            send("clusterUpdate", s);
          }
        }, 50);
      }, (i * 50) / FEEDS),
    );
    setTimeout(() => {
      for (const t of timers) clearInterval(t);
      setTimeout(() => {
        observer.disconnect();
        resolve(long);
      }, 200);
    }, ms);
  });
document.title = "ready";
`;

const { page, close } = await openBenchPage(MAIN);
try {
  const figures = await page.evaluate(() => window.runBench(40));
  for (const [name, f] of Object.entries(figures)) {
    console.log(
      `${name} at 20 feeds in Chromium: main thread median ${f.ours.toFixed(4)} ms, ` +
        `reference (parse and post to a worker) ${f.ref.toFixed(4)} ms, ` +
        `ratio ${(f.ours / f.ref).toFixed(2)}× (goal ≤ 2×)`,
    );
  }
  const seconds = Number(process.env.HT_FEED_BENCH_SECONDS ?? 60);
  const paced = await page.evaluate((ms) => window.runPaced(ms), seconds * 1000);
  const worst = paced.length ? `${Math.max(...paced).toFixed(0)} ms` : "none";
  console.log(
    `20 feeds at their pace for ${seconds} s in Chromium: ${paced.length} long tasks (> 50 ms), ` +
      `the longest ${worst} (goal: none)`,
  );
} finally {
  await close();
}
