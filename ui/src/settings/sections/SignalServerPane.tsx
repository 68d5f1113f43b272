// Alerts & notifications › Advanced: the local signal server's settings and its status. Every
// change is applied at once (the listener restarts), so the port and the secret commit on Enter
// or when the field is left, not on every keystroke.

import { useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { Button, Input, Toggle, tr } from "@halvern/ui";
import {
  DEFAULT_SIGNAL_PORT,
  DEFAULT_SIGNAL_SERVER,
  MAX_SIGNAL_PORT,
  MIN_SIGNAL_PORT,
  generateSignalSecret,
  getSignalServer,
  getSignalServerStatus,
  setSignalServer,
  subscribeSignalServer,
  type SignalServerConfig,
  type SignalServerStatus,
} from "../../terminal/signalServer";
import { sameValue } from "../window/draft";
import type { SettingDef } from "../../prefs/settingsRegistry";

/** The port a typed text gives: clamped to the valid range; not a number gives the default. */
export function portFromText(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(n)) return DEFAULT_SIGNAL_PORT;
  return Math.min(MAX_SIGNAL_PORT, Math.max(MIN_SIGNAL_PORT, Math.round(n)));
}

export function statusText(status: SignalServerStatus): string {
  if (status.error !== undefined) return `${tr("error: ")}${status.error}`;
  if (status.running) return `${tr("listening on :")}${status.port ?? ""}`;
  return tr("stopped");
}

/** A text field that hands its text over on Enter or when left; Escape drops the edit. */
function CommitText({
  value,
  onCommit,
  label,
  password,
  placeholder,
  width,
}: {
  value: string;
  onCommit: (text: string) => void;
  label: string;
  password?: boolean;
  placeholder?: string;
  width: number;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    onCommit(draft);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") commit();
    else if (e.key === "Escape") {
      e.stopPropagation();
      setDraft(null);
    }
  };
  return (
    <Input
      type={password === true ? "password" : "text"}
      mono
      autoComplete="off"
      aria-label={label}
      placeholder={placeholder}
      style={{ width }}
      value={draft ?? value}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={onKeyDown}
    />
  );
}

function SignalServerPane() {
  const config = useSyncExternalStore(subscribeSignalServer, getSignalServer);
  const status = useSyncExternalStore(subscribeSignalServer, getSignalServerStatus);
  const change = (patch: Partial<SignalServerConfig>) => setSignalServer({ ...config, ...patch });
  // A generated secret is shown in the clear only here and now, to be copied into the sender;
  // afterwards the field masks it like a typed one.
  const [generated, setGenerated] = useState<string | null>(null);
  const [copyNote, setCopyNote] = useState("");
  const generate = () => {
    const secret = generateSignalSecret();
    setGenerated(secret);
    setCopyNote("");
    change({ secret });
  };
  const copy = (secret: string) => {
    if (navigator.clipboard === undefined) {
      setCopyNote(tr("The clipboard is not available: select the secret and copy it"));
      return;
    }
    void navigator.clipboard.writeText(secret).then(
      () => setCopyNote(tr("Copied")),
      (err: unknown) => setCopyNote(String(err)),
    );
  };
  return (
    <div className="ht-pane">
      <p className="ht-pane__note">
        {config.secret !== ""
          ? tr(
              "The terminal listens on 127.0.0.1:{port} for JSON posted by webhooks, with the header X-Signal-Secret carrying your secret. A signal shows a toast and plays the screener sound; with order placement on, it can arm a market order that still passes the risk lock and the confirmations.",
              { port: config.port },
            )
          : tr(
              "The terminal listens on 127.0.0.1:{port} for JSON posted by webhooks. A signal shows a toast and plays the screener sound; with order placement on, it can arm a market order that still passes the risk lock and the confirmations.",
              { port: config.port },
            )}
      </p>
      <div className="ht-pane__row">
        <div>
          <div>{tr("Enable")}</div>
          <div className="ht-pane__help" data-testid="signal-server-status">
            {statusText(status)}
          </div>
        </div>
        <Toggle
          checked={config.enabled}
          onChange={(on) => change({ enabled: on })}
          label={tr("Signal server")}
        />
      </div>
      <div className="ht-pane__row">
        <div>
          <div>{tr("Port")}</div>
          <div className="ht-pane__help">{tr("1024–65535.")}</div>
        </div>
        <CommitText
          value={String(config.port)}
          onCommit={(text) => change({ port: portFromText(text) })}
          label={tr("Port")}
          width={88}
        />
      </div>
      <div className="ht-pane__row">
        <div>
          <div>{tr("Shared secret")}</div>
          <div className="ht-pane__help">
            {tr(
              "Blank = no check. Orders need a secret of at least 16 characters: any program on this computer reaches loopback too.",
            )}
          </div>
        </div>
        <span className="ht-pane__ctl">
          <CommitText
            value={config.secret}
            onCommit={(secret) => {
              setGenerated(null);
              change({ secret });
            }}
            label={tr("Shared secret")}
            placeholder={tr("optional")}
            password
            width={180}
          />
          <Button size="sm" variant="secondary" onClick={generate}>
            {tr("Generate")}
          </Button>
        </span>
      </div>
      {generated !== null && (
        <div className="ht-pane__row" data-testid="signal-secret-once">
          <div>
            <div>{tr("New secret")}</div>
            <div className="ht-pane__help">
              {copyNote !== ""
                ? copyNote
                : tr("Shown this once: copy it into your sender's X-Signal-Secret header now.")}
            </div>
          </div>
          <span className="ht-pane__ctl">
            <code data-testid="signal-secret-value">{generated}</code>
            <Button size="sm" variant="secondary" onClick={() => copy(generated)}>
              {tr("Copy")}
            </Button>
          </span>
        </div>
      )}
      <div className="ht-pane__row">
        <div>
          <div>{tr("Allow order placement")}</div>
          <div className="ht-pane__help">
            {tr("A signal with side BUY/SELL arms a MARKET order at the current draft size.")}
          </div>
        </div>
        <Toggle
          checked={config.allowOrders}
          onChange={(on) => change({ allowOrders: on })}
          label={tr("Allow orders from signals")}
        />
      </div>
    </div>
  );
}

export const SIGNAL_SERVER_SETTINGS: readonly SettingDef[] = [
  {
    id: "alerts.signalServer",
    section: "alerts",
    group: "Advanced",
    label: "Local signal server",
    labelRu: "Локальный сервер сигналов",
    help: "A loopback HTTP endpoint that turns webhook alerts into a toast, a sound and optionally an order. Most users do not need it: Telegram already delivers every alert.",
    kind: { type: "custom" },
    area: "alerts",
    keywords: ["webhook", "signal", "loopback", "secret"],
    get: () => getSignalServer(),
    set: (v) => setSignalServer({ ...getSignalServer(), ...(v as Partial<SignalServerConfig>) }),
    isDefault: (v) => sameValue(v, DEFAULT_SIGNAL_SERVER),
    reset: () => setSignalServer(DEFAULT_SIGNAL_SERVER),
    render: () => <SignalServerPane />,
  },
];
