// What the code editor gives the script language: its tokenizer and highlighting, the
// "halvern-dark" theme matched to the terminal's colours, and the quick check's markers. Bundled
// with the pages, so the editor works with no network at all.

import { closeBrackets } from "@codemirror/autocomplete";
import {
  HighlightStyle,
  LanguageSupport,
  StreamLanguage,
  syntaxHighlighting,
  type StreamParser,
} from "@codemirror/language";
import { linter, type Diagnostic as CmDiagnostic } from "@codemirror/lint";
import { EditorView } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import type { Extension } from "@codemirror/state";
import {
  BUILTINS,
  ENUM_CONSTANTS,
  EVENT_HANDLERS,
  HS_LANGUAGE_ID,
  KEYWORDS,
  TYPES,
} from "./hsLanguage";
import { quickLint } from "./quickLint";

const keywords = new Set(KEYWORDS);
const handlers = new Set(EVENT_HANDLERS);
const types = new Set(TYPES);
const constants = new Set(ENUM_CONSTANTS);
const builtins = new Set(BUILTINS);

/** The token class of a word, by the lists in the order the highlighter tries them. */
export function wordToken(word: string): string {
  if (keywords.has(word)) return "keyword";
  if (handlers.has(word)) return "controlKeyword";
  if (types.has(word)) return "typeName";
  if (constants.has(word)) return "constant";
  if (builtins.has(word)) return "predefined";
  return "variableName";
}

export const hsStreamParser: StreamParser<null> = {
  name: HS_LANGUAGE_ID,
  startState: () => null,
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match("#")) {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.match(/^"[^"]*"/)) return "string";
    if (stream.match(/^\d+\.\d+\b/)) return "float";
    if (stream.match(/^\d+\b/)) return "number";
    const word = stream.match(/^[A-Za-z_][A-Za-z0-9_]*/);
    if (word && typeof word === "object") return wordToken(word[0]);
    if (stream.match(/^(<=|>=|==|!=|[<>+\-*/%])/)) return "operator";
    if (stream.match(/^[.,:()[\]]/)) return "punctuation";
    stream.next();
    return null;
  },
  tokenTable: {
    float: tags.float,
    constant: tags.constant(tags.variableName),
    predefined: tags.standard(tags.variableName),
  },
  languageData: {
    commentTokens: { line: "#" },
    closeBrackets: { brackets: ["(", "[", '"'] },
  },
};

const THEME_COLORS = {
  keyword: "#FF5C87",
  predefined: "#2CF5A7",
  number: "#FFB84D",
  string: "#8FE3C4",
  comment: "#566079",
  identifier: "#E6EAF2",
  operator: "#8C96AC",
  type: "#FFB84D",
  constant: "#2CF5A7",
} as const;

const hsHighlight = HighlightStyle.define([
  { tag: [tags.keyword, tags.controlKeyword], color: THEME_COLORS.keyword },
  { tag: tags.standard(tags.variableName), color: THEME_COLORS.predefined },
  { tag: [tags.number, tags.float], color: THEME_COLORS.number },
  { tag: tags.string, color: THEME_COLORS.string },
  { tag: tags.comment, color: THEME_COLORS.comment },
  { tag: tags.variableName, color: THEME_COLORS.identifier },
  { tag: tags.operator, color: THEME_COLORS.operator },
  { tag: tags.typeName, color: THEME_COLORS.type },
  { tag: tags.constant(tags.variableName), color: THEME_COLORS.constant },
]);

/** "halvern-dark": a dark editor theme whose surfaces follow the terminal's theme variables. */
export function halvernDarkTheme(fontPx: number): Extension {
  return [
    EditorView.theme(
      {
        "&": {
          backgroundColor: "var(--void)",
          color: "var(--hi)",
          fontSize: `${fontPx}px`,
          height: "100%",
        },
        ".cm-content": {
          fontFamily: "'JetBrains Mono', monospace",
          caretColor: "var(--acc)",
        },
        ".cm-scroller": { fontFamily: "'JetBrains Mono', monospace" },
        ".cm-gutters": { backgroundColor: "var(--void)", color: "var(--low)", border: "none" },
        ".cm-activeLineGutter": { backgroundColor: "transparent", color: "var(--mid)" },
        ".cm-activeLine": { backgroundColor: "var(--s1)", outline: "1px solid #00000000" },
        "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": {
          backgroundColor: "var(--s3)",
        },
        ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--acc)" },
        ".cm-lintRange-error": { textDecorationColor: "var(--bear)" },
        ".cm-lintRange-warning": { textDecorationColor: "var(--warn)" },
        ".cm-diagnostic-error": { borderLeftColor: "var(--bear)" },
        ".cm-diagnostic-warning": { borderLeftColor: "var(--warn)" },
      },
      { dark: true },
    ),
    syntaxHighlighting(hsHighlight),
  ];
}

/** The quick check's findings as editor markers, each over its whole line. */
export function quickLintMarkers(view: EditorView): CmDiagnostic[] {
  const doc = view.state.doc;
  return quickLint(doc.toString())
    .filter((d) => d.line >= 1 && d.line <= doc.lines)
    .map((d) => {
      const line = doc.line(d.line);
      return {
        from: line.from,
        to: line.to,
        severity: d.severity,
        message: d.message,
        source: "quickLint",
      };
    });
}

let registered: LanguageSupport | null = null;

/** The language, defined once per page: a second call returns the same definition. */
export function registerHalvernScript(): LanguageSupport {
  registered ??= new LanguageSupport(StreamLanguage.define(hsStreamParser), [closeBrackets()]);
  return registered;
}

/** The quick check runs again 500 ms after the last change. */
export const QUICK_LINT_DELAY_MS = 500;

export function quickLintExtension(): Extension {
  return linter(quickLintMarkers, { delay: QUICK_LINT_DELAY_MS });
}
