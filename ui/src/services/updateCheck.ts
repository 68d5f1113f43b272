// The main window's update check: asks the shell's self-updater for a newer signed build, keeps
// the offer in a small store for the update dialog, and installs it on request. A failed check
// never blocks the terminal; it simply finds nothing.
//
//   startUpdateChecks()  once in the main window: the launch check (when the preference
//                        autoCheckUpdates is on) and the "ht:check-update" listener; returns the
//                        cleanup
//   runUpdateCheck()     checks now; the result replaces the current offer
//   installUpdate()      "Install & restart": downloads, installs and restarts
//   dismissUpdate()      "Later": forgets the offer until the next check
//   getUpdateState() / subscribeUpdate() / useUpdateState()  the store
//
// Only the main window checks; secondary windows never call these.

import { useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";
import { getUiPrefs } from "../prefs/uiPrefs";

export interface UpdateInfo {
  version: string;
  /** The release notes, empty when there are none. */
  notes: string;
  /** Downloads, installs and restarts; completes only by restarting, or fails with a message. */
  apply: () => Promise<void>;
}

export interface UpdateState {
  offer: UpdateInfo | null;
  installing: boolean;
  error: string | null;
}

export const CHECK_UPDATE_EVENT = "ht:check-update";

function messageOf(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

async function applyUpdate(version: string): Promise<void> {
  try {
    await invoke("updater:download_and_install", { version });
  } catch (e) {
    throw new Error(tr("Could not download the update: {e}", { e: messageOf(e) }), { cause: e });
  }
  try {
    await invoke("process:restart");
  } catch (e) {
    throw new Error(
      tr("Update installed — restart the terminal manually ({e})", { e: messageOf(e) }),
      { cause: e },
    );
  }
}

/** A newer build, or null when the running build is current or the check failed for any reason
 *  (the failure is logged as a warning, never raised). */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  try {
    const reply = await invoke<unknown>("updater:check");
    if (reply === null) return null;
    const r = reply as { version?: unknown; body?: unknown };
    if (typeof reply !== "object" || typeof r.version !== "string" || r.version === "") {
      throw new Error("the updater's answer has no version");
    }
    const version = r.version;
    const notes = typeof r.body === "string" ? r.body : "";
    return { version, notes, apply: () => applyUpdate(version) };
  } catch (e) {
    console.warn("[updater] check failed:", e);
    return null;
  }
}

let state: UpdateState = { offer: null, installing: false, error: null };
const listeners = new Set<() => void>();
let checks = 0;

function set(next: Partial<UpdateState>): void {
  state = { ...state, ...next };
  for (const l of [...listeners]) l();
}

export function getUpdateState(): UpdateState {
  return state;
}

export function subscribeUpdate(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(subscribeUpdate, getUpdateState);
}

/** Checks now. The latest check's result replaces the offer: a newer build shows or refreshes
 *  the dialog, none hides it. A running install is left alone: it ends in a restart or an error. */
export async function runUpdateCheck(): Promise<void> {
  const mine = ++checks;
  const offer = await checkForUpdate();
  if (mine !== checks || state.installing) return;
  const same = offer !== null && state.offer?.version === offer.version;
  set({ offer, error: same ? state.error : null });
}

export function dismissUpdate(): void {
  if (state.installing) return;
  set({ offer: null, error: null });
}

/** Runs the offer's install; refused while one runs. On success the program restarts and the
 *  page goes away; on failure the dialog shows the message so the user may retry or choose
 *  "Later". */
export async function installUpdate(): Promise<void> {
  const offer = state.offer;
  if (!offer || state.installing) return;
  set({ installing: true, error: null });
  try {
    await offer.apply();
  } catch (e) {
    console.warn("[updater] apply failed:", e);
    set({ installing: false, error: messageOf(e) });
  }
}

export function startUpdateChecks(): () => void {
  if (getUiPrefs().autoCheckUpdates) void runUpdateCheck();
  const onRequest = () => void runUpdateCheck();
  window.addEventListener(CHECK_UPDATE_EVENT, onRequest);
  return () => window.removeEventListener(CHECK_UPDATE_EVENT, onRequest);
}

/** Forgets the offer and any check in flight (tests). */
export function resetUpdateState(): void {
  checks += 1;
  set({ offer: null, installing: false, error: null });
}

export interface NotesSection {
  heading: string | null;
  items: string[];
}

export interface ReleaseNotes {
  lead: string[];
  sections: NotesSection[];
}

/** Release notes, one item per line: "Heading:" opens a section, "- item" adds an item (opening a
 *  section without a heading when none is open), any other line is an item of the open section or,
 *  before the first section, a line of the lead paragraph. */
export function parseReleaseNotes(text: string): ReleaseNotes {
  const lead: string[] = [];
  const sections: NotesSection[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    const open = sections[sections.length - 1];
    if (line.endsWith(":")) {
      sections.push({ heading: line.slice(0, -1).trim(), items: [] });
    } else if (line.startsWith("- ")) {
      const item = line.slice(2).trim();
      if (open) open.items.push(item);
      else sections.push({ heading: null, items: [item] });
    } else if (open) {
      open.items.push(line);
    } else {
      lead.push(line);
    }
  }
  return { lead, sections };
}
