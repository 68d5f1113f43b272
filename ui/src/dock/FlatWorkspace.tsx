// The workspace of a non-empty tree: every stack as an absolutely placed sibling sorted by id,
// every boundary as a divider strip, and the size readout of the boundary being resized.

import { useContext, useLayoutEffect, useRef, useState } from "react";
import { DockCtxContext } from "./dockCtx";
import {
  boxStyle,
  dividerStyle,
  layoutTree,
  pressFraction,
  sizeReadout,
  type FlatLayout,
  type LaidDivider,
} from "./flatLayout";
import { Splitter } from "../shared/Splitter";
import { StackView } from "./StackView";
import type { DockNode } from "../terminal/layout/tree";

interface Size {
  width: number;
  height: number;
}

const FULL = { left: 0, top: 0, width: "100%", height: "100%" };

function SizeReadout({ divider, size }: { divider: LaidDivider; size: Size }) {
  const length = divider.isRow ? divider.rect.w * size.width : divider.rect.h * size.height;
  const { a, b, equal } = sizeReadout(divider.sizes, divider.index, length);
  const style = divider.isRow
    ? {
        left: divider.pos * size.width,
        top: divider.rect.y * size.height + 6,
        transform: "translateX(-50%)",
      }
    : {
        left: divider.rect.x * size.width + 6,
        top: divider.pos * size.height,
        transform: "translateY(-50%)",
      };
  return (
    <div className="ht-dock__readout" data-on={equal ? "true" : undefined} style={style}>
      <span className="ht-dock__chip">{a}px</span>
      {equal && <span className="ht-dock__eq">=</span>}
      <span className="ht-dock__chip">{b}px</span>
    </div>
  );
}

export function FlatWorkspace({ tree }: { tree: DockNode }) {
  const ctx = useContext(DockCtxContext);
  if (!ctx) throw new Error("FlatWorkspace outside a dock manager");
  const container = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  const layout = layoutTree(tree);
  // Divider moves read the split's length as it is now, not as it was at the press.
  const latest = useRef<{ layout: FlatLayout; size: Size }>({ layout, size });
  useLayoutEffect(() => {
    latest.current = { layout, size };
  });

  useLayoutEffect(() => {
    const el = container.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((s) =>
        s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height },
      );
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const maxed =
    ctx.maximized !== null && layout.stacks.some((s) => s.stack.id === ctx.maximized)
      ? ctx.maximized
      : null;
  const stacks = [...layout.stacks].sort((a, b) =>
    a.stack.id < b.stack.id ? -1 : a.stack.id > b.stack.id ? 1 : 0,
  );
  const resizing = ctx.resizing;
  const readout =
    resizing && maxed === null
      ? layout.dividers.find((d) => d.splitId === resizing.splitId && d.index === resizing.index)
      : undefined;

  return (
    <div ref={container} className="ht-dock__flat">
      {stacks.map(({ stack, rect }) => (
        <StackView
          key={stack.id}
          stack={stack}
          box={maxed === stack.id ? FULL : boxStyle(rect)}
          hidden={maxed !== null && maxed !== stack.id}
        />
      ))}
      {maxed === null &&
        layout.dividers.map((d) => (
          <Splitter
            key={d.key}
            dir={d.isRow ? "v" : "h"}
            active={resizing?.splitId === d.splitId && resizing.index === d.index}
            style={{ position: "absolute", zIndex: 40, ...dividerStyle(d) }}
            onStart={(dir, ctrlKey, pageX, pageY) => {
              const el = container.current;
              const r = el?.getBoundingClientRect() ?? null;
              const box = r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
              ctx.onResizeStart(dir, ctrlKey, {
                splitId: d.splitId,
                index: d.index,
                perpFrac: pressFraction(d.isRow, d.rect, box, pageX, pageY),
              });
            }}
            onMove={(deltaPx, ctrlKey) => {
              const now = latest.current;
              const rect = now.layout.splits.get(d.splitId);
              if (!rect) return;
              const length = d.isRow ? rect.w * now.size.width : rect.h * now.size.height;
              if (length > 0) ctx.onResize(d.splitId, d.index, deltaPx, length, ctrlKey);
            }}
            onEnd={ctx.onResizeEnd}
            onDoubleClick={() => ctx.onEqualize(d.splitId)}
          />
        ))}
      {readout && <SizeReadout divider={readout} size={size} />}
    </div>
  );
}
