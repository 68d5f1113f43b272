import { useEffect, useId, useRef, type ChangeEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { tr } from "../i18n/tr";
import { IconButton, Kbd } from "./Button";
import { IconLoupe } from "./icons";

export interface ModalProps {
  title: ReactNode;
  onClose: () => void;
  width?: number;
  children?: ReactNode;
  footer?: ReactNode;
  /** A colour for a 3 px stripe inside the left edge. */
  accent?: string;
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
const FIRST_FOCUS = "input, select, textarea, button, [tabindex]";

export function Modal({ title, onClose, width = 560, children, footer, accent }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  // Focus is placed once, when the dialog opens, and given back when it closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = dialog.current;
    if (el && !el.contains(document.activeElement)) {
      // The content's first control, else the header's close button.
      const first =
        el.querySelector<HTMLElement>(`.ht-modal__body :is(${FIRST_FOCUS})`) ??
        el.querySelector<HTMLElement>(FIRST_FOCUS);
      first?.focus();
    }
    return () => before?.focus();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        close.current();
        return;
      }
      if (e.key !== "Tab" || !dialog.current) return;
      const items = [...dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
      const first = items[0];
      const last = items[items.length - 1];
      if (!first || !last) return;
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return createPortal(
    <div
      className="ht-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close.current();
      }}
    >
      <div
        ref={dialog}
        className="ht-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        style={{
          width,
          boxShadow: accent ? `inset 3px 0 0 ${accent}, var(--glow-modal)` : undefined,
        }}
      >
        <div className="ht-modal__hd">
          <div className="ht-modal__title" id={titleId}>
            {title}
          </div>
          <span style={{ flex: 1 }} />
          <IconButton label={tr("Close")} onClick={() => close.current()}>
            ×
          </IconButton>
        </div>
        <div className="ht-modal__body">{children}</div>
        {footer !== undefined && <div className="ht-modal__ft">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

export interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  hotkey?: string;
  autoFocus?: boolean;
}

export function SearchField({ value, onChange, placeholder, hotkey, autoFocus }: SearchFieldProps) {
  return (
    <div className="ht-search">
      <span className="ht-search__icon">
        <IconLoupe size={14} />
      </span>
      <input
        role="searchbox"
        value={value}
        autoFocus={autoFocus}
        placeholder={placeholder ?? tr("Search symbol…")}
        onChange={(e: ChangeEvent<HTMLInputElement>) => onChange(e.target.value)}
      />
      {value !== "" ? (
        <button
          type="button"
          className="ht-search__clear"
          aria-label={tr("Clear")}
          onClick={() => onChange("")}
        >
          ×
        </button>
      ) : (
        hotkey !== undefined && <Kbd>{hotkey}</Kbd>
      )}
    </div>
  );
}

export interface EmptyStateProps {
  title: ReactNode;
  detail?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ title, detail, action }: EmptyStateProps) {
  return (
    <div className="ht-empty">
      <div className="ht-empty__title">{title}</div>
      {detail !== undefined && <div className="ht-empty__detail">{detail}</div>}
      {action}
    </div>
  );
}
