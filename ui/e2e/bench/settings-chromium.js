// Opening the settings window in Debian's Chromium: from the mount to the frame that paints it
// (the second animation frame after the render), and the synchronous part of it (render, style
// and layout), at the Trading section, twenty times, beside the 150 ms goal and a reference
// measured the same way in the same page: a bare React screen of sixty rows of plain text. The
// paint figure is bound below by the display's frame interval, which the reference shows.
//
//   cd ui && node e2e/bench/settings-chromium.js

import { openBenchPage, uiPath } from "./pageBench.js";

const MAIN = `
import ${uiPath("packages/tokens/src/tokens.css")};
import ${uiPath("packages/ui/src/styles/base.css")};
import ${uiPath("packages/ui/src/styles/kit.css")};
import { createElement } from ${uiPath("node_modules/react/index.js")};
import { flushSync } from ${uiPath("node_modules/react-dom/index.js")};
import { createRoot } from ${uiPath("node_modules/react-dom/client.js")};
import { SettingsWindow } from ${uiPath("src/settings/window/SettingsWindow.tsx")};

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

async function time(make) {
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;display:flex";
  document.body.append(host);
  const root = createRoot(host);
  const t0 = performance.now();
  flushSync(() => root.render(make()));
  void host.offsetHeight;
  const laidOut = performance.now() - t0;
  await frame();
  await frame();
  const painted = performance.now() - t0;
  root.unmount();
  host.remove();
  return { laidOut, painted };
}

const windowScreen = () =>
  createElement(SettingsWindow, { onLogout: () => {}, initialSection: "trading", onClose: () => {} });
const plainScreen = () =>
  createElement("div", null, Array.from({ length: 60 }, (_, i) => createElement("p", { key: i }, "Row " + i)));

window.runBench = async (n) => {
  const out = { window: [], plain: [] };
  for (let i = 0; i < n; i++) {
    out.window.push(await time(windowScreen));
    out.plain.push(await time(plainScreen));
  }
  return out;
};
document.title = "ready";
`;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const { page, close } = await openBenchPage(MAIN);
try {
  const figures = await page.evaluate((n) => window.runBench(n), 20);
  for (const [what, key] of [
    ["to first paint", "painted"],
    ["render, style and layout", "laidOut"],
  ]) {
    const ms = (list) => median(list.map((f) => f[key])).toFixed(1);
    console.log(
      `settings window open, ${what}, in Chromium: median ${ms(figures.window)} ms ` +
        `(goal ≤ 150 ms to first paint); reference, a bare React screen of 60 rows: median ` +
        `${ms(figures.plain)} ms`,
    );
  }
} finally {
  await close();
}
