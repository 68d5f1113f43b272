// The placement ghost: one frameless, click-through window that shows where a window dropped over
// the desktop will open. Pages share it by its label; it is created on first use, kept hidden
// between drags and never closed. A fast stream of pointer moves never queues more than one
// update: the newest rectangle waits while one is applied, and a hide always wins.

import { invoke } from "../shared/ipc";
import { sharedWebviewOptions } from "../shared/webviewArgs";
import type { PhysicalRect } from "../services/secondaryWindows";

export const GHOST_LABEL = "placement-ghost";

export interface GhostOps {
  /** Makes sure the ghost window exists (creating it when no page has yet). */
  ensure: () => Promise<void>;
  place: (rect: PhysicalRect) => Promise<unknown>;
  show: () => Promise<unknown>;
  hide: () => Promise<unknown>;
}

export class PlacementGhostWindow {
  private exists = false;
  private inFlight = false;
  private latest: PhysicalRect | null = null;

  constructor(private readonly ops: GhostOps = shellGhostOps) {}

  show(rect: PhysicalRect): void {
    this.latest = rect;
    void this.apply();
  }

  /** Never creates the ghost just to hide it. */
  hide(): void {
    this.latest = null;
    if (this.exists) void this.ops.hide().catch(() => undefined);
  }

  private async apply(): Promise<void> {
    if (this.inFlight || this.latest === null) return;
    this.inFlight = true;
    const rect = this.latest;
    try {
      if (!this.exists) {
        await this.ops.ensure();
        this.exists = true;
      }
      await this.ops.place(rect);
      // A hide while the update ran wins: the ghost is not shown again.
      if (this.latest === null) await this.ops.hide();
      else await this.ops.show();
    } catch (error) {
      // The next move retries; a failed creation is tried afresh.
      if (!this.exists) console.error("[placement-ghost]", error);
    } finally {
      this.inFlight = false;
    }
    if (this.latest !== null && this.latest !== rect) void this.apply();
  }
}

const ghostArgs = { label: GHOST_LABEL };

export const shellGhostOps: GhostOps = {
  ensure: async () => {
    const open = await invoke<unknown>("window:get_all_windows").catch(() => []);
    if (Array.isArray(open) && open.includes(GHOST_LABEL)) return;
    await invoke("webview:create_webview_window", {
      label: GHOST_LABEL,
      url: "index.html?ghost=1",
      decorations: false,
      transparent: true,
      alwaysOnTop: true,
      skipTaskbar: true,
      shadow: false,
      resizable: false,
      focus: false,
      visible: false,
      width: 100,
      height: 100,
      ...sharedWebviewOptions,
    });
    await invoke("window:set_ignore_cursor_events", { ...ghostArgs, ignore: true });
  },
  place: (rect) =>
    Promise.all([
      invoke("window:set_size", { ...ghostArgs, width: rect.width, height: rect.height }),
      invoke("window:set_position", { ...ghostArgs, x: rect.x, y: rect.y }),
    ]),
  show: () => invoke("window:show", ghostArgs),
  hide: () => invoke("window:hide", ghostArgs),
};
