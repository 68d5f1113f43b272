// The indicator catalogue and the quick bar of pinned indicators every chart shares. The chart
// hands in its rows; this layer only lists, filters and reports choices.

import { useEffect, useRef, useState, type ComponentType, type CSSProperties } from "react";
import { tr } from "../i18n/tr";
import { SettingsGroupTitle } from "../settings/SettingsViews";
import { IconButton } from "./Button";
import { Toggle } from "./Choice";
import { SearchField } from "./Modal";
import { IconSettings, IconStar, IconStarFilled, type IconProps } from "./icons";

export interface IndicatorItem {
  type: string;
  name: string;
  group: string;
  icon: ComponentType<IconProps>;
  help?: string;
  on: boolean;
  configurable: boolean;
}

export interface IndicatorListProps {
  items: readonly IndicatorItem[];
  quick: readonly string[];
  onToggle: (type: string) => void;
  onPin: (type: string, pinned: boolean) => void;
  onSettings: (type: string) => void;
  query: string;
}

export function IndicatorList(props: IndicatorListProps) {
  const q = props.query.trim().toLowerCase();
  const shown = props.items.filter((i) => q === "" || i.name.toLowerCase().includes(q));
  if (shown.length === 0) return <div className="ht-ind__empty">{tr("No matches")}</div>;
  const groups: string[] = [];
  for (const i of shown) if (!groups.includes(i.group)) groups.push(i.group);
  return (
    <div className="ht-ind__list">
      {groups.map((g) => (
        <div key={g} className="ht-ind__group">
          <SettingsGroupTitle>{g}</SettingsGroupTitle>
          {shown
            .filter((i) => i.group === g)
            .map((i) => {
              const pinned = props.quick.includes(i.type);
              const Icon = i.icon;
              return (
                <div
                  key={i.type}
                  className="ht-ind__row"
                  data-on={i.on}
                  data-type={i.type}
                  title={i.help}
                >
                  <Icon size={16} />
                  <span className="ht-ind__name">{i.name}</span>
                  <IconButton
                    label={tr(pinned ? "Unpin from quick bar" : "Pin to quick bar")}
                    active={pinned}
                    onClick={() => props.onPin(i.type, !pinned)}
                  >
                    {pinned ? <IconStarFilled size={14} /> : <IconStar size={14} />}
                  </IconButton>
                  <Toggle checked={i.on} label={i.name} onChange={() => props.onToggle(i.type)} />
                  {i.configurable ? (
                    <IconButton
                      label={tr("Indicator settings")}
                      onClick={() => props.onSettings(i.type)}
                    >
                      <IconSettings size={14} />
                    </IconButton>
                  ) : (
                    <span className="ht-ind__gap" />
                  )}
                </div>
              );
            })}
        </div>
      ))}
    </div>
  );
}

export interface IndicatorCatalogProps extends Omit<IndicatorListProps, "query"> {
  onClose: () => void;
  style?: CSSProperties;
}

export function IndicatorCatalog(props: IndicatorCatalogProps) {
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  useEffect(() => {
    close.current = props.onClose;
  });
  useEffect(() => {
    // Capture phase: the chart's canvases swallow bubbling presses. The parent also holds the
    // button that opened the catalogue, so that button's own click does not reopen it.
    const down = (e: PointerEvent) => {
      const parent = box.current?.parentElement;
      if (parent && !parent.contains(e.target as Node)) close.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        close.current();
        return;
      }
      if (e.key !== "/") return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      e.preventDefault();
      box.current?.querySelector<HTMLInputElement>("input")?.focus();
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, []);
  return (
    <div ref={box} className="ht-menu ht-ind" style={props.style}>
      <SearchField
        value={query}
        onChange={setQuery}
        placeholder={tr("Search indicators…")}
        hotkey="/"
        autoFocus
      />
      <IndicatorList {...props} query={query} />
    </div>
  );
}

export interface IndicatorQuickBarProps {
  items: readonly IndicatorItem[];
  quick: readonly string[];
  onToggle: (type: string) => void;
  onSettings: (type: string) => void;
  onOpenCatalog: () => void;
}

export function IndicatorQuickBar(props: IndicatorQuickBarProps) {
  const byType = new Map(props.items.map((i) => [i.type, i]));
  return (
    <div className="ht-quickbar">
      {props.quick.flatMap((type) => {
        const i = byType.get(type);
        if (i === undefined) return [];
        const Icon = i.icon;
        return [
          <IconButton
            key={type}
            label={i.name}
            active={i.on}
            data-type={type}
            onClick={() => props.onToggle(type)}
            onContextMenu={(e) => {
              if (!i.configurable) return;
              e.preventDefault();
              props.onSettings(type);
            }}
          >
            <Icon size={16} />
          </IconButton>,
        ];
      })}
      <IconButton label={tr("Add indicator")} onClick={props.onOpenCatalog}>
        +
      </IconButton>
    </div>
  );
}
