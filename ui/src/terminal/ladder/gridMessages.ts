// What the page sends the grid worker. There are no replies.

import type { GridFrame } from "./gridFrame";

export type GridWorkerMessage =
  | { type: "font"; family: string; weight: string; url: string }
  | { type: "attach"; id: string; canvas: OffscreenCanvas | null }
  | { type: "detach"; id: string }
  | { type: "frame"; id: string; frame: GridFrame };
