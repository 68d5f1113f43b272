// The graph editor's own window, one per script: "graph-{id}" at "index.html?graphBot={id}". A
// second open focuses the first. The label takes only letters, digits and "-" (the shell's label
// table would also take other characters, and a script id is outside input), so an id with
// anything else opens no window at all; the address carries the id URI-encoded either way.

import { theme } from "@halvern/tokens";
import { invoke } from "../../shared/ipc";
import { sharedWebviewOptions } from "../../shared/webviewArgs";

const LABEL_PATTERN = /^[A-Za-z0-9-]+$/;

/** The window label for a script, or null when the id would make a label of other characters. */
export function graphWindowLabel(scriptId: string): string | null {
  const label = `graph-${scriptId}`;
  return LABEL_PATTERN.test(label) ? label : null;
}

/** Built as a string: the engine parses custom-scheme URLs differently from Node. */
export function graphWindowUrl(scriptId: string): string {
  return `index.html?graphBot=${encodeURIComponent(scriptId)}`;
}

export async function openGraphEditorWindow(scriptId: string, scriptName: string): Promise<void> {
  const label = graphWindowLabel(scriptId);
  if (label === null) {
    console.error("[graph-window] the script id makes no window label:", scriptId);
    return;
  }
  try {
    const open = await invoke<unknown>("window:get_all_windows");
    if (Array.isArray(open) && open.includes(label)) {
      await invoke("window:set_focus", { label });
      return;
    }
    await invoke("webview:create_webview_window", {
      label,
      url: graphWindowUrl(scriptId),
      title: scriptName,
      width: 1400,
      height: 860,
      minWidth: 900,
      minHeight: 600,
      decorations: true,
      backgroundColor: theme.bg,
      ...sharedWebviewOptions,
    });
  } catch (error) {
    console.error("[graph-window]", error);
  }
}
