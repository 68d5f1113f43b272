// The pop-out window of one run. The id travels encoded in the page address; the window label
// allows only letters, digits and "-", so an id that would put anything else into it opens no
// window rather than a window under a mangled name.

import { theme } from "@halvern/tokens";
import { invoke } from "../../shared/ipc";
import { sharedWebviewOptions } from "../../shared/webviewArgs";
import type { BotInstance } from "../botsTypes";

const LABEL_CHARS = /^[A-Za-z0-9-]+$/;

export function instanceWindowLabel(id: string): string | null {
  const label = `bot-instance-${id}`;
  return LABEL_CHARS.test(label) ? label : null;
}

/** Built as a string: the page's engine parses custom-scheme URLs unlike Node does. */
export function instanceWindowUrl(id: string): string {
  return `index.html?popoutInstance=${encodeURIComponent(id)}`;
}

/** Opens the run's own window; a refusal (the window is open already, say) is only logged. */
export function openInstanceWindow(
  instance: Pick<BotInstance, "id" | "symbol" | "mode">,
): Promise<void> {
  const label = instanceWindowLabel(instance.id);
  if (label === null) {
    console.warn("[bot-instance] no window for an id outside letters, digits and '-'");
    return Promise.resolve();
  }
  return invoke("webview:create_webview_window", {
    label,
    url: instanceWindowUrl(instance.id),
    title: `${instance.symbol} · ${instance.mode}`,
    width: 480,
    height: 640,
    backgroundColor: theme.bg,
    ...sharedWebviewOptions,
  }).then(
    () => undefined,
    (error: unknown) => console.error("[bot-instance]", error),
  );
}
