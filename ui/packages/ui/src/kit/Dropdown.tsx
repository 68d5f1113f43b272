import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from "react";
import { createPortal } from "react-dom";
import { tr } from "../i18n/tr";

export interface DropdownOption<T extends string | number = string> {
  value: T;
  label: string;
  hint?: string;
}

export interface DropdownProps<T extends string | number = string> {
  value: T;
  options: readonly DropdownOption<T>[];
  onChange: (value: T) => void;
  label?: string;
  disabled?: boolean;
  id?: string;
  width?: number | string;
  style?: CSSProperties;
}

const SEARCH_ABOVE = 12;
const LIST_MAX = 300;

interface Placement {
  top: number;
  left: number;
  minWidth: number;
}

/** Where the list goes for a button rectangle: below when there is room or no room above. */
export function placeList(
  button: { top: number; bottom: number; left: number; width: number },
  shown: number,
  windowHeight: number,
): Placement {
  const below = windowHeight - button.bottom > LIST_MAX || button.top < LIST_MAX;
  const top = below
    ? button.bottom + 4
    : Math.max(8, button.top - 4 - Math.min(LIST_MAX, 30 * shown + 12));
  return { top, left: button.left, minWidth: button.width };
}

export function Dropdown<T extends string | number = string>({
  value,
  options,
  onChange,
  label,
  disabled = false,
  id,
  width,
  style,
}: DropdownProps<T>) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [place, setPlace] = useState<Placement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listId = useId();

  const searchable = options.length > SEARCH_ABOVE;
  const q = query.trim().toLowerCase();
  const shown =
    searchable && q !== "" ? options.filter((o) => o.label.toLowerCase().includes(q)) : options;
  const current = options.find((o) => o.value === value);

  const openList = () => {
    if (disabled) return;
    setQuery("");
    setHighlight(
      Math.max(
        0,
        options.findIndex((o) => o.value === value),
      ),
    );
    setOpen(true);
  };
  const close = (focusButton: boolean) => {
    setOpen(false);
    if (focusButton) button.current?.focus();
  };
  const choose = (option: DropdownOption<T> | undefined) => {
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const r = button.current?.getBoundingClientRect();
      if (r) setPlace(placeList(r, shown.length, window.innerHeight));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [open, shown.length]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (list.current?.contains(t) || button.current?.contains(t)) return;
      setOpen(false);
    };
    window.addEventListener("pointerdown", onDown);
    return () => window.removeEventListener("pointerdown", onDown);
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!open) {
      if (e.key === "ArrowDown" || e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        openList();
      }
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, shown.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      choose(shown[highlight]);
    } else if (!searchable && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const ch = e.key.toLowerCase();
      const at = options.findIndex((o) => o.label.toLowerCase().startsWith(ch));
      if (at >= 0) setHighlight(at);
    }
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        id={id}
        className="ht-dd__btn"
        style={{ ...style, width }}
        disabled={disabled}
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={onKeyDown}
      >
        {current?.label ?? "—"}
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            className="ht-menu ht-dd__pop"
            style={{
              position: "fixed",
              zIndex: 2000,
              top: place?.top ?? 0,
              left: place?.left ?? 0,
              minWidth: place?.minWidth,
              visibility: place ? undefined : "hidden",
            }}
            onPointerDown={(e) => e.stopPropagation()}
            onKeyDown={onKeyDown}
          >
            {searchable && (
              <input
                className="ht-search ht-dd__search"
                autoFocus
                placeholder={tr("Search…")}
                aria-label={tr("Filter options")}
                value={query}
                onChange={(e) => {
                  setQuery(e.target.value);
                  setHighlight(0);
                }}
              />
            )}
            <div className="ht-dd__list" role="listbox" id={listId} aria-label={label}>
              {shown.length === 0 && <div className="ht-dd__empty">{tr("No matches")}</div>}
              {shown.map((o, i) => (
                <div
                  key={String(o.value)}
                  role="option"
                  aria-selected={o.value === value}
                  data-active={i === highlight ? "true" : undefined}
                  onMouseMove={() => setHighlight(i)}
                  onClick={() => choose(o)}
                >
                  <span>{o.label}</span>
                  {o.hint !== undefined && <span className="ht-dd__hint">{o.hint}</span>}
                </div>
              ))}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

export interface SelectProps {
  options: readonly { value: string; label: string }[];
  value?: string;
  onChange?: (e: { target: { value: string }; currentTarget: { value: string } }) => void;
  disabled?: boolean;
  id?: string;
  style?: CSSProperties;
  "aria-label"?: string;
}

/** The dropdown for callers written against a native select. */
export function Select({ options, value, onChange, disabled, id, style, ...rest }: SelectProps) {
  return (
    <Dropdown
      value={value ?? ""}
      options={options}
      onChange={(v) => onChange?.({ target: { value: v }, currentTarget: { value: v } })}
      disabled={disabled}
      id={id}
      style={style}
      label={rest["aria-label"]}
    />
  );
}
