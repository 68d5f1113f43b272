// Checks that the folders of core/src use only the floors below their own: every `#include
// "<folder>/..."` of a file must name its own folder, a folder on a lower floor, or a folder on
// the same floor that does not use it back (no circle of folders).
// The floors agree with the CMake libraries (core/CMakeLists.txt): base is ht_base, net ht_net
// (with app's runtime), crypto ht_password_hash, and shell ht_shell over ht_core; the files of
// wire, book, feed, exchange and candles that the service shares (ht_binance_book,
// ht_venue_klines) include nothing above net outside those two libraries.
// Usage: check-core-layers.mjs [src folder, core/src by default]; exits 1, naming each file and
// include, on an include that reaches up, a circle, or a folder missing from the floors.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

// Lowest first; a new folder of core/src takes its place here.
const floors = [
  ["base"],
  ["net"],
  ["crypto", "cursor"],
  ["app"],
  ["wire"],
  ["signals"],
  ["book", "cluster", "exchange", "feed"],
  ["auth"],
  ["trade"],
  ["candles"],
  ["ipc"],
  ["host", "update"],
  ["shell"],
  ["main.cpp"],
];
const floorOf = new Map(floors.flatMap((names, floor) => names.map((name) => [name, floor])));

const root = new URL("..", import.meta.url).pathname;
const src = process.argv[2] ?? join(root, "core/src");

const sources = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory()
      ? sources(join(dir, entry.name))
      : /\.(h|cpp|inc)$/.test(entry.name)
        ? [join(dir, entry.name)]
        : [],
  );

// Every include of another folder: { from, to, where: "app/x.cpp:12", text: "net/y.h" }.
const arrows = [];
for (const file of sources(src)) {
  const path = relative(src, file);
  const from = path.split("/")[0];
  readFileSync(file, "utf8")
    .split("\n")
    .forEach((line, index) => {
      const text = line.match(/^\s*#\s*include\s*"(([^"/]+)\/[^"]*)"/);
      if (text && text[2] !== from) {
        arrows.push({ from, to: text[2], where: `${path}:${index + 1}`, text: text[1] });
      }
    });
}

const faults = [];
const folders = new Set(arrows.flatMap((a) => [a.from, a.to]));
for (const name of [...folders].filter((f) => !floorOf.has(f)).sort()) {
  faults.push(`${name} is on no floor: give it one in scripts/check-core-layers.mjs`);
}

const upward = arrows.filter((a) => floorOf.get(a.to) > floorOf.get(a.from));
for (const a of upward) {
  faults.push(`${a.where} includes "${a.text}": ${a.from} sits below ${a.to}`);
}

// Circles among the folders of one floor: a folder that reaches itself through the others.
const sameFloor = arrows.filter(
  (a) => floorOf.has(a.from) && floorOf.get(a.from) === floorOf.get(a.to),
);
const next = new Map();
for (const a of sameFloor) next.set(a.from, new Set([...(next.get(a.from) ?? []), a.to]));
const reach = (start) => {
  const seen = new Set();
  const stack = [...(next.get(start) ?? [])];
  while (stack.length > 0) {
    const folder = stack.pop();
    if (seen.has(folder)) continue;
    seen.add(folder);
    stack.push(...(next.get(folder) ?? []));
  }
  return seen;
};
const circled = new Set([...next.keys()].filter((folder) => reach(folder).has(folder)));
for (const a of sameFloor.filter((a) => circled.has(a.from) && reach(a.to).has(a.from))) {
  faults.push(`${a.where} includes "${a.text}": ${a.from} and ${a.to} use each other`);
}

const pairs = (list) => new Set(list.map((a) => `${a.from} -> ${a.to}`)).size;
if (faults.length > 0) {
  console.error(faults.join("\n"));
  console.error(
    `core/src: upward includes ${upward.length} (folder arrows ${pairs(upward)}), ` +
      `folders in circles ${circled.size}`,
  );
  process.exit(1);
}
console.log(`core/src: ${arrows.length} includes between ${folders.size} folders, all downward`);
