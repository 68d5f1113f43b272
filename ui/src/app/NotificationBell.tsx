// The bell of the main window's title row and the history of this window's notifications,
// copies from the other windows included.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { Button, IconBell, IconBellDot, tr } from "@halvern/ui";
import {
  clearNotifHistory,
  getNotifHistory,
  markNotifsSeen,
  relativeAge,
  subscribeNotifHistory,
  unseenNotifCount,
  type Notif,
} from "../services/notifications";

const AGE_REFRESH_MS = 30_000;

export function ageText(createdAt: number, now: number): string {
  const { unit, n } = relativeAge(createdAt, now);
  if (unit === "s") return tr("{n}s ago", { n });
  if (unit === "m") return tr("{n}m ago", { n });
  return tr("{n}h ago", { n });
}

function Row({ n, now }: { n: Notif; now: number }) {
  return (
    <div className="ht-notif-row" data-kind={n.kind}>
      <div className="ht-notif-row__head">
        <span className="ht-notif-row__dot" />
        <span className="ht-notif-row__title">{tr(n.title)}</span>
        <span className="ht-notif-row__age">{ageText(n.createdAt, now)}</span>
      </div>
      {n.detail !== "" && <div className="ht-notif-row__detail">{tr(n.detail)}</div>}
    </div>
  );
}

export function NotificationBell() {
  const history = useSyncExternalStore(subscribeNotifHistory, getNotifHistory);
  const unseen = useSyncExternalStore(subscribeNotifHistory, unseenNotifCount);
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ top: number; right: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [now, setNow] = useState(0);

  // While open, the list is drawn again now and then so that the times age.
  useEffect(() => {
    if (!open) return;
    const id = setInterval(() => setNow(Date.now()), AGE_REFRESH_MS);
    return () => clearInterval(id);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && (popover.current?.contains(t) || button.current?.contains(t))) return;
      setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [open]);

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    const r = button.current?.getBoundingClientRect();
    setPos(r ? { top: r.bottom + 6, right: window.innerWidth - r.right } : { top: 0, right: 0 });
    markNotifsSeen();
    setNow(Date.now());
    setOpen(true);
  };

  const Icon = unseen > 0 ? IconBellDot : IconBell;
  return (
    <>
      <button
        ref={button}
        type="button"
        className="ht-iconbtn"
        aria-label={tr("Notifications")}
        data-tip={tr("Notifications")}
        aria-expanded={open}
        onClick={toggle}
      >
        <Icon size={17} />
      </button>
      {open &&
        pos &&
        createPortal(
          <div
            ref={popover}
            className="ht-menu ht-notif-pop"
            style={{ top: pos.top, right: pos.right }}
          >
            {history.length === 0 ? (
              <div className="ht-notif-pop__empty">{tr("No notifications yet")}</div>
            ) : (
              <>
                {history.map((n) => (
                  <Row key={n.id} n={n} now={now} />
                ))}
                <div className="ht-notif-pop__foot">
                  <Button variant="ghost" size="sm" onClick={clearNotifHistory}>
                    {tr("Clear")}
                  </Button>
                </div>
              </>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
