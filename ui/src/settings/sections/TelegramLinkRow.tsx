// The Telegram link as the service holds it: what to set up when the service has no bot, the
// bot's start link for an account without a chat, and the linked chat with its unlink and the
// notes switched on for it (fired alerts, bot halts). Every failure shows as the pane's message.

import { useCallback, useEffect, useState } from "react";
import { Button, Toggle, tr } from "@halvern/ui";
import { ApiError, api } from "../../services/api";
import {
  telegramNotes,
  telegramState,
  type TelegramNotes,
  type TelegramState,
} from "../../services/telegram";
import { invoke } from "../../shared/ipc";

/** How often the pane asks again while a start link is open in Telegram. */
export const LINK_POLL_MS = 2000;

const NOTE_ROWS: readonly {
  key: keyof TelegramNotes;
  title: string;
  help: string;
  label: string;
}[] = [
  {
    key: "alerts",
    title: "Notify on fired alerts",
    help: "A Telegram message with the coin and price when a price alert fires.",
    label: "Telegram alert notifications",
  },
  {
    key: "halts",
    title: "Notify when a bot halts",
    help: "A Telegram message naming the bot, coin and reason when a bot run stops on an error.",
    label: "Telegram bot halt notifications",
  },
];

/** Only a link to Telegram's own site is opened. */
export function isStartLink(url: unknown): url is string {
  return (
    typeof url === "string" &&
    /^https:\/\/t\.me\/[A-Za-z0-9_]{5,32}\?start=[A-Za-z0-9_-]{1,64}$/.test(url)
  );
}

function failureText(failure: unknown): string {
  if (failure instanceof ApiError && failure.message === "telegram_unreachable") {
    return tr("The service cannot reach Telegram yet. Try again in a minute.");
  }
  if (failure instanceof ApiError) return `${tr("Error")}: ${failure.message}`;
  return tr("The server did not answer.");
}

export function TelegramLinkRow() {
  const [state, setState] = useState<TelegramState | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const refresh = useCallback(
    () =>
      api("/telegram").then(
        (value) => {
          const next = telegramState(value);
          if (!next) {
            setMessage(tr("The service's answer could not be read."));
            return;
          }
          setState(next);
          if (next.linked) setWaiting(false);
          setMessage(null);
        },
        (failure: unknown) => setMessage(failureText(failure)),
      ),
    [],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // While the start link is open, the link shows here as soon as the service has it.
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => void refresh(), LINK_POLL_MS);
    return () => clearInterval(timer);
  }, [waiting, refresh]);

  const link = async () => {
    setMessage(null);
    try {
      const answer = (await api("/telegram/link", { method: "POST" })) as { url?: unknown };
      if (!isStartLink(answer.url)) {
        setMessage(tr("The service's link is not a Telegram link; nothing was opened."));
        return;
      }
      await invoke("open_external", { url: answer.url });
      setWaiting(true);
    } catch (failure) {
      setMessage(failureText(failure));
    }
  };

  const switchNote = async (key: keyof TelegramNotes, on: boolean) => {
    setMessage(null);
    try {
      const notes = telegramNotes(
        await api("/telegram/notes", { method: "PUT", body: JSON.stringify({ [key]: on }) }),
      );
      if (!notes) {
        setMessage(tr("The service's answer could not be read."));
        return;
      }
      setState((s) => (s === null ? s : { ...s, notes }));
    } catch (failure) {
      setMessage(failureText(failure));
    }
  };

  const unlink = async () => {
    setMessage(null);
    try {
      await api("/telegram/link", { method: "DELETE" });
      setWaiting(false);
      await refresh();
    } catch (failure) {
      setMessage(failureText(failure));
    }
  };

  let body;
  if (state === null) {
    body = null;
  } else if (!state.available) {
    body = (
      <div className="ht-pane__help">
        {tr(
          "Telegram notes need a bot on the service: create one with BotFather and start the service with HALVERN_SERVICE_TELEGRAM_TOKEN set to its token.",
        )}
      </div>
    );
  } else if (state.linked) {
    body = (
      <>
        <div data-testid="telegram-chat">{tr("Linked to {chat}", { chat: state.chat ?? "" })}</div>
        <Button variant="ghost" onClick={() => void unlink()}>
          {tr("Unlink")}
        </Button>
      </>
    );
  } else {
    body = (
      <>
        <div className="ht-pane__help">
          {waiting
            ? tr("Press Start in the Telegram chat that opened; the link shows here.")
            : tr("Open the bot's link in Telegram and press Start to link your chat.")}
        </div>
        <Button onClick={() => void link()}>{tr("Link Telegram")}</Button>
      </>
    );
  }
  return (
    <>
      <div className="ht-pane__row" data-testid="telegram-link">
        {body}
      </div>
      {state?.available === true &&
        state.linked &&
        NOTE_ROWS.map((row) => (
          <div className="ht-pane__row" key={row.key}>
            <div>
              <div>{tr(row.title)}</div>
              <div className="ht-pane__help">{tr(row.help)}</div>
            </div>
            <Toggle
              checked={state.notes[row.key]}
              onChange={(on) => void switchNote(row.key, on)}
              label={tr(row.label)}
            />
          </div>
        ))}
      {message !== null && <div className="ht-pane__msg">{message}</div>}
    </>
  );
}
