// The cards of a notification list: a panel's own lane in its top-right corner, or the window's
// lane fixed to the chosen corner (with the win badge). The window lane hangs off the document
// body so that no transformed panel ancestor can capture its fixed position.

import {
  useEffect,
  useLayoutEffect,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type MouseEvent,
} from "react";
import { createPortal } from "react-dom";
import { Button, IconClose, tr } from "@halvern/ui";
import { getUiPrefs, subscribeUiPrefs } from "../prefs/uiPrefs";
import {
  dismissGlobal,
  FADE_MS,
  getCardsInPanels,
  holdInPanel,
  LANE_MAX,
  subscribeCardsInPanels,
  type Notif,
  useGlobalToasts,
} from "./notifications";

export interface NotificationLaneProps {
  items: readonly Notif[];
  onDismiss: (id: string) => void;
  onOpenSymbol?: (symbol: string) => void;
  anchor?: "window" | "panel";
}

/** When a timed card starts to fade, counted from now, so that it is gone at its removal. */
export function fadeDelay(n: Notif, now: number): number | null {
  if (n.ttlMs === undefined) return null;
  return Math.max(0, n.ttlMs - FADE_MS - (now - n.createdAt));
}

function useFading(items: readonly Notif[]): ReadonlySet<string> {
  const [fading, setFading] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    const now = Date.now();
    const timers: ReturnType<typeof setTimeout>[] = [];
    const live = new Set(items.map((n) => n.id));
    for (const n of items) {
      const delay = fadeDelay(n, now);
      if (delay === null) continue;
      const id = n.id;
      timers.push(
        setTimeout(() => {
          // Marks of cards that left the list go with them.
          setFading((prev) => new Set([...prev].filter((m) => live.has(m))).add(id));
        }, delay),
      );
    }
    return () => timers.forEach(clearTimeout);
  }, [items]);
  return fading;
}

function Card({
  n,
  fading,
  onDismiss,
  onOpenSymbol,
}: {
  n: Notif;
  fading: boolean;
  onDismiss: (id: string) => void;
  onOpenSymbol?: (symbol: string) => void;
}) {
  const symbol = n.symbol;
  const click = n.onClick
    ? n.onClick
    : onOpenSymbol && symbol
      ? () => onOpenSymbol(symbol)
      : undefined;
  const tip = n.onClick
    ? tr("Show this on the ladder")
    : click && symbol
      ? tr("Open {s} in a new window", { s: symbol })
      : undefined;
  const stop = (run: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    run();
  };
  return (
    <div
      className="ht-toast"
      data-kind={n.kind}
      data-fading={fading ? "true" : undefined}
      data-clickable={click ? "true" : undefined}
      data-tip={tip}
      onClick={click}
    >
      <div className="ht-toast__head">
        <span className="ht-toast__dot" />
        <span className="ht-toast__title">{tr(n.title)}</span>
        <button
          type="button"
          className="ht-toast__close"
          aria-label={tr("Dismiss")}
          onClick={stop(() => onDismiss(n.id))}
        >
          <IconClose size={12} />
        </button>
      </div>
      {n.detail !== "" && <div className="ht-toast__detail">{tr(n.detail)}</div>}
      {(n.action || n.onCancel) && (
        <div className="ht-toast__actions">
          {n.action && (
            <Button variant="primary" size="sm" onClick={stop(n.action.run)}>
              {tr(n.action.label)}
            </Button>
          )}
          {n.onCancel && (
            <Button variant="ghost" size="sm" onClick={stop(n.onCancel)}>
              {tr("Undo")}
            </Button>
          )}
        </div>
      )}
      {n.ttlMs !== undefined && (
        <span className="ht-toast__timer" style={{ "--ttl": `${n.ttlMs}ms` } as CSSProperties} />
      )}
    </div>
  );
}

export function NotificationLane({
  items,
  onDismiss,
  onOpenSymbol,
  anchor = "window",
}: NotificationLaneProps) {
  const prefs = useSyncExternalStore(subscribeUiPrefs, getUiPrefs);
  const inPanels = useSyncExternalStore(subscribeCardsInPanels, getCardsInPanels);
  const fading = useFading(items);
  const shown = (anchor === "window" ? items.filter((n) => !inPanels.has(n.id)) : items).slice(
    -LANE_MAX,
  );
  // A panel's cards show in the panel only; the window's lane leaves them out.
  // Every card of the panel's list, the ones its lane has no room for too.
  const ids = anchor === "panel" ? items.map((n) => n.id).join("\n") : "";
  useLayoutEffect(() => (ids === "" ? undefined : holdInPanel(ids.split("\n"))), [ids]);
  if (anchor === "panel") {
    if (shown.length === 0) return null;
    return (
      <div className="ht-toast-lane ht-toast-lane--panel" role="log" aria-live="polite">
        {shown.map((n) => (
          <Card
            key={n.id}
            n={n}
            fading={fading.has(n.id)}
            onDismiss={onDismiss}
            onOpenSymbol={onOpenSymbol}
          />
        ))}
      </div>
    );
  }
  return createPortal(
    <>
      <div
        className="ht-toast-lane ht-toast-lane--window"
        data-corner={prefs.toastCorner}
        role="log"
        aria-live="polite"
      >
        {shown.map((n) => (
          <Card
            key={n.id}
            n={n}
            fading={fading.has(n.id)}
            onDismiss={onDismiss}
            onOpenSymbol={onOpenSymbol}
          />
        ))}
      </div>
      <WinBadge />
    </>,
    document.body,
  );
}

/** The window's own lane, held by the window's root: one per window. The main window keeps its
 *  terminal mounted but hidden on the other screens, and a lane of the terminal's own would lay
 *  each card over this one's there, its portal escaping the hidden box. */
export function WindowToasts() {
  const toasts = useGlobalToasts();
  return <NotificationLane items={toasts} onDismiss={dismissGlobal} />;
}

export const WIN_BADGE_MS = 2400;

/** The pill that cheers a closed trade in profit ("ht:trade-won" from the trade statistics). */
export function WinBadge() {
  const [win, setWin] = useState<{ text: string; key: number } | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onWon = (e: Event) => {
      const d = (e as CustomEvent<{ rp?: unknown; symbol?: unknown }>).detail;
      if (!d || typeof d.rp !== "number" || !Number.isFinite(d.rp)) return;
      const text = `+$${d.rp.toFixed(2)} · ${typeof d.symbol === "string" ? d.symbol : ""}`;
      // A new key replays the entry animation.
      setWin((prev) => ({ text, key: (prev?.key ?? 0) + 1 }));
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => setWin(null), WIN_BADGE_MS);
    };
    window.addEventListener("ht:trade-won", onWon);
    return () => {
      window.removeEventListener("ht:trade-won", onWon);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);
  if (!win) return null;
  return (
    <div key={win.key} className="ht-win-badge" role="status">
      {win.text}
    </div>
  );
}
