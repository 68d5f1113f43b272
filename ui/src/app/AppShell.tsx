// The main window's own frame (the window is undecorated): the title row with the window buttons,
// the rail on the left (pinned, or auto-hidden behind a strip at the left edge), the current
// screen, and the status bar. The shell owns the window buttons, the close confirmation and the
// rail's auto-hide; the caller fills every slot.

import { useCallback, useEffect, useState, type ReactNode } from "react";
import {
  Button,
  IconChevronDown,
  IconWinClose,
  IconWinMax,
  IconWinMin,
  IconWinRestore,
  Modal,
  tr,
} from "@halvern/ui";
import { invoke, listen } from "../shared/ipc";
import {
  CLOSE_REQUESTED_EVENT,
  closeAll,
  closeBody,
  registeredDockWindows,
} from "../services/closeRequest";

export const SIDEBAR_AUTOHIDE_KEY = "ht.sidebar.autohide";

function readAutoHide(): boolean {
  try {
    return localStorage.getItem(SIDEBAR_AUTOHIDE_KEY) === "1";
  } catch {
    return false;
  }
}

function windowCall(op: string, name: string): void {
  invoke(`window:${op}`).catch((error: unknown) => console.error(`[window] ${name}:`, error));
}

// Presses on the title row's controls are theirs; anywhere else the row moves the window.
function onControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("button, input, a, [data-nodrag]") !== null;
}

function WindowButtons({ onClose }: { onClose: () => void }) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let alive = true;
    const read = () => {
      invoke<unknown>("window:is_maximized").then(
        (v) => {
          if (alive) setMaximized(v === true);
        },
        () => {},
      );
    };
    read();
    window.addEventListener("resize", read);
    return () => {
      alive = false;
      window.removeEventListener("resize", read);
    };
  }, []);
  const maxLabel = maximized ? tr("Restore") : tr("Maximise");
  return (
    <div className="ht-winbtns">
      <button
        type="button"
        className="ht-winbtn"
        aria-label={tr("Minimise")}
        data-tip={tr("Minimise")}
        onClick={() => windowCall("minimize", "minimize")}
      >
        <IconWinMin size={14} />
      </button>
      <button
        type="button"
        className="ht-winbtn ht-winbtn--max"
        aria-label={maxLabel}
        data-tip={maxLabel}
        onClick={() => windowCall("toggle_maximize", "toggleMaximize")}
      >
        {maximized ? <IconWinRestore size={14} /> : <IconWinMax size={14} />}
      </button>
      <button
        type="button"
        className="ht-winbtn ht-winbtn--close"
        aria-label={tr("Close")}
        data-tip={tr("Close")}
        onClick={onClose}
      >
        <IconWinClose size={14} />
      </button>
    </div>
  );
}

function CloseConfirm({ count, onCancel }: { count: number; onCancel: () => void }) {
  return (
    <Modal
      title={tr("Close the terminal")}
      width={380}
      onClose={onCancel}
      footer={
        <>
          <Button variant="secondary" onClick={onCancel}>
            {tr("Cancel")}
          </Button>
          <Button variant="danger" onClick={() => void closeAll()}>
            {tr("Close all")}
          </Button>
        </>
      }
    >
      {closeBody(count)}
    </Modal>
  );
}

export interface AppShellProps {
  /** Builds the whole title row around the shell's window buttons. */
  titleRow: (windowButtons: ReactNode) => ReactNode;
  rail: ReactNode;
  statusBar: ReactNode;
  children?: ReactNode;
}

export function AppShell({ titleRow, rail, statusBar, children }: AppShellProps) {
  const [autoHide, setAutoHide] = useState(readAutoHide);
  const [railOpen, setRailOpen] = useState(false);
  const [confirmCount, setConfirmCount] = useState<number | null>(null);

  const requestClose = useCallback(() => {
    const count = registeredDockWindows().length;
    if (count === 0) {
      windowCall("close", "close");
      return;
    }
    setConfirmCount(count);
  }, []);
  // The window system's close requests take the same road as the close button.
  useEffect(() => listen(CLOSE_REQUESTED_EVENT, requestClose), [requestClose]);

  const flipAutoHide = () => {
    const next = !autoHide;
    try {
      localStorage.setItem(SIDEBAR_AUTOHIDE_KEY, next ? "1" : "0");
    } catch {
      // The new value holds for this page.
    }
    setAutoHide(next);
    if (!next) setRailOpen(false);
  };

  const toggleLabel = autoHide
    ? tr("Sidebar auto-hides — click to pin it")
    : tr("Pin sidebar — click to auto-hide");
  const column = (
    <div className="ht-shell__rail">
      <div className="ht-shell__railscroll">{rail}</div>
      <button
        type="button"
        className="ht-shell__pin"
        aria-label={toggleLabel}
        data-tip={toggleLabel}
        data-tip-pos="right"
        onClick={flipAutoHide}
      >
        <IconChevronDown
          size={14}
          style={{ transform: autoHide ? "rotate(-90deg)" : "rotate(90deg)" }}
        />
      </button>
    </div>
  );

  return (
    <div className="ht-shell">
      <header
        className="ht-shell__title"
        onDoubleClick={(e) => {
          if (!onControl(e.target)) windowCall("toggle_maximize", "toggleMaximize");
        }}
        onPointerDown={(e) => {
          if (e.button === 0 && e.detail < 2 && !onControl(e.target)) {
            invoke("window:start_dragging").catch(() => {});
          }
        }}
      >
        {titleRow(<WindowButtons onClose={requestClose} />)}
      </header>
      <div className="ht-shell__middle">
        {autoHide ? (
          <>
            <div className="ht-shell__strip" />
            <div className="ht-shell__trigger" onPointerEnter={() => setRailOpen(true)} />
            <div
              className="ht-shell__overlay"
              data-open={railOpen ? "true" : undefined}
              onPointerLeave={() => setRailOpen(false)}
            >
              {column}
            </div>
          </>
        ) : (
          column
        )}
        <div className="ht-shell__content">{children}</div>
      </div>
      {statusBar}
      {confirmCount !== null && (
        <CloseConfirm count={confirmCount} onCancel={() => setConfirmCount(null)} />
      )}
    </div>
  );
}
