// The node library column (search, groups in order) and the quick-add menu at the pointer.

import { useState, type KeyboardEvent } from "react";
import { Input, tr } from "@halvern/ui";
import {
  GROUPS,
  groupItems,
  LIBRARY_ITEMS,
  matchesSearch,
  type LibraryItem,
  type NodeSpec,
} from "./editorModel";

export const NODE_DRAG_TYPE = "application/ht-node";

export function Library({ onAdd }: { onAdd: (spec: NodeSpec) => void }) {
  const [query, setQuery] = useState("");
  const shown = LIBRARY_ITEMS.filter((i) => matchesSearch(i, query));
  return (
    <nav
      data-library
      style={{ display: "grid", gap: 8, alignContent: "start", padding: 8, overflow: "auto" }}
    >
      <Input
        placeholder={tr("Search nodes")}
        title={tr("Tab over the canvas opens quick add")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {shown.length === 0 && <span style={{ color: "var(--mid)" }}>{tr("Nothing matches.")}</span>}
      {GROUPS.map((g) => {
        const items = groupItems(g.key, shown);
        if (items.length === 0) return null;
        return (
          <section key={g.key} style={{ display: "grid", gap: 2 }}>
            <strong style={{ color: `var(${g.colour})`, fontSize: 11 }}>{tr(g.label)}</strong>
            {items.map((item) => (
              <button
                key={item.label}
                type="button"
                data-library-item={item.label}
                draggable
                title={item.help}
                onDragStart={(e) => {
                  e.dataTransfer.setData(NODE_DRAG_TYPE, JSON.stringify(item.spec));
                  e.dataTransfer.effectAllowed = "move";
                }}
                onClick={() => onAdd(item.spec)}
                style={{ textAlign: "left", borderLeft: `3px solid var(${g.colour})` }}
              >
                {item.label}
              </button>
            ))}
          </section>
        );
      })}
    </nav>
  );
}

export const QUICK_ADD_LIMIT = 8;

export function QuickAdd({
  at,
  onPick,
  onClose,
}: {
  at: { x: number; y: number };
  onPick: (item: LibraryItem) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const items = LIBRARY_ITEMS.filter((i) => matchesSearch(i, query)).slice(0, QUICK_ADD_LIMIT);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setActive((a) => Math.min(a + 1, items.length - 1));
    else if (e.key === "ArrowUp") setActive((a) => Math.max(a - 1, 0));
    else if (e.key === "Enter" && items[active]) onPick(items[active]);
    else if (e.key === "Escape") onClose();
    else return;
    e.preventDefault();
  };
  return (
    <div
      data-quick-add
      style={{
        position: "fixed",
        left: at.x,
        top: at.y,
        zIndex: 20,
        width: 240,
        background: "var(--surface-float)",
        border: "1px solid var(--line)",
        borderRadius: 6,
        boxShadow: "var(--shadow-dropdown)",
        padding: 4,
        display: "grid",
        gap: 2,
      }}
    >
      <Input
        autoFocus
        placeholder={tr("Add a node…")}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setActive(0);
        }}
        onKeyDown={onKey}
      />
      {items.map((item, i) => (
        <button
          key={item.label}
          type="button"
          aria-selected={i === active}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onPick(item)}
          style={{ textAlign: "left", background: i === active ? "var(--w-hover)" : undefined }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
