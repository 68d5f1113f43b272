import {
  useEffect,
  useRef,
  useState,
  type ChangeEvent,
  type InputHTMLAttributes,
  type KeyboardEvent,
} from "react";
import { tr } from "../i18n/tr";
import { cx } from "./Button";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  invalid?: boolean;
  mono?: boolean;
}

export function Input({ invalid = false, mono = false, className, ...rest }: InputProps) {
  return (
    <input
      {...rest}
      className={cx("ht-input", mono && "num", className)}
      data-invalid={invalid ? "true" : undefined}
      aria-invalid={invalid ? "true" : undefined}
    />
  );
}

export interface NumberFieldProps {
  value: number;
  onChange: (value: number) => void;
  step?: number;
  min?: number;
  max?: number;
  /** Decimals shown while the field is not being edited. */
  precision?: number;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}

function clamp(v: number, min?: number, max?: number): number {
  let out = v;
  if (min !== undefined && out < min) out = min;
  if (max !== undefined && out > max) out = max;
  return out;
}

/** Parses a typed number, accepting one decimal comma; null for anything that is not one. */
export function parseTypedNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed.replace(",", "."));
  return Number.isFinite(value) ? value : null;
}

/** value + dir × step, with the floating-point residue shed. */
export function bumpValue(value: number, dir: 1 | -1, step: number, big: boolean): number {
  return Number((value + dir * step * (big ? 10 : 1)).toFixed(10));
}

export function NumberField({
  value,
  onChange,
  step = 1,
  min,
  max,
  precision = 2,
  disabled = false,
  id,
  "aria-label": ariaLabel,
}: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const latest = useRef({ value, onChange, step, min, max, disabled });
  useEffect(() => {
    latest.current = { value, onChange, step, min, max, disabled };
  });

  const bump = (dir: 1 | -1, big: boolean) => {
    const s = latest.current;
    setDraft(null);
    s.onChange(clamp(bumpValue(s.value, dir, s.step, big), s.min, s.max));
  };

  // A wheel listener must be non-passive to keep the page from scrolling, which React's
  // onWheel cannot be.
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (latest.current.disabled || document.activeElement !== el || e.deltaY === 0) return;
      e.preventDefault();
      const s = latest.current;
      setDraft(null);
      s.onChange(
        clamp(bumpValue(s.value, e.deltaY < 0 ? 1 : -1, s.step, e.shiftKey), s.min, s.max),
      );
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const onEdit = (e: ChangeEvent<HTMLInputElement>) => {
    const text = e.target.value;
    setDraft(text);
    const parsed = parseTypedNumber(text);
    if (parsed !== null) onChange(clamp(parsed, min, max));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      bump(e.key === "ArrowUp" ? 1 : -1, e.shiftKey);
    } else if (e.key === "Enter") {
      e.currentTarget.blur();
    }
  };

  return (
    <span className="ht-numfield">
      <input
        ref={input}
        id={id}
        className="ht-input num"
        role="spinbutton"
        inputMode="decimal"
        aria-label={ariaLabel}
        aria-valuenow={value}
        aria-valuemin={min}
        aria-valuemax={max}
        disabled={disabled}
        value={draft ?? value.toFixed(precision)}
        onChange={onEdit}
        onKeyDown={onKeyDown}
        onBlur={() => setDraft(null)}
      />
      <span className="ht-numfield__step">
        <button
          type="button"
          tabIndex={-1}
          aria-label={tr("Increase")}
          disabled={disabled}
          onClick={() => bump(1, false)}
        >
          ▲
        </button>
        <button
          type="button"
          tabIndex={-1}
          aria-label={tr("Decrease")}
          disabled={disabled}
          onClick={() => bump(-1, false)}
        >
          ▼
        </button>
      </span>
    </span>
  );
}
