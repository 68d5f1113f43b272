// The account's Telegram link and notes as the service holds them, and the one road a fired price
// alert takes to the linked chat. The service keeps the link and the switches, so a firing asks it
// first and posts only while the chat is linked and alerts are switched on there; the service
// checks both again and bounds how many alerts an account sends a minute.

import { tr } from "@halvern/ui";
import { ApiError, api, getApiToken } from "./api";
import { pushGlobal } from "./notifications";

export interface TelegramNotes {
  alerts: boolean;
  halts: boolean;
}

export interface TelegramState {
  available: boolean;
  bot: string | null;
  linked: boolean;
  chat: string | null;
  notes: TelegramNotes;
}

/** The notes of an answer, or null when they are not both switches. */
export function telegramNotes(value: unknown): TelegramNotes | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.alerts !== "boolean" || typeof v.halts !== "boolean") return null;
  return { alerts: v.alerts, halts: v.halts };
}

/** The service's answer, or null when it is not one. */
export function telegramState(value: unknown): TelegramState | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const notes = telegramNotes(v.notes);
  if (typeof v.available !== "boolean" || typeof v.linked !== "boolean" || notes === null) {
    return null;
  }
  return {
    available: v.available,
    bot: typeof v.bot === "string" ? v.bot : null,
    linked: v.linked,
    chat: typeof v.chat === "string" ? v.chat : null,
    notes,
  };
}

/** Sends a fired price alert to the linked chat when the account switched alerts on. A refusal
 *  of the service reaches the trader as a notification with its text; a service out of reach is
 *  already shown by the connection's health. */
export async function relayAlert(symbol: string, price: number, message: string): Promise<void> {
  if (getApiToken() === null) return;
  try {
    const state = telegramState(await api("/telegram"));
    if (state === null || !state.available || !state.linked || !state.notes.alerts) return;
    await api("/telegram/alert", {
      method: "POST",
      body: JSON.stringify({ symbol, price, message }),
    });
  } catch (failure) {
    if (!(failure instanceof ApiError)) return;
    pushGlobal({
      kind: "warn",
      title: tr("Telegram alert not sent"),
      detail: failure.message,
      symbol,
    });
  }
}
