// The account window as a component of the kit: who is signed in, the track record, the ways of
// signing in, the terminal password and one key card per venue. It talks to no server: the host
// hands in every figure and carries out every action.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Badge, Button, HoldButton, Input, Segmented, Spinner, Toggle, tr } from "@halvern/ui";
import {
  keyWhereLabel,
  presetAvatar,
  presetBackground,
  PRESET_AVATARS,
  serverIpNote,
  signedPct,
  venueMark,
  type AccountStats,
  type Avatar,
  type KeyWhere,
} from "./accountModel";
import "./account.css";

export interface LinkedAccount {
  kind: "email" | "telegram";
  value: string | null;
  primary: boolean;
  action?: () => void;
  actionLabel?: string;
  busy?: boolean;
}

export interface VenueKeyState {
  id: string;
  label: string;
  sub: string;
  status: "active" | "off" | "soon";
  needsPassphrase: boolean;
  hasTestnet: boolean;
  where: KeyWhere[];
  note?: string;
  canServer: boolean;
  warn?: string | null;
  keyHint?: string | null;
  testnetHint?: string | null;
  separateTestnet: boolean;
}

export interface VenueKeys {
  apiKey: string;
  apiSecret: string;
  passphrase?: string;
  testnet?: boolean;
  store?: KeyWhere;
}

export interface AccountSecurity {
  passwordSet: boolean;
  onSet: () => void;
  onChange: () => void;
  onRemove: () => void;
  disabled?: boolean;
  note?: string;
}

export type AccountTab = "linked" | "api";

export interface AccountWindowProps {
  me: { id: string; nickname: string; role: string; avatar: Avatar | null };
  stats: {
    account: AccountStats | null;
    posted: AccountStats | null;
    paper?: AccountStats | null;
    loading: boolean;
  };
  linked: LinkedAccount[];
  venues: VenueKeyState[];
  onConnectVenue: (venue: string, keys: VenueKeys) => Promise<void>;
  onForgetVenue?: (venue: string) => void;
  security?: AccountSecurity;
  onOpenJournal: () => void;
  onSignOut: () => void;
  onClose: () => void;
  initialTab?: AccountTab;
  onPickPreset?: (name: string) => void;
  onUploadAvatar?: (file: File) => void;
  onRename?: (nickname: string) => void;
  onAdmin?: () => void;
  footerExtra?: ReactNode;
}

export function AccountAvatar({ avatar, size = 112 }: { avatar: Avatar | null; size?: number }) {
  const style = { width: size, height: size };
  if (avatar?.kind === "image" && avatar.url) {
    return (
      <span className="ht-acct__avatar" style={style}>
        <img src={avatar.url} alt="" draggable={false} />
      </span>
    );
  }
  const preset = presetAvatar(avatar?.kind === "preset" ? avatar.id : null);
  return (
    <span
      className="ht-acct__avatar"
      style={{ ...style, background: presetBackground(preset), fontSize: size * 0.38 }}
      aria-hidden="true"
    >
      {preset.glyph}
    </span>
  );
}

type Track = "account" | "paper" | "posted";

function TrackRecord({ stats }: { stats: AccountWindowProps["stats"] }) {
  const [track, setTrack] = useState<Track>("account");
  const options: { value: Track; label: string }[] = [{ value: "account", label: tr("Account") }];
  if (stats.paper !== undefined) options.push({ value: "paper", label: tr("Paper") });
  options.push({ value: "posted", label: tr("Posted") });
  const shown = track === "paper" ? (stats.paper ?? null) : stats[track];
  let body: ReactNode;
  if (stats.loading) {
    body = <Spinner />;
  } else if (shown && shown.count > 0) {
    body = (
      <div className="ht-acct__tiles">
        <div className="ht-acct__tile">
          <small className="ht-acct__tile-l">{tr("TRADES")}</small>
          <b className="ht-acct__tile-v num">{shown.count}</b>
        </div>
        <div className="ht-acct__tile">
          <small className="ht-acct__tile-l">{tr("WIN RATE")}</small>
          <b className="ht-acct__tile-v num" data-tone={shown.winRate >= 50 ? "bull" : "bear"}>
            {Math.round(shown.winRate)}%
          </b>
        </div>
        <div className="ht-acct__tile">
          <small className="ht-acct__tile-l">{tr("AVG PNL")}</small>
          <b className="ht-acct__tile-v num" data-tone={shown.avgPnlPct >= 0 ? "bull" : "bear"}>
            {signedPct(shown.avgPnlPct)}
          </b>
        </div>
        <div className="ht-acct__tile">
          <small className="ht-acct__tile-l">{tr("W / L")}</small>
          <b className="ht-acct__tile-v num">
            {shown.wins} / {shown.losses}
          </b>
        </div>
      </div>
    );
  } else {
    body = (
      <p className="ht-acct__empty">
        {track === "posted" ? tr("No closed situations yet") : tr("No closed trades yet")}
      </p>
    );
  }
  return (
    <section className="ht-acct__rec">
      <h3 className="ht-acct__rec-hd">{tr("Trading track record")}</h3>
      <Segmented value={track} options={options} onChange={setTrack} label={tr("Track record")} />
      {body}
    </section>
  );
}

function Profile(props: AccountWindowProps) {
  const { me, onPickPreset, onUploadAvatar, onRename, onAdmin } = props;
  const picker = useRef<HTMLInputElement>(null);
  const [editing, setEditing] = useState<string | null>(null);
  // The preset drawn: an unknown or missing one draws as "mint".
  const current =
    me.avatar?.kind === "image" && me.avatar.url ? null : presetAvatar(me.avatar?.id).name;
  const saveName = () => {
    if (editing === null) return;
    const name = editing.trim();
    onRename?.(name === "" ? me.nickname : name);
    setEditing(null);
  };
  return (
    <div className="ht-acct__id">
      <div className="ht-acct__avatar-wrap">
        <AccountAvatar avatar={me.avatar} />
        {onUploadAvatar && (
          <>
            <button
              type="button"
              className="ht-acct__upl"
              aria-label={tr("Upload avatar")}
              data-tip={tr("Upload avatar")}
              onClick={() => picker.current?.click()}
            >
              +
            </button>
            <input
              ref={picker}
              type="file"
              accept="image/png,image/jpeg,image/webp"
              hidden
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) onUploadAvatar(file);
              }}
            />
          </>
        )}
      </div>
      {onPickPreset && (
        <div className="ht-acct__presets" role="group" aria-label={tr("Avatar")}>
          {PRESET_AVATARS.map((p) => (
            <button
              key={p.name}
              type="button"
              aria-label={p.name}
              aria-pressed={current === p.name}
              style={{ background: presetBackground(p) }}
              onClick={() => onPickPreset(p.name)}
            >
              {p.glyph}
            </button>
          ))}
        </div>
      )}
      <div className="ht-acct__nick">
        {editing === null ? (
          <>
            <b>{me.nickname}</b>
            {me.role === "ADMIN" &&
              (onAdmin ? (
                <button type="button" className="ht-acct__admin" onClick={onAdmin}>
                  <Badge tone="violet">ADMIN</Badge>
                </button>
              ) : (
                <Badge tone="violet">ADMIN</Badge>
              ))}
            {onRename && (
              <button
                type="button"
                className="ht-acct__edit"
                aria-label={tr("Edit nickname")}
                data-tip={tr("Edit nickname")}
                onClick={() => setEditing(me.nickname)}
              >
                ✎
              </button>
            )}
          </>
        ) : (
          <>
            <Input
              autoFocus
              maxLength={32}
              aria-label={tr("Nickname")}
              value={editing}
              onChange={(e) => setEditing(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") saveName();
              }}
            />
            <Button size="sm" variant="primary" onClick={saveName}>
              {tr("Save")}
            </Button>
          </>
        )}
      </div>
      <div className="ht-acct__uid num">
        {tr("ID ")}
        {me.id}
      </div>
    </div>
  );
}

function LinkedCard({ account }: { account: LinkedAccount }) {
  const email = account.kind === "email";
  const badge = account.primary
    ? { tone: "bull" as const, text: tr("Active") }
    : account.value
      ? { tone: "neutral" as const, text: tr("Connected") }
      : { tone: "neutral" as const, text: tr("Not connected") };
  return (
    <div className="ht-acct__card">
      <span className="ht-acct__logo">{email ? "@" : "✈"}</span>
      <div className="ht-acct__sub">
        <b>{email ? tr("Email") : tr("Telegram")}</b>
        <span>{account.value ?? tr("Not connected")}</span>
      </div>
      <Badge tone={badge.tone} dot={account.primary}>
        {badge.text}
      </Badge>
      <Button size="sm" variant="secondary" loading={account.busy} onClick={account.action}>
        {account.actionLabel ?? (account.value ? tr("Edit") : tr("Connect +"))}
      </Button>
    </div>
  );
}

function PasswordCard({ security }: { security: AccountSecurity }) {
  return (
    <div className="ht-acct__card" data-testid="terminal-password">
      <span className="ht-acct__logo">⚿</span>
      <div className="ht-acct__sub">
        <b>{tr("Terminal password")}</b>
        <span>
          {security.note ??
            (security.passwordSet
              ? tr("Asked on every start of the terminal")
              : tr("Protect the terminal with a password on start"))}
        </span>
      </div>
      <Badge tone={security.passwordSet ? "bull" : "neutral"} dot={security.passwordSet}>
        {security.passwordSet ? tr("Active") : tr("Off")}
      </Badge>
      {security.passwordSet ? (
        <>
          <Button size="sm" variant="secondary" onClick={security.onChange}>
            {tr("Change")}
          </Button>
          <Button size="sm" variant="secondary" onClick={security.onRemove}>
            {tr("Remove")}
          </Button>
        </>
      ) : (
        <Button size="sm" variant="primary" disabled={security.disabled} onClick={security.onSet}>
          {tr("Set password")}
        </Button>
      )}
    </div>
  );
}

const SECRET_BULLETS = "•".repeat(16);
const PASSPHRASE_BULLETS = "•".repeat(8);

function KeyForm({
  venue,
  onConnect,
  onDone,
}: {
  venue: VenueKeyState;
  onConnect: AccountWindowProps["onConnectVenue"];
  onDone: () => void;
}) {
  const [testnet, setTestnet] = useState(false);
  const [store, setStore] = useState<KeyWhere>(venue.where.includes("server") ? "server" : "local");
  const [apiKey, setApiKey] = useState("");
  const [apiSecret, setApiSecret] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [typing, setTyping] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const testSlot = testnet && venue.separateTestnet;
  const hint = testSlot ? venue.testnetHint : venue.status === "active" ? venue.keyHint : null;
  const saved = !!hint && !typing;
  const server = venue.canServer && !testSlot && store === "server";

  const startTyping = () => {
    if (typing) return;
    setTyping(true);
    setApiKey("");
    setApiSecret("");
    setPassphrase("");
  };
  const switchTestnet = (on: boolean) => {
    setTestnet(on);
    setTyping(false);
    setApiKey("");
    setApiSecret("");
    setPassphrase("");
    setError(null);
  };
  const ready =
    !saved &&
    apiKey.trim() !== "" &&
    apiSecret.trim() !== "" &&
    (!venue.needsPassphrase || passphrase.trim() !== "");

  const submit = () => {
    if (!ready || busy) return;
    const keys: VenueKeys = { apiKey: apiKey.trim(), apiSecret: apiSecret.trim() };
    if (venue.needsPassphrase) keys.passphrase = passphrase.trim();
    if (venue.hasTestnet) keys.testnet = testnet;
    if (venue.canServer) keys.store = testSlot ? "local" : store;
    setBusy(true);
    setError(null);
    onConnect(venue.id, keys).then(
      () => {
        setBusy(false);
        setApiKey("");
        setApiSecret("");
        setPassphrase("");
        onDone();
      },
      (failure: unknown) => {
        setBusy(false);
        setError(failure instanceof Error ? failure.message : String(failure));
      },
    );
  };

  const warning = testSlot ? null : (venue.note ?? (server ? serverIpNote(venue.label) : null));
  const field = (
    label: string,
    value: string,
    shown: string,
    set: (v: string) => void,
    hidden: boolean,
  ) => (
    <label className="ht-acct__field">
      <span>{label}</span>
      <Input
        mono
        type={hidden ? "password" : "text"}
        autoComplete={hidden ? "new-password" : "off"}
        spellCheck={false}
        value={saved ? shown : value}
        onFocus={startTyping}
        onChange={(e) => {
          startTyping();
          set(e.target.value);
        }}
      />
    </label>
  );

  return (
    <div className="ht-acct__form">
      {venue.canServer && !testSlot && (
        <>
          <Segmented
            value={store}
            label={tr("Store the key")}
            options={[
              { value: "local", label: tr("This PC only") },
              { value: "server", label: tr("This PC + server") },
            ]}
            onChange={setStore}
          />
          <p className="ht-acct__help">
            {store === "local"
              ? tr(
                  "Trades from your IP while the terminal runs. The site shows your journal after you sync it here; trading from the site asks to move the key to the server first.",
                )
              : tr(
                  "Also encrypted on our server: trading and journal on the site, stops and trailing kept 24/7 with the terminal closed.",
                )}
          </p>
        </>
      )}
      {testSlot && (
        <p className="ht-acct__help">
          {tr(
            "Testnet keys have their own slot: stored on our server for bots on the testnet, your live key stays as it is.",
          )}
        </p>
      )}
      {warning && <p className="ht-acct__warn">{warning}</p>}
      {saved && (
        <p className="ht-acct__help">{tr("Saved keys are below. Type over them to replace.")}</p>
      )}
      {field(tr("API key"), apiKey, hint ?? "", setApiKey, false)}
      {field(tr("API secret"), apiSecret, SECRET_BULLETS, setApiSecret, true)}
      {venue.needsPassphrase &&
        field(tr("API passphrase"), passphrase, PASSPHRASE_BULLETS, setPassphrase, true)}
      <div className="ht-acct__formrow">
        {venue.hasTestnet && (
          <label className="ht-acct__inline">
            <Toggle checked={testnet} onChange={switchTestnet} label={tr("testnet / demo")} />
            {tr("testnet / demo")}
          </label>
        )}
        <Badge tone="neutral">{tr("Read + Trade · no withdrawals")}</Badge>
        <span className="ht-acct__grow" />
        <Button size="sm" variant="ghost" aria-label={tr("Cancel")} onClick={onDone}>
          ✕
        </Button>
        <Button size="sm" variant="primary" disabled={!ready} loading={busy} onClick={submit}>
          {tr("Connect & verify")}
        </Button>
      </div>
      {venue.hasTestnet && !testnet && (
        <p className="ht-acct__warn">{tr("These keys will trade a REAL account.")}</p>
      )}
      {error !== null && (
        <p className="ht-acct__err" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function KeyCard({
  venue,
  onConnect,
  onForget,
}: {
  venue: VenueKeyState;
  onConnect: AccountWindowProps["onConnectVenue"];
  onForget?: (venue: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const active = venue.status === "active";
  const soon = venue.status === "soon";
  return (
    <div className="ht-acct__card" data-venue={venue.id}>
      <div className="ht-acct__cardrow">
        <span className="ht-acct__logo">{venueMark(venue.id, venue.label)}</span>
        <div className="ht-acct__sub">
          <b className="ht-acct__name">
            {venue.label} <small>{tr(venue.sub)}</small>
          </b>
          {venue.where.map((w) => (
            <span key={w}>
              {tr("Key")}: {keyWhereLabel(w)}
            </span>
          ))}
          {active && venue.keyHint && (
            <span>
              {tr("API key")}: <span className="num">{venue.keyHint}</span>
            </span>
          )}
          {venue.testnetHint && (
            <span>
              {tr("Testnet key (bots)")}: <span className="num">{venue.testnetHint}</span>
            </span>
          )}
          {venue.warn && <span className="ht-acct__warn">{venue.warn}</span>}
        </div>
        {soon ? (
          <Badge tone="neutral">{tr("Soon")}</Badge>
        ) : active ? (
          <Badge tone="bull" dot>
            {tr("Active")}
          </Badge>
        ) : (
          <Badge tone="neutral">{tr("Not connected")}</Badge>
        )}
        {!soon && active && onForget && (
          <Button size="sm" variant="secondary" onClick={() => onForget(venue.id)}>
            {tr("Disconnect")}
          </Button>
        )}
        {!soon && (
          <Button
            size="sm"
            variant={open || active ? "secondary" : "primary"}
            onClick={() => setOpen(!open)}
          >
            {open ? tr("Cancel") : active ? tr("Edit") : tr("Connect +")}
          </Button>
        )}
      </div>
      {open && !soon && (
        <div className="ht-acct__expand">
          <div className="ht-acct__expand-in">
            <KeyForm venue={venue} onConnect={onConnect} onDone={() => setOpen(false)} />
          </div>
        </div>
      )}
    </div>
  );
}

export function AccountWindow(props: AccountWindowProps) {
  const { onClose, security } = props;
  const [tab, setTab] = useState<AccountTab>(props.initialTab ?? "linked");
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    // Escape closes from anywhere, except from a dialog opened over this window (the password
    // dialog), which closes itself first.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const target = e.target instanceof Element ? e.target : null;
      const dialog = target?.closest('[role="dialog"]');
      if (dialog && dialog !== box.current) return;
      close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return createPortal(
    <div
      className="ht-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={box} className="ht-acct" role="dialog" aria-modal="true" aria-label={tr("Account")}>
        <div className="ht-acct__left">
          <Profile {...props} />
          <TrackRecord stats={props.stats} />
          <Button variant="secondary" className="ht-acct__wide" onClick={props.onOpenJournal}>
            {tr("Open trading journal")}
          </Button>
          <span className="ht-acct__grow" />
          <HoldButton className="ht-acct__wide" onConfirm={props.onSignOut}>
            {tr("Sign out")}
          </HoldButton>
        </div>
        <div className="ht-acct__right">
          <div className="ht-acct__tabs" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={tab === "linked"}
              onClick={() => setTab("linked")}
            >
              {tr("Security")}
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={tab === "api"}
              onClick={() => setTab("api")}
            >
              {tr("Exchange API")}
            </button>
          </div>
          <h2 className="ht-acct__hd">
            {tab === "linked" ? tr("Linked accounts & security") : tr("Exchange API")}
          </h2>
          <p className="ht-acct__subtitle">
            {tab === "linked"
              ? tr("The ways you can sign in to Halvern.")
              : tr(
                  "Keys are checked with a read-only call before they are saved. Withdrawals are never enabled.",
                )}
          </p>
          <div className="ht-acct__scroll">
            {tab === "linked" ? (
              <>
                {props.linked.map((a) => (
                  <LinkedCard key={a.kind} account={a} />
                ))}
                {security && <PasswordCard security={security} />}
              </>
            ) : (
              props.venues.map((v) => (
                <KeyCard
                  key={v.id}
                  venue={v}
                  onConnect={props.onConnectVenue}
                  onForget={props.onForgetVenue}
                />
              ))
            )}
          </div>
          <div className="ht-acct__ft">
            {props.footerExtra}
            <span className="ht-acct__grow" />
            <Button variant="primary" onClick={onClose}>
              {tr("Save & close")}
            </Button>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
