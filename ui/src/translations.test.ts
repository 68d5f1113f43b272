// The Russian table against the code: every English text the pages hand to tr as a literal has an
// entry, and every entry carries exactly its key's placeholders, so a translated template can
// never drop a value or show a raw {name}.

import ts from "typescript";
import { describe, expect, it } from "vitest";
import { THEMES } from "@halvern/tokens";
import ru from "../packages/ui/src/i18n/i18n.ru.json";
import { DESIGN_TOKENS } from "./prefs/appearance";
import { NAVIGATION } from "./dock/HotkeyMap";
import { SOUND_EVENTS } from "./prefs/sounds";
import { SERVER_LABEL } from "./app/StatusBar";
import { ACTION_META } from "./prefs/hotkeys";
import "./settings/sections";
import { allSettings } from "./prefs/settingsRegistry";
import { NO_WHALES } from "./terminal/onchain/blocks";

const TABLE: Record<string, string> = ru;

const sources = import.meta.glob<string>(
  [
    "./**/*.{ts,tsx}",
    "../packages/*/src/**/*.{ts,tsx}",
    "!./**/*.test.{ts,tsx}",
    "!../packages/*/src/**/*.test.{ts,tsx}",
  ],
  { query: "?raw", import: "default", eager: true },
);

// A string literal as the first argument of tr( or pick( — template literals only without ${}.
const CALL = /\b(?:tr|pick)\(\s*("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`[^`$]*`)/g;

function literalValue(lit: string): string {
  if (lit.startsWith('"')) return JSON.parse(lit) as string;
  if (lit.startsWith("'")) {
    return JSON.parse(`"${lit.slice(1, -1).replace(/\\'/g, "'").replace(/"/g, '\\"')}"`) as string;
  }
  return lit.slice(1, -1);
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1] as string))].sort();
}

const calls: { file: string; text: string }[] = Object.entries(sources).flatMap(([file, text]) =>
  [...text.matchAll(CALL)].map((m) => ({ file, text: literalValue(m[1] as string) })),
);

// Words that read the same in Russian inside a text of a table: units, names and codes (the
// markup's words that stay, below, stay there too).
const WORDS_THAT_STAY = new Set([
  "UTC",
  "fps",
  "Shift",
  "Alt",
  "Ctrl",
  "English",
  "PnL",
  "Telegram",
  "API",
  "SL",
  "TP",
  "USDT",
]);

/** A text with an English word that does not stay: it needs its Russian. */
const readsEnglish = (text: string) =>
  !STAY.has(text) &&
  (text.match(/[A-Za-z][A-Za-z-]*[A-Za-z]/g) ?? []).some(
    (w) => !WORDS_THAT_STAY.has(w) && !STAY.has(w),
  );

describe("the Russian table", () => {
  it("finds the texts the pages translate", () => {
    expect(calls.some((c) => c.text === "Loading session…")).toBe(true);
  });

  it("has an entry for every literal passed to tr, with the same placeholders", () => {
    const missing = calls
      .filter((c) => TABLE[c.text] === undefined)
      .map((c) => `${c.file}: ${c.text}`);
    expect(missing).toEqual([]);
    const mismatched = calls
      .filter((c) => TABLE[c.text] !== undefined)
      .filter((c) => placeholders(TABLE[c.text] as string).join() !== placeholders(c.text).join())
      .map((c) => c.text);
    expect(mismatched).toEqual([]);
  });

  it("gives every entry a non-empty value with exactly its key's placeholders", () => {
    for (const [key, value] of Object.entries(TABLE)) {
      expect(value.trim(), key).not.toBe("");
      expect(placeholders(value), key).toEqual(placeholders(key));
    }
  });

  it("translates the labels that tables hand to tr", () => {
    const settingTexts = allSettings().flatMap((d) => [
      d.group,
      ...(d.labelRu === undefined ? [d.label] : []),
      ...(d.help === undefined ? [] : [d.help]),
      ...("options" in d.kind ? d.kind.options.map((o) => o.label) : []),
    ]);
    const labels = [
      ...THEMES.flatMap((t) => [t.label, t.hint]),
      ...DESIGN_TOKENS.map((t) => t.label),
      ...Object.values(ACTION_META).flatMap((a) => [a.label, a.description]),
      ...NAVIGATION.map((n) => n.label),
      ...SOUND_EVENTS.flatMap((e) => [e.group, e.label]),
      ...Object.values(SERVER_LABEL),
      NO_WHALES,
      ...settingTexts,
    ];
    const missing = [...new Set(labels)].filter((l) => readsEnglish(l) && TABLE[l] === undefined);
    expect(missing).toEqual([]);
  });

  it("writes the settings' own Russian labels in Russian", () => {
    const english = allSettings()
      .map((d) => d.labelRu)
      .filter((l): l is string => l !== undefined)
      .filter(readsEnglish);
    expect(english).toEqual([]);
  });
});

// Texts written straight into the markup reach the trader untranslated. Every JSX text and every
// shown attribute (title, placeholder, aria-label, alt, label, data-tip) of the pages must go
// through tr, except the words below, which read the same in Russian: the product's and venues'
// names, tickers and units, the order and side words the venues print, keys and indicator codes.
const STAY = new Set([
  "Halvern Terminal",
  "Halvern Terminal ·",
  "Halvern",
  "HYPERLIQUID",
  "USDT",
  "/USDT",
  "USDT-PERP",
  "SL",
  "TP",
  "(TP",
  "SL +",
  "LONG",
  "PnL @",
  "ID",
  "⇩ CSV",
  "BNC",
  "ADMIN",
  "SYSTEM",
  "Ctrl",
  "Ctrl J",
  "px",
  "ms",
  "pp/",
  "ARM",
  "MICRO",
  "OFI",
  "ICE",
  "SPF",
  "CVD",
  "TEMPO",
  "FND",
  "MARK",
  "PF",
  "avgR",
  "winRate",
  "HT_RECORD_FEED=path",
  ".ndjson",
  "terminal",
]);

const SHOWN_ATTRIBUTES = new Set([
  "title",
  "placeholder",
  "aria-label",
  "alt",
  "label",
  "data-tip",
]);

function untranslated(file: string, text: string): string[] {
  const found: string[] = [];
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const english = (t: string) => /[A-Za-z]{2,}/.test(t) && !STAY.has(t);
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) {
      const shown = node.text.replace(/\s+/g, " ").trim();
      if (english(shown)) found.push(`${file}: ${shown}`);
    } else if (
      ts.isJsxAttribute(node) &&
      node.initializer !== undefined &&
      ts.isStringLiteral(node.initializer) &&
      SHOWN_ATTRIBUTES.has(node.name.getText(source)) &&
      english(node.initializer.text)
    ) {
      found.push(`${file}: ${node.name.getText(source)}="${node.initializer.text}"`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

describe("the markup's own texts", () => {
  it("finds a text left out of tr", () => {
    expect(untranslated("x.tsx", 'const a = <b title="Period">Trade Journal {n} SL</b>;')).toEqual([
      'x.tsx: title="Period"',
      "x.tsx: Trade Journal",
    ]);
  });

  it("leaves no English in the markup outside tr, but for the words that stay", () => {
    const left = Object.entries(sources)
      .filter(([file]) => file.endsWith(".tsx") && !file.includes("/testing"))
      .flatMap(([file, text]) => untranslated(file, text));
    expect(left).toEqual([]);
  });
});
