// The window's notices of the exchange connections: every link already connected when the dock
// mounts, then every `exchangeLink` change, as a toast in this window's corner lane with its
// sound. Each window shows its own.

import { useEffect } from "react";
import { tr } from "@halvern/ui";
import { pushGlobal, type NotifInput } from "../services/notifications";
import { playEvent } from "../services/soundPlayback";
import { invoke, listen } from "../shared/ipc";

export interface ExchangeLink {
  venue: string;
  state: string;
  testnet: boolean;
  detail: string;
}

const DETAIL_MAX = 140;
const KEYS_REMOVED = "API keys removed";

function readLink(payload: unknown): ExchangeLink | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.venue !== "string" || typeof p.state !== "string") return null;
  return {
    venue: p.venue,
    state: p.state,
    testnet: p.testnet === true,
    detail: typeof p.detail === "string" ? p.detail : "",
  };
}

/** "Binance", "Binance testnet". */
export function venueName(link: Pick<ExchangeLink, "venue" | "testnet">): string {
  const name = link.venue.charAt(0).toUpperCase() + link.venue.slice(1);
  return link.testnet ? `${name} testnet` : name;
}

/** The toast and the sound of one link state. */
export function linkNotice(link: ExchangeLink): {
  toast: NotifInput;
  sound: "connected" | "disconnected";
} {
  const v = venueName(link);
  if (link.state === "connected") {
    return {
      toast: {
        kind: "fill",
        title: tr("Connected to {v}", { v }),
        detail: tr("API keys work — orders and positions are live"),
      },
      sound: "connected",
    };
  }
  const detail =
    link.detail === KEYS_REMOVED
      ? tr("API keys removed")
      : `${link.detail.slice(0, DETAIL_MAX)} — ${tr("retrying")}`;
  return {
    toast: {
      kind: "reject",
      title:
        link.state === "failed"
          ? tr("Could not connect to {v}", { v })
          : tr("Connection to {v} lost", { v }),
      detail,
    },
    sound: "disconnected",
  };
}

function show(link: ExchangeLink): void {
  const { toast, sound } = linkNotice(link);
  pushGlobal(toast);
  playEvent(sound);
}

export function useExchangeLinkNotices(): void {
  useEffect(() => {
    let live = true;
    // A failed call shows nothing; later changes still show.
    invoke<unknown>("exchange_links").then(
      (rows) => {
        if (!live || !Array.isArray(rows)) return;
        for (const row of rows) {
          const link = readLink(row);
          if (link?.state === "connected") show(link);
        }
      },
      () => {},
    );
    const off = listen<unknown>("exchangeLink", (payload) => {
      const link = readLink(payload);
      if (link) show(link);
    });
    return () => {
      live = false;
      off();
    };
  }, []);
}
