// The code editor: the highlighter's token classes, one language definition per page, every edit
// passed on at once, the quick check's markers over whole lines, and Ctrl+Enter to compile. All
// of it is bundled, so none of it needs the network.

import { afterEach, describe, expect, it, vi } from "vitest";
import { StringStream } from "@codemirror/language";
import { diagnosticCount, forceLinting } from "@codemirror/lint";
import { EditorView } from "@codemirror/view";
import { cleanup, render } from "@halvern/ui/testing";
import { act } from "react";
import { CodeEditor } from "./CodeEditor";
import { hsStreamParser, quickLintMarkers, registerHalvernScript } from "./hsEditorLanguage";

// Answers come over loopback; a loaded machine can take longer than the default second.
const WAIT = { timeout: 5000 };

afterEach(cleanup);

function tokens(line: string): [string, string | null][] {
  const stream = new StringStream(line, 4, 4);
  const out: [string, string | null][] = [];
  while (!stream.eol()) {
    stream.start = stream.pos;
    const style = hsStreamParser.token(stream, null);
    const text = line.slice(stream.start, stream.pos);
    if (text.trim() !== "") out.push([text, style]);
  }
  return out;
}

describe("script highlighting", () => {
  it.each<[string, [string, string | null][]]>([
    [
      "    let x = RSI(H1, 14) # dip",
      [
        ["let", "keyword"],
        ["x", "variableName"],
        // A lone "=" is no operator to the highlighter.
        ["=", null],
        ["RSI", "predefined"],
        ["(", "punctuation"],
        ["H1", "constant"],
        [",", "punctuation"],
        ["14", "number"],
        [")", "punctuation"],
        ["# dip", "comment"],
      ],
    ],
    [
      'OnTick(price): Log("a # b", 2.5)',
      [
        ["OnTick", "controlKeyword"],
        ["(", "punctuation"],
        ["price", "variableName"],
        [")", "punctuation"],
        [":", "punctuation"],
        ["Log", "predefined"],
        ["(", "punctuation"],
        ['"a # b"', "string"],
        [",", "punctuation"],
        ["2.5", "float"],
        [")", "punctuation"],
      ],
    ],
    [
      "x: side = HourUTC() >= SWEPT_LOW",
      [
        ["x", "variableName"],
        [":", "punctuation"],
        ["side", "typeName"],
        ["=", null],
        ["HourUTC", "variableName"],
        ["(", "punctuation"],
        [")", "punctuation"],
        [">=", "operator"],
        ["SWEPT_LOW", "variableName"],
      ],
    ],
  ])("%s", (line, expected) => {
    expect(tokens(line)).toEqual(expected);
  });

  it("defines the language once per page", () => {
    expect(registerHalvernScript()).toBe(registerHalvernScript());
  });
});

function mount(value: string, onChange = vi.fn(), onCompile?: () => void) {
  const { container, rerender } = render(
    <CodeEditor value={value} onChange={onChange} onCompile={onCompile} />,
  );
  const view = EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement);
  if (!view) throw new Error("no editor");
  return { view, rerender, onChange };
}

describe("code editor", () => {
  it("passes every edit on at once and takes a new text from its caller", () => {
    const { view, rerender, onChange } = mount('strategy "A"\n');
    act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: "x" } }));
    expect(onChange).toHaveBeenLastCalledWith('strategy "A"\nx');
    rerender(<CodeEditor value="OnInit():" onChange={onChange} />);
    expect(view.state.doc.toString()).toBe("OnInit():");
  });

  it("marks each quick-check finding over its whole line", () => {
    const { view } = mount('strategy "A"\n\nOnTick(price):\n    BuyMarket(1.0)\n    while 1:\n');
    expect(quickLintMarkers(view)).toEqual([
      expect.objectContaining({ from: 29, to: 47, severity: "error", source: "quickLint" }),
      expect.objectContaining({ from: 48, to: 60, severity: "error", source: "quickLint" }),
    ]);
    act(() => forceLinting(view));
    return vi.waitFor(() => expect(diagnosticCount(view.state)).toBe(2), WAIT);
  });

  it("compiles on Ctrl+Enter", () => {
    const onCompile = vi.fn();
    const { view } = mount("x", vi.fn(), onCompile);
    act(() => {
      view.contentDOM.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }),
      );
    });
    expect(onCompile).toHaveBeenCalledTimes(1);
  });
});
