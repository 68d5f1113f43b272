// Nothing covers anything: the main screens in the real window (the engine lays out the texts with
// its own fonts), on the offline demo, at 1600 x 1000 and at 1250 px wide, in English and in
// Russian. On each screen the page's own boxes are measured: two visible texts, or a text and a
// control, that overlap fail, and so does a text cut by its box (its element's scrollWidth past its
// clientWidth, or its line past a box that clips it or past the window). Every screen's picture
// is kept in the desktop tests' picture folder (HT_SCREENSHOT_DIR; build/reports/desktop in a full
// run), under layout/, beside the test reports. One program start serves every screen:
// the window is resized between the widths and reloaded for the other language.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { stack, startTerminal, waitForElement, waitInPage } from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const ROOT = join(here, "..", "..", "..");
const DEMO = join(ROOT, "scripts", "demo");
const SHOTS = join(
  process.env.HT_SCREENSHOT_DIR ?? join(ROOT, "build", "reports", "desktop"),
  "layout",
);

const SYMBOL = "BTCUSDT";
const CHART = '[data-panel-id="chart"]';
const WIDTHS = [1600, 1250];
const HEIGHT = 1000;

/** The terminal: the ladder beside the chart, which carries studies on its price pane and in a
 *  pane of its own. */
const TERMINAL = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.3, 0.7],
  children: [stack("ml", "ladder"), stack("mc", "chart")],
};
/** The on-chain market page beside the coin panel. */
const ONCHAIN = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.62, 0.38],
  children: [stack("om", "onchain-market"), stack("oc", "onchain")],
};

let terminal;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "41" } });
  const { page } = terminal;
  await waitForElement(page, ".ht-rail", 30000);
  // What the journal and the situations list show: two closed trades and one published idea,
  // stored at our service as the terminal stores them.
  const statuses = await page.evaluate(async (coin) => {
    const origins = JSON.parse(
      document.querySelector('meta[name="ht-origins"]').getAttribute("content"),
    );
    const { token } = await window.__htIpc.invoke("get_session");
    const post = (path, body) =>
      fetch(`${origins["service.api"]}${path}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      }).then((r) => r.status);
    const templates = await fetch(`${origins["service.api"]}/bots/templates`, {
      headers: { Authorization: `Bearer ${token}` },
    }).then((r) => r.json());
    const close = Date.now() - 20 * 60_000;
    const trade = (extId, symbol, side, pnlUsd, rMultiple, at) => ({
      extId,
      symbol,
      side,
      entry: 100,
      exit: 100 + pnlUsd,
      sizeUsd: 100,
      pnlUsd,
      pnlPct: pnlUsd,
      openTime: at - 30 * 60_000,
      closeTime: at,
      holdSec: 1800,
      rMultiple,
      tags: "terminal,breakout",
    });
    return [
      await post("/trades", trade("t-layout-win", coin, "LONG", 10, 2, close)),
      await post("/trades", trade("t-layout-loss", "ETHUSDT", "SHORT", -4, -1, close - 3600_000)),
      await post("/bots", { name: "log the price every minute", source: templates[0].source }),
      await post("/situations", {
        id: "layout-idea",
        symbol: coin,
        sym: coin.replace(/USDT$/, ""),
        side: "LONG",
        entry: 100,
        sl: 95,
        tp: 110,
        tps: [110],
        rr: 2,
        title: "Breakout retest above the range high",
        summary: "Long on the retest of the range high, stop under the last swing low.",
        tags: ["breakout", "retest"],
        isPublic: true,
        savedDrawings: [],
        indicators: {},
      }),
    ];
  }, SYMBOL);
  assert.deepEqual(statuses, [200, 200, 200, 200]);
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** Every overlap and cut text on the page as it is shown now, each as one line of text. Only
 *  what the trader can see counts: a text in a hidden box, or scrolled out of its list, does not;
 *  while a modal dialog is open only the dialog does. One walk over the shown part of the page
 *  collects the texts and the controls, then one sweep down the page compares only the boxes
 *  whose rows meet: a busy screen has thousands of texts, and every pair of them, read under
 *  load, ran past the time the test harness gives one read of the page. */
function findProblems() {
  const problems = [];
  const name = (e) => {
    const cls = typeof e.className === "string" ? e.className.trim().split(/\s+/)[0] : "";
    return e.tagName.toLowerCase() + (cls ? `.${cls}` : "");
  };
  const path = (e) => {
    const parts = [];
    for (let p = e; p && p !== document.body && parts.length < 3; p = p.parentElement) {
      parts.unshift(name(p));
    }
    return parts.join(" > ");
  };
  // Each element's style and clipping boxes read once.
  const styles = new Map();
  const styleOf = (e) => {
    let st = styles.get(e);
    if (st === undefined) styles.set(e, (st = getComputedStyle(e)));
    return st;
  };
  const clips = (style, axis) => style[`overflow${axis}`] !== "visible";
  const scrolls = (style, axis) => /auto|scroll/.test(style[`overflow${axis}`]);
  const laidOut = (e) => e.getClientRects().length > 0;
  // A notification card floats over the page until it times out or is dismissed: the cards are
  // measured among themselves (two cards laid over each other are a fault), not against the page
  // beneath them.
  const layerOf = (e) => e.closest(".ht-toast-lane");
  const modals = [...document.querySelectorAll('[aria-modal="true"]')].filter(laidOut);
  const scope = modals.at(-1) ?? document.body;

  // The boxes that clip an element's content, innermost last, each with the axes it clips and
  // whether it scrolls them.
  const chains = new Map();
  const clipChain = (e) => {
    if (!e || e === document.documentElement) return [];
    let chain = chains.get(e);
    if (chain !== undefined) return chain;
    chain = clipChain(e.parentElement);
    const style = styleOf(e);
    if (clips(style, "X") || clips(style, "Y")) {
      const pr = e.getBoundingClientRect();
      chain = [
        ...chain,
        {
          left: pr.left + e.clientLeft,
          top: pr.top + e.clientTop,
          right: pr.left + e.clientLeft + e.clientWidth,
          bottom: pr.top + e.clientTop + e.clientHeight,
          X: clips(style, "X") ? (scrolls(style, "X") ? "scroll" : "clip") : null,
          Y: clips(style, "Y") ? (scrolls(style, "Y") ? "scroll" : "clip") : null,
          by: e,
        },
      ];
    }
    chains.set(e, chain);
    return chain;
  };

  // The part of `r` (a box inside `e`) left by the boxes that clip it and by the window, from
  // the innermost out; a text out of a box that clips and does not scroll is cut. What a list
  // scrolls out of view is judged no further: only its shown part meets the boxes around it.
  const win = { left: 0, top: 0, right: innerWidth, bottom: innerHeight, X: "clip", Y: "clip" };
  const visiblePart = (e, r) => {
    const box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    let cut = null;
    for (const b of [...clipChain(e.parentElement)].reverse().concat(win)) {
      for (const [axis, lo, hi] of [
        ["X", "left", "right"],
        ["Y", "top", "bottom"],
      ]) {
        if (b[axis] === null) continue;
        if (b[axis] === "clip" && (box[lo] < b[lo] - 1 || box[hi] > b[hi] + 1)) {
          cut ??= b.by ? path(b.by) || "body" : "the window";
        }
        box[lo] = Math.max(box[lo], b[lo]);
        box[hi] = Math.min(box[hi], b[hi]);
      }
      if (box.right - box.left < 1 || box.bottom - box.top < 1) return { box: null, cut };
    }
    return { box, cut };
  };

  // One walk: a hidden, see-through, inert or drawn (svg, canvas) box is skipped with all it
  // holds; each line of a text node is a box of its own (a text that wraps beside another
  // inline text shares its first line with it).
  const CONTROL = 'button, input, select, textarea, [role="switch"]';
  const texts = [];
  const controls = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (node.nodeType === Node.TEXT_NODE) return NodeFilter.FILTER_ACCEPT;
      if (/^(svg|canvas|style|script|noscript|template)$/i.test(node.tagName)) {
        return NodeFilter.FILTER_REJECT;
      }
      if (node.inert || node.getAttribute("aria-hidden") === "true") {
        return NodeFilter.FILTER_REJECT;
      }
      const style = styleOf(node);
      if (style.display === "none" || style.opacity === "0") return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      if (!node.matches(CONTROL) || styleOf(node).visibility !== "visible") continue;
      const r = node.getBoundingClientRect();
      if (r.width < 2 || r.height < 2) continue;
      const { box } = visiblePart(node, r);
      if (box !== null) {
        controls.push({ text: name(node), e: node, box, control: true, layer: layerOf(node) });
      }
      continue;
    }
    const text = node.textContent.replace(/\s+/g, " ").trim();
    const e = node.parentElement;
    if (text === "" || !e || styleOf(e).visibility !== "visible") continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width < 2 || r.height < 2) continue;
      const { box, cut } = visiblePart(e, r);
      if (cut !== null) problems.push(`cut: "${text}" (${path(e)}) by ${cut}`);
      // A line scrolled out of its list has no box.
      if (box !== null) texts.push({ text, node, e, box, control: false, layer: layerOf(e) });
    }
  }
  // A text wider than its own box that clips it (an ellipsis included).
  const seen = new Set();
  for (const { text, e } of texts) {
    if (seen.has(e)) continue;
    seen.add(e);
    const style = styleOf(e);
    if (clips(style, "X") && !scrolls(style, "X") && e.scrollWidth > e.clientWidth + 1) {
      problems.push(`cut: "${text}" (${path(e)}) ${e.scrollWidth} px wide in ${e.clientWidth} px`);
    }
  }

  // Down the page: each box is compared with the boxes above it whose bottom it has not passed.
  const overlap = (a, b) =>
    Math.min(a.right, b.right) - Math.max(a.left, b.left) > 2 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2;
  const boxes = [...texts, ...controls].sort((a, b) => a.box.top - b.box.top);
  let open = [];
  for (const a of boxes) {
    open = open.filter((b) => b.box.bottom - a.box.top > 2);
    for (const b of open) {
      if ((a.control && b.control) || a.layer !== b.layer || !overlap(a.box, b.box)) continue;
      if (!a.control && !b.control) {
        if (a.node === b.node) continue;
        problems.push(`overlap: "${b.text}" (${path(b.e)}) and "${a.text}" (${path(a.e)})`);
        continue;
      }
      const [t, c] = a.control ? [b, a] : [a, b];
      if (c.e.contains(t.e) || t.e.contains(c.e)) continue;
      // A control's own label stands in it or beside it.
      if (c.e.labels && [...c.e.labels].some((l) => l.contains(t.e))) continue;
      problems.push(`overlap: "${t.text}" (${path(t.e)}) under ${path(c.e)}`);
    }
    open.push(a);
  }
  return [...new Set(problems)];
}

/** The window at `width` x HEIGHT, once the page has taken that size. */
async function resize(page, width) {
  await page.evaluate(
    async (size) => {
      await window.__htIpc.invoke("window:unmaximize");
      await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
      await window.__htIpc.invoke("window:set_size", size);
    },
    { width, height: HEIGHT },
  );
  await waitInPage(page, `the window at ${width} px`, 15000, (w) => window.innerWidth === w, width);
}

/** The page reloaded in `lang` on the dock `tree`, with the first-run tips seen. */
async function reloadInto(page, lang, tree) {
  await page.evaluate(
    ([language, coin, dock]) => {
      localStorage.setItem("hr_lang", language);
      localStorage.setItem("ht.firstRunTips.seen.v1", "1");
      localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
      localStorage.setItem("ht.lastSymbol", coin);
      localStorage.setItem("ht.symbolTabs", JSON.stringify([coin]));
      localStorage.setItem("ht.dockTree.v2", JSON.stringify(dock));
    },
    [lang, SYMBOL, tree],
  );
  await page.reload();
  await waitForElement(page, ".ht-rail", 30000);
}

/** Two frames later: what the last change laid out has been painted. */
const painted = (page) =>
  page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))),
  );

const railTo = async (page, id) => {
  await page.click(`.ht-rail__btn[data-rail-id="${id}"]`);
};

/** The chart's studies the terminal screen shows: a moving average and a volume profile on the
 *  price pane, an RSI in its own pane. Switched on once; the chart keeps them. */
async function switchStudiesOn(page) {
  await page.click(`${CHART} [data-tool="studies"]`);
  for (const type of ["ma", "volumeNodes", "rsi"]) {
    const row = `.ht-ind__row[data-type="${type}"]`;
    await waitForElement(page, row, 10000);
    if (await page.$eval(row, (e) => e.dataset.on === "true")) continue;
    await page.click(`${row} [role="switch"]`);
    await waitInPage(
      page,
      `${type} on`,
      10000,
      (sel) => {
        return document.querySelector(sel)?.dataset.on === "true";
      },
      row,
    );
  }
  await page.keyboard.press("Escape");
  await waitInPage(
    page,
    "the catalogue closed",
    10000,
    () => !document.querySelector(".ht-ind__row"),
  );
}

/** The settings window, from the menu bar's settings menu. */
async function openSettings(page) {
  await page.click(".ht-menubar__btn");
  await waitInPage(page, "the settings menu", 10000, () => {
    const items = [...document.querySelectorAll(".ht-menubar__item")];
    const all = items.at(-1);
    if (!all) return false;
    all.click();
    return true;
  });
}

/** A press on the scrim closes the settings window, as Escape does. */
async function closeSettings(page) {
  await page.$eval(".ht-settings-scrim", (scrim) =>
    scrim.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })),
  );
  await waitInPage(
    page,
    "the settings closed",
    10000,
    () => !document.querySelector(".ht-settings-box"),
  );
}

/** The screens, each opened from the one before and shown once `ready` answers true. */
const SCREENS = [
  {
    name: "terminal",
    open: (page) => railTo(page, "terminal"),
    ready: () =>
      document.querySelector('[data-panel-id="chart"] .ht-chart__plot[data-last-bar]') !== null &&
      document.querySelector('[data-panel-id="chart"] .ht-study-pane') !== null &&
      document.querySelector('[data-panel-id="ladder"] canvas') !== null,
  },
  {
    name: "settings",
    open: openSettings,
    ready: () => document.querySelector(".ht-settings-box") !== null,
    close: closeSettings,
  },
  // The row a search finds: the chart's pan button, whose Russian label is one long word.
  {
    name: "settings-search",
    open: async (page) => {
      await openSettings(page);
      await waitForElement(page, ".ht-settings__hd input", 10000);
      await page.type(".ht-settings__hd input", "drags the chart body");
    },
    ready: () => document.querySelector(".ht-settings-box .ht-setrow") !== null,
    close: closeSettings,
  },
  {
    name: "journal",
    open: (page) => railTo(page, "history"),
    ready: () => document.querySelector('.hj-row[data-id="t-layout-loss"]') !== null,
  },
  // A notice comes at any moment: here a fill's card, sent as a dock window sends its copies,
  // over the corner where the bots' universe lays out its floors (one card at the first width,
  // two stacked at the second).
  {
    name: "bots",
    open: async (page) => {
      await railTo(page, "bots");
      await waitForElement(page, "[data-script]", 30000);
      await page.click("[data-script]");
      await page.evaluate(() =>
        window.__htIpc.invoke("event:emit", {
          event: "ht:toast",
          payload: {
            id: `dock-1:layout-${innerWidth}`,
            kind: "fill",
            title: "Order filled",
            detail: "BTCUSDT buy 0.01 at 65000",
            createdAt: Date.now(),
            ttlMs: 600_000,
            from: "dock-1",
          },
        }),
      );
    },
    ready: () =>
      document.querySelector("[data-script][aria-pressed=true]") !== null &&
      document.querySelector(".cm-content") !== null &&
      document.querySelector(".ht-toast-lane .ht-toast") !== null,
  },
  {
    name: "situations",
    open: (page) => railTo(page, "situations"),
    ready: () => document.querySelector(".st-card") !== null,
  },
];

const ONCHAIN_SCREEN = {
  name: "onchain",
  ready: () => {
    const text = document.querySelector(".oc-figures")?.innerText ?? "";
    return /\$\d/.test(text) && document.querySelectorAll(".oc-screen .oc-flow__bar").length > 1;
  },
};

/** Measures the screen now shown and keeps its picture; answers its problems, each named. */
async function measure(page, lang, width, screen) {
  await waitInPage(page, `the ${screen.name} screen`, 60000, screen.ready);
  await painted(page);
  await page.screenshot({ path: join(SHOTS, `${screen.name}-${lang}-${width}.png`) });
  const found = await page.evaluate(findProblems);
  return found.map((p) => `${screen.name} ${lang} ${width}: ${p}`);
}

for (const lang of ["en", "ru"]) {
  test(`the main screens in ${lang === "en" ? "English" : "Russian"} have no overlapping or cut text at both widths`, async () => {
    const { page } = terminal;
    const problems = [];
    await reloadInto(page, lang, TERMINAL);
    for (const width of WIDTHS) {
      await resize(page, width);
      for (const screen of SCREENS) {
        await screen.open(page);
        if (screen.name === "terminal" && !(await page.$(`${CHART} .ht-study-pane`))) {
          await waitForElement(page, `${CHART} .ht-chart__plot[data-last-bar]`, 60000);
          await switchStudiesOn(page);
        }
        problems.push(...(await measure(page, lang, width, screen)));
        await screen.close?.(page);
      }
    }
    await reloadInto(page, lang, ONCHAIN);
    for (const width of WIDTHS) {
      await resize(page, width);
      problems.push(...(await measure(page, lang, width, ONCHAIN_SCREEN)));
    }
    assert.deepEqual(problems, []);
  });
}
