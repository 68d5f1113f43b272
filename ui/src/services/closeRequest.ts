// The main window's close: with dock windows registered, the trader is asked first, because
// closing the main window closes them too. "Close all" marks the shutdown so that every dock
// window closing with it keeps its place for the next sign-in, then closes them and destroys the
// main window outright.

import { invoke } from "../shared/ipc";
import { listSecondaryWindows, SESSION_SHUTDOWN_KEY } from "./secondaryWindows";

/** The shell's event for a close request of the window system (Alt+F4, the window manager's or
 *  the taskbar's close) and of another window's close call: while the page listens, the shell
 *  leaves the window open and the page's close flow decides. */
export const CLOSE_REQUESTED_EVENT = "window:close-requested";

/** The registered dock windows' ids; anything unreadable counts as none. */
export function registeredDockWindows(): string[] {
  return listSecondaryWindows().map((r) => r.winId);
}

/** The confirmation's body; English in both languages. */
export function closeBody(count: number): string {
  return (
    `${count} pop-out window${count === 1 ? "" : "s"} will close too. ` +
    "Their layout and position are saved — they reopen where they are on the next launch."
  );
}

/** Marks the shutdown, closes every dock window, then destroys the main window. */
export async function closeAll(now: number = Date.now()): Promise<void> {
  try {
    localStorage.setItem(SESSION_SHUTDOWN_KEY, String(now));
  } catch {
    // The dock windows then forget their places; the shutdown itself goes on.
  }
  let labels: string[] = [];
  try {
    const all = await invoke<unknown>("window:get_all_windows");
    if (Array.isArray(all)) labels = all.filter((l): l is string => typeof l === "string");
  } catch {
    // Without the list no dock window can be named; the main window still closes.
  }
  await Promise.all(
    labels
      .filter((l) => l.startsWith("dock-"))
      .map((label) => invoke("window:close", { label }).catch(() => {})),
  );
  try {
    await invoke("window:destroy");
  } catch (error) {
    console.error("[window] destroy:", error);
  }
}
