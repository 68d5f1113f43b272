// The Settings, Windows and Help menus: a row of top buttons with dropdowns under them. Submenus
// expand in place; drag items react to the press and hand the gesture to the dock.

import { useEffect, useRef, useState } from "react";
import { tr } from "@halvern/ui";
import { saveCurrentLayout, subscribeSavedLayouts } from "../terminal/layout/savedLayouts";
import { subscribeLayout } from "../terminal/layout/layoutSettings";
import type { ScenarioId } from "../terminal/layout/scenarios";
import { promptDialog } from "../shared/dialogs";
import {
  buildMenu,
  MENU_TITLES,
  type MenuHandlers,
  type MenuId,
  type MenuItem,
} from "../terminal/layout/menuModel";

export interface MenuBarProps {
  openSettings: (section?: string) => void;
  applyScenario?: (id: ScenarioId) => void;
}

const askLayoutName = () =>
  promptDialog({
    title: tr("Name this layout"),
    message: tr("Snapshots the panels exactly as they sit now."),
    placeholder: tr("e.g. Scalping · BTC"),
  });

const saveLayout = (name: string) => {
  saveCurrentLayout(name);
};

// The menus follow the layout settings and the saved layouts while they are shown.
function useLayoutChanges(): void {
  const [, bump] = useState(0);
  useEffect(() => {
    const changed = () => bump((v) => v + 1);
    const offLayout = subscribeLayout(changed);
    const offSaved = subscribeSavedLayouts(changed);
    return () => {
      offLayout();
      offSaved();
    };
  }, []);
}

function MenuList({
  items,
  nested,
  onDone,
}: {
  items: readonly MenuItem[];
  nested: boolean;
  onDone: () => void;
}) {
  const [open, setOpen] = useState<number | null>(null);
  return (
    <>
      {items.map((item, i) => {
        const expandable = item.children !== undefined;
        return (
          <div key={`${i}-${item.label}`}>
            {item.separatorBefore && <div className="ht-menubar__sep" role="separator" />}
            <button
              type="button"
              role="menuitem"
              className="ht-menubar__item"
              data-nested={nested ? "true" : undefined}
              data-drag={item.onDragStart ? "true" : undefined}
              aria-disabled={item.disabled ? "true" : undefined}
              aria-expanded={expandable ? open === i : undefined}
              data-tip={item.hint}
              onPointerDown={(e) => {
                if (item.disabled || !item.onDragStart || e.button !== 0) return;
                e.preventDefault();
                item.onDragStart(e.clientX, e.clientY);
                onDone();
              }}
              onClick={() => {
                if (item.disabled || item.onDragStart) return;
                if (expandable) {
                  setOpen(open === i ? null : i);
                  return;
                }
                item.onClick?.();
                onDone();
              }}
            >
              <span>{item.label}</span>
              {expandable && <span className="ht-menubar__more">›</span>}
            </button>
            {expandable && open === i && !item.disabled && (
              <div className="ht-menubar__sub">
                <MenuList items={item.children ?? []} nested onDone={onDone} />
              </div>
            )}
          </div>
        );
      })}
    </>
  );
}

/** The bare row of menu buttons, as the main window's title row carries it. */
export function MenuBarButtons({ openSettings, applyScenario }: MenuBarProps) {
  const [open, setOpen] = useState<MenuId | null>(null);
  const row = useRef<HTMLDivElement>(null);
  useLayoutChanges();

  useEffect(() => {
    if (open === null) return;
    const onPress = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !row.current?.contains(e.target)) setOpen(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(null);
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const handlers: MenuHandlers = { openSettings, applyScenario, askLayoutName, saveLayout };
  return (
    <div className="ht-menubar" ref={row} data-nodrag="">
      {MENU_TITLES.map(([id, title]) => (
        <div key={id} className="ht-menubar__top">
          <button
            type="button"
            className="ht-menubar__btn"
            aria-haspopup="menu"
            aria-expanded={open === id}
            onClick={() => setOpen(open === id ? null : id)}
            onPointerEnter={() => {
              if (open !== null && open !== id) setOpen(id);
            }}
          >
            {tr(title)}
          </button>
          {open === id && (
            <div className="ht-menu ht-menubar__drop" role="menu">
              <MenuList
                items={buildMenu(id, handlers)}
                nested={false}
                onDone={() => setOpen(null)}
              />
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

/** The thin strip a secondary dock window shows at the top of its dock. */
export function MenuBar(props: MenuBarProps) {
  return (
    <div className="ht-menubar-strip">
      <MenuBarButtons {...props} />
    </div>
  );
}
