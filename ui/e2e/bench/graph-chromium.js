// Panning the bot graph editor's canvas in Debian's Chromium: the editor with 200 nodes and 250
// edges in a 1400 × 860 window, dragged across by the mouse one step per animation frame (the
// canvas widget's own pan handler moves the view), under the engine's tracing. Prints the median
// main-thread frame (the mouse handling, style, layout and paint) beside the 16 ms goal, and
// beside a reference measured the same way in the same page: the same editor with two nodes.
//
//   cd ui && node e2e/bench/graph-chromium.js

import { openBenchPage, traceFrames, uiPath } from "./pageBench.js";

const MAIN = `
import ${uiPath("packages/tokens/src/tokens.css")};
import ${uiPath("packages/ui/src/styles/base.css")};
import ${uiPath("packages/ui/src/styles/kit.css")};
import { createElement } from ${uiPath("node_modules/react/index.js")};
import { createRoot } from ${uiPath("node_modules/react-dom/client.js")};
import { GraphEditor } from ${uiPath("src/bots/graph/GraphEditor.tsx")};

// 100 expressions chained through their left operand, 100 lets storing them, the lets chained
// by exec wires: 200 nodes, 99 + 100 + 51 = 250 edges.
function big() {
  const nodes = [];
  const edges = [];
  for (let i = 0; i < 100; i++) {
    const x = (i % 10) * 300;
    const y = Math.floor(i / 10) * 340;
    nodes.push({ id: "b" + i, kind: "binop", op: "+", literalRhs: 1, position: { x, y } });
    nodes.push({ id: "l" + i, kind: "let", varName: "v" + i, position: { x: x + 60, y: y + 170 } });
    if (i > 0) edges.push({ id: "c" + i, source: "b" + (i - 1), sourceHandle: "out", target: "b" + i, targetHandle: "lhs", kind: "data" });
    edges.push({ id: "s" + i, source: "b" + i, sourceHandle: "out", target: "l" + i, targetHandle: "value", kind: "data" });
    if (i < 51) edges.push({ id: "e" + i, source: "l" + i, sourceHandle: "exec-out", target: "l" + (i + 1), targetHandle: "exec-in", kind: "exec" });
  }
  return { version: 1, strategyName: "Bench", params: [], state: [], nodes, edges };
}

function small() {
  return {
    version: 1, strategyName: "Bench", params: [], state: [], edges: [],
    nodes: [
      { id: "t", kind: "trigger", trigger: "OnTick", position: { x: 0, y: 0 } },
      { id: "l", kind: "let", varName: "v", position: { x: 300, y: 0 } },
    ],
  };
}

const script = { id: "bench", name: "Bench", status: "DRAFT", source: "", builderJson: null,
  report: null, validationReport: null, astHash: null };
const noop = () => {};
const host = document.createElement("div");
host.style.cssText = "position:fixed;left:0;top:0;width:1400px;height:860px";
document.body.append(host);
const root = createRoot(host);
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

window.mount = async (which) => {
  root.render(createElement(GraphEditor, {
    key: which, initial: which === "big" ? big() : small(), script, compiling: false,
    onSave: async () => {}, onCompile: async () => {}, onNameChange: noop, onDirtyChange: noop,
    onModelChange: noop,
  }));
  for (let i = 0; i < 10; i++) await frame();
  return document.querySelectorAll(".react-flow__node").length;
};

window.viewport = () => document.querySelector(".react-flow__viewport").style.transform;
// A point of the empty canvas (not on a node or a wire), where a drag pans the view.
window.emptyPoint = () => {
  const pane = document.querySelector(".react-flow__pane");
  const b = pane.getBoundingClientRect();
  for (let y = b.top + 40; y < b.bottom - 40; y += 7) {
    for (let x = b.left + 40; x < b.right - 200; x += 7) {
      if (document.elementFromPoint(x, y) === pane) return { x, y };
    }
  }
  throw new Error("no empty point on the canvas");
};
window.frame = frame;
document.title = "ready";
`;

const FRAMES = 240;

// A drag of the real mouse over the empty canvas, one step per animation frame; answers the
// view's transform before and halfway (the drag comes back where it started).
async function pan(page) {
  let { x, y } = await page.evaluate(() => window.emptyPoint());
  const before = await page.evaluate(() => window.viewport());
  let after = before;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let n = 0; n < FRAMES; n++) {
    x += n < FRAMES / 2 ? 3 : -3;
    y += n < FRAMES / 2 ? 2 : -2;
    await page.mouse.move(x, y);
    await page.evaluate(() => window.frame());
    if (n === FRAMES / 2) after = await page.evaluate(() => window.viewport());
  }
  await page.mouse.up();
  return { before, after };
}

const { page, close } = await openBenchPage(MAIN);
try {
  await page.setViewportSize({ width: 1400, height: 860 });
  const figures = {};
  for (const which of ["big", "small"]) {
    const drawn = await page.evaluate((w) => window.mount(w), which);
    let moved;
    figures[which] = await traceFrames(page, async () => {
      moved = await pan(page);
    }, ["EventDispatch"]);
    if (moved.before === moved.after) {
      throw new Error(`the ${which} graph did not pan: ${JSON.stringify(moved)}`);
    }
    figures[which].drawn = drawn;
  }
  // The mouse moves are dispatched inside the frame (the engine aligns them with animation
  // frames), so the main-thread frame holds the pan handling, the re-render and the paint.
  const line = (f) =>
    `main-thread frame median ${f.mainFrame.toFixed(2)} ms (${f.drawn} nodes drawn)`;
  console.log(
    `graph editor pan, 200 nodes and 250 edges, in Chromium: ${line(figures.big)} ` +
      `(goal ≤ 16 ms per frame); reference, the same editor with 2 nodes: ${line(figures.small)}`,
  );
} finally {
  await close();
}
