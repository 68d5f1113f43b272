// The terminal's host of the account window: loads the account record and the track record from
// the service (through the window's one service client), the paper account's closes, the terminal lock and the key state, and carries out
// the window's actions (keys, password, avatar and name, journal, sign-out, language).

import { useCallback, useEffect, useState } from "react";
import { Segmented, setLang, Spinner, tr, useLang, type Lang } from "@halvern/ui";
import { lockStatus } from "../services/lockStatus";
import { PasswordModal, type PasswordMode } from "../auth/PasswordModal";
import { invoke } from "../shared/ipc";
import { serviceRequest as api } from "../shared/serviceRequest";
import { SITE_ORIGIN } from "../shared/origins";
import { pushGlobal } from "../services/notifications";
import { getVState } from "../trading/paper/virtualAccount";
import {
  forgetVenueKey,
  HAS_TESTNET,
  NEEDS_PASSPHRASE,
  saveTestnetKey,
  saveVenueKey,
  SERVER_KEY_VENUES,
  TESTNET_SLOT_VENUES,
  useVenueKeys,
  VENUES,
} from "../trading/session/useVenueKeys";
import {
  AccountWindow,
  type LinkedAccount,
  type VenueKeys,
  type VenueKeyState,
} from "./AccountWindow";
import {
  readMe,
  statsFromPaper,
  statsFromTrades,
  VENUE_SUB,
  type AccountStats,
  type KeyWhere,
  type Me,
} from "./accountModel";

type Loaded =
  { state: "loading" } | { state: "failed"; message: string } | { state: "ready"; me: Me };

interface Track {
  account: AccountStats | null;
  posted: AccountStats | null;
  loading: boolean;
}

function message(error: unknown): string {
  return error instanceof Error && error.message ? error.message : "";
}

function journalStats(answer: unknown): AccountStats | null {
  const trades = (answer as { trades?: unknown } | null)?.trades;
  if (!Array.isArray(trades)) return null;
  const rows = (trades as Record<string, unknown>[])
    .filter((t) => t.source !== "paper")
    .map((t) => ({ pnlUsd: Number(t.pnlUsd) || 0, pnlPct: Number(t.pnlPct) || 0 }));
  return statsFromTrades(rows);
}

function postedStats(answer: unknown): AccountStats | null {
  const s = (answer as { stats?: Record<string, unknown> | null } | null)?.stats;
  if (!s) return null;
  return {
    count: Number(s.count) || 0,
    wins: Number(s.wins) || 0,
    losses: Number(s.losses) || 0,
    winRate: Number(s.winRate) || 0,
    avgPnlPct: Number(s.avgPnl) || 0,
  };
}

/** An image file as a data URL. */
function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error(tr("Could not read the picture")));
    reader.readAsDataURL(file);
  });
}

function LanguageSwitch() {
  const lang = useLang();
  return (
    <Segmented<Lang>
      value={lang}
      label={tr("Language")}
      options={[
        { value: "en", label: "EN" },
        { value: "ru", label: "RU" },
      ]}
      onChange={(next) => {
        setLang(next);
        window.location.reload();
      }}
    />
  );
}

function ErrorBox({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div
      className="ht-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="ht-acct__failed" role="alert">
        <b>{text || tr("Could not load profile")}</b>
        <span>
          {tr(
            "The terminal could not reach the Halvern service. The connection light in the status bar shows whether it is reachable.",
          )}
        </span>
      </div>
    </div>
  );
}

export interface AccountWindowHostProps {
  onClose: () => void;
  onLogout: () => void;
  onOpenJournal: () => void;
}

export function AccountWindowHost({ onClose, onLogout, onOpenJournal }: AccountWindowHostProps) {
  const keys = useVenueKeys();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [track, setTrack] = useState<Track>({ account: null, posted: null, loading: true });
  const [passwordSet, setPasswordSet] = useState(false);
  const [password, setPassword] = useState<PasswordMode | null>(null);
  const [warns, setWarns] = useState<Record<string, string | null>>({});

  const readLock = useCallback(() => {
    lockStatus().then(
      (s) => setPasswordSet(s.enabled),
      () => undefined,
    );
  }, []);

  useEffect(() => {
    let live = true;
    readLock();
    api("/me").then(
      (answer) => {
        if (!live) return;
        const me = readMe(answer);
        if (!me) {
          setLoaded({ state: "failed", message: "" });
          return;
        }
        setLoaded({ state: "ready", me });
        const posted = api(`/situations/author/${encodeURIComponent(me.id)}/results?limit=1`)
          .then(postedStats)
          .catch(() => null);
        const account = api("/trades?days=365&limit=200")
          .then(journalStats)
          .catch(() => null);
        void Promise.all([account, posted]).then(([a, p]) => {
          if (live) setTrack({ account: a, posted: p, loading: false });
        });
      },
      (error: unknown) => {
        if (live) setLoaded({ state: "failed", message: message(error) });
      },
    );
    return () => {
      live = false;
    };
  }, [readLock]);

  if (loaded.state === "loading") {
    return (
      <div className="ht-scrim">
        <Spinner />
      </div>
    );
  }
  if (loaded.state === "failed") return <ErrorBox text={loaded.message} onClose={onClose} />;
  const { me } = loaded;

  const patchMe = (change: object) => {
    api("/me", { method: "PATCH", body: JSON.stringify(change) }).then(
      (answer) => {
        const next = readMe(answer);
        setLoaded(next ? { state: "ready", me: next } : { state: "failed", message: "" });
      },
      (error: unknown) => setLoaded({ state: "failed", message: message(error) }),
    );
  };

  const openSite = () => {
    invoke("open_external", { url: SITE_ORIGIN }).catch((error: unknown) =>
      pushGlobal({ kind: "warn", title: tr("Link not opened"), detail: tr(String(error)) }),
    );
  };
  const linked: LinkedAccount[] = [
    { kind: "email", value: me.email, primary: me.method === "gmail", action: openSite },
    { kind: "telegram", value: me.telegram, primary: me.method === "telegram", action: openSite },
  ];

  const venues: VenueKeyState[] = VENUES.map((v) => {
    const where: KeyWhere[] = [];
    if (keys.have[v.id]) where.push("local");
    if (keys.server[v.id]) where.push("server");
    return {
      id: v.id,
      label: v.label,
      sub: VENUE_SUB[v.id] ?? "",
      status: !v.active ? "soon" : where.length > 0 ? "active" : "off",
      needsPassphrase: NEEDS_PASSPHRASE.has(v.id),
      hasTestnet: HAS_TESTNET.has(v.id),
      where,
      canServer: SERVER_KEY_VENUES.has(v.id),
      warn: warns[v.id] ?? null,
      keyHint: keys.hints[v.id] ?? null,
      testnetHint: keys.testnetHints[v.id] ?? null,
      separateTestnet: TESTNET_SLOT_VENUES.has(v.id),
    };
  });

  const connect = async (venue: string, given: VenueKeys) => {
    const warning =
      given.testnet && TESTNET_SLOT_VENUES.has(venue)
        ? await saveTestnetKey(venue, given.apiKey, given.apiSecret)
        : await saveVenueKey(
            venue,
            {
              apiKey: given.apiKey,
              apiSecret: given.apiSecret,
              passphrase: given.passphrase ?? null,
              testnet: given.testnet ?? false,
            },
            given.store === "server",
          );
    setWarns((w) => ({ ...w, [venue]: warning }));
    await keys.refresh();
  };

  // A service that keeps its copy is said on the card: the key is then not gone everywhere.
  const forget = (venue: string) => {
    void forgetVenueKey(venue, keys.server[venue] === true)
      .then(
        () => setWarns((w) => ({ ...w, [venue]: null })),
        (error: unknown) =>
          setWarns((w) => ({ ...w, [venue]: tr(message(error) || String(error)) })),
      )
      .then(() => keys.refresh());
  };

  const paperClosed = getVState().closed;
  return (
    <>
      <AccountWindow
        me={me}
        stats={{ ...track, paper: statsFromPaper(paperClosed) }}
        linked={linked}
        venues={venues}
        onConnectVenue={connect}
        onForgetVenue={forget}
        security={{
          passwordSet,
          onSet: () => setPassword("set"),
          onChange: () => setPassword("change"),
          onRemove: () => setPassword("remove"),
        }}
        onOpenJournal={() => {
          onClose();
          onOpenJournal();
        }}
        onSignOut={() => {
          onClose();
          onLogout();
        }}
        onClose={onClose}
        onPickPreset={(id) => patchMe({ avatar: { kind: "preset", id } })}
        onUploadAvatar={(file) => {
          readDataUrl(file).then(
            (url) => patchMe({ avatar: { kind: "image", url } }),
            (error: unknown) => setLoaded({ state: "failed", message: message(error) }),
          );
        }}
        onRename={(nickname) => patchMe({ nickname })}
        footerExtra={<LanguageSwitch />}
      />
      {password !== null && (
        <PasswordModal mode={password} onClose={() => setPassword(null)} onDone={readLock} />
      )}
    </>
  );
}
