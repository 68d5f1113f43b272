import {
  useEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { tr } from "../i18n/tr";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "buy" | "sell";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  icon?: ReactNode;
  hotkey?: string;
  /** A second line, shown with size lg only. */
  sub?: ReactNode;
}

function cx(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="ht-kbd">{children}</kbd>;
}

export function Button({
  variant = "secondary",
  size = "md",
  loading = false,
  icon,
  hotkey,
  sub,
  className,
  disabled,
  children,
  ...rest
}: ButtonProps) {
  const line = (
    <>
      {icon}
      {children}
      {hotkey !== undefined && <Kbd>{hotkey}</Kbd>}
    </>
  );
  return (
    <button
      type="button"
      {...rest}
      className={cx("ht-btn", `ht-btn--${variant}`, size !== "md" && `ht-btn--${size}`, className)}
      disabled={loading || disabled}
      data-loading={loading ? "true" : undefined}
      aria-busy={loading ? "true" : undefined}
    >
      {size === "lg" && sub !== undefined ? (
        <>
          <span className="ht-btn__line">{line}</span>
          <span className="ht-btn__sub">{sub}</span>
        </>
      ) : (
        line
      )}
    </button>
  );
}

export interface HoldButtonProps extends Omit<ButtonProps, "onClick"> {
  onConfirm: () => void;
  /** Hold time in milliseconds. */
  ms?: number;
}

/** A destructive action that must be held; keyboard users confirm at once with Enter or Space. */
export function HoldButton({
  onConfirm,
  ms = 500,
  variant = "danger",
  size = "md",
  style,
  children,
  ...rest
}: HoldButtonProps) {
  const [holding, setHolding] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const confirm = useRef(onConfirm);
  useEffect(() => {
    confirm.current = onConfirm;
  });

  const clear = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setHolding(false);
  };
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const onPointerDown = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    if (timer.current !== null) clearTimeout(timer.current);
    setHolding(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setHolding(false);
      confirm.current();
    }, ms);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    confirm.current();
  };

  return (
    <Button
      {...rest}
      variant={variant}
      size={size}
      style={{ ...style, "--hold-ms": `${ms}ms` } as CSSProperties}
      data-holding={holding ? "true" : undefined}
      aria-description={tr("Hold {s}s to confirm", { s: ms / 1000 })}
      onPointerDown={onPointerDown}
      onPointerUp={clear}
      onPointerLeave={clear}
      onPointerCancel={clear}
      onKeyDown={onKeyDown}
    >
      {holding && (
        <svg className="ht-hold__ring" viewBox="0 0 24 24" aria-hidden="true">
          <circle cx="12" cy="12" r="10" className="ht-hold__back" />
          <circle cx="12" cy="12" r="10" className="ht-hold__front" />
        </svg>
      )}
      {children}
    </Button>
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  active?: boolean;
}

export function IconButton({
  label,
  active = false,
  className,
  children,
  ...rest
}: IconButtonProps) {
  return (
    <button
      type="button"
      {...rest}
      className={cx("ht-iconbtn", className)}
      aria-label={label}
      data-tip={label}
      data-active={active ? "true" : undefined}
    >
      {children}
    </button>
  );
}

export { cx };
