// The script editor: the bundled code editor with the script language, the terminal's theme, the
// quick check's markers and Ctrl/Cmd+Enter to compile. The text is controlled by the caller;
// every change reaches onChange at once.

import { useEffect, useLayoutEffect, useRef } from "react";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { indentUnit } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import {
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { fpx } from "@halvern/ui";
import { halvernDarkTheme, quickLintExtension, registerHalvernScript } from "./hsEditorLanguage";

export interface CodeEditorProps {
  value: string;
  onChange: (value: string) => void;
  onCompile?: () => void;
}

export function CodeEditor({ value, onChange, onCompile }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef({ onChange, onCompile });
  useLayoutEffect(() => {
    latest.current = { onChange, onCompile };
  });

  useEffect(() => {
    const parent = host.current;
    if (!parent) return;
    const editor = new EditorView({
      parent,
      state: EditorState.create({
        doc: value,
        extensions: [
          lineNumbers(),
          highlightActiveLine(),
          highlightActiveLineGutter(),
          history(),
          EditorState.tabSize.of(4),
          indentUnit.of("    "),
          keymap.of([
            {
              key: "Mod-Enter",
              run: () => {
                const compile = latest.current.onCompile;
                if (!compile) return false;
                compile();
                return true;
              },
            },
            indentWithTab,
            ...defaultKeymap,
            ...historyKeymap,
          ]),
          registerHalvernScript(),
          halvernDarkTheme(fpx(13)),
          quickLintExtension(),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) latest.current.onChange(update.state.doc.toString());
          }),
        ],
      }),
    });
    view.current = editor;
    return () => {
      editor.destroy();
      view.current = null;
    };
    // The editor is made once; later texts arrive through the effect below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const editor = view.current;
    if (!editor || editor.state.doc.toString() === value) return;
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: value } });
  }, [value]);

  return <div ref={host} className="ht-code-editor" style={{ height: "100%", minHeight: 0 }} />;
}
