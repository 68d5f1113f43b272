// The main window's root view: the session gate. It shows a loading screen or the sign-in
// screen until a signed-in session exists, and follows sign-in, sign-out and session expiry.

import { useCallback, useEffect, useRef, useState } from "react";
import { tr } from "@halvern/ui";
import { AuthScreen } from "./AuthScreen";
import { MainShell } from "./MainShell";
import { UpdateCheck } from "./UpdateDialog";
import { pushGlobal } from "../services/notifications";
import { focusSymbol } from "../services/shellRequests";
import { getUiPrefs, subscribeUiPrefs } from "../prefs/uiPrefs";
import { readHalvernLink } from "../shared/deepLink";
import { api, setApiToken } from "../services/api";
import { readSession } from "../services/sessionRead";
import { asSession, type Session } from "../services/windowSession";
import { setBotsWsToken } from "../bots/botsWs";
import { invoke, listen } from "../shared/ipc";
import { connectServiceRequest } from "../shared/serviceRequest";
import { CHART_INTERVAL_EVENT } from "../shared/timeframes";
import { setScenario } from "../terminal/layout/layoutSettings";
import { isScenarioId } from "../terminal/layout/scenarios";
import { restoreSecondaryWindows } from "../services/secondaryWindows";
import { startSignalServer } from "../terminal/signalServer";
import { startCloseSync } from "../trading/journal/closeSync";
import { startSessionStats } from "../trading/journal/sessionStats";
import { startVirtualSync } from "../trading/paper/virtualAccount";
import { stopCloudSync, syncOnSignIn } from "../settings/cloudSync";
import { RemoteChangeBanner } from "../settings/RemoteChangeBanner";

interface AuthChangedEvent {
  ok: boolean;
  session?: Session;
  error?: string;
  /** A browser sign-in names the account it signed into, so that a sign-in into somebody else's
   *  account does not pass unnoticed; it also says when the session lasts for this run only. */
  notice?: string;
}

/** The signed-in user's nickname as the service sends it; empty when there is none. */
function nicknameOf(user: unknown): string {
  const nickname = (user as { nickname?: unknown } | null)?.nickname;
  return typeof nickname === "string" ? nickname : "";
}

/** Acts on the links of a deep-link event, in order: focus the symbol with its chart, ask the
 *  chart for the link's interval, and put a known layout scenario in force ("custom" is the
 *  trader's own arrangement, which a link never replaces). A link that cannot be read is named to
 *  the trader with the reason. */
export function followDeepLinks(urls: unknown): void {
  if (!Array.isArray(urls)) return;
  for (const url of urls) {
    if (typeof url !== "string") continue;
    const reading = readHalvernLink(url);
    if (!reading.ok) {
      pushGlobal({ kind: "warn", title: tr("Link not opened"), detail: reading.error });
      continue;
    }
    const { link } = reading;
    focusSymbol(link.symbol);
    if (link.tf !== undefined) {
      window.dispatchEvent(new CustomEvent(CHART_INTERVAL_EVENT, { detail: link.tf }));
    }
    if (isScenarioId(link.layout) && link.layout !== "custom") setScenario(link.layout);
  }
}

// The OS window's title and its always-on-top state; both calls may fail harmlessly.
function followWindowPrefs(): () => void {
  invoke("window:set_title", { title: tr("Main terminal") }).catch(() => {});
  const applyOnTop = () => {
    invoke("window:set_always_on_top", { alwaysOnTop: getUiPrefs().alwaysOnTop }).catch(() => {});
  };
  applyOnTop();
  return subscribeUiPrefs(applyOnTop);
}

export function App() {
  const [session, setSession] = useState<Session | null>(null);
  const [booting, setBooting] = useState(true);
  const [authError, setAuthError] = useState<string | null>(null);
  // Every application of a session counts; the later of a pending session read and an
  // authChanged wins.
  const generation = useRef(0);

  const applySession = useCallback((next: Session | null) => {
    const mine = ++generation.current;
    setApiToken(next?.token ?? null);
    // The bots' live channel follows the session: a new token reconnects, sign-out closes it.
    setBotsWsToken(next?.token ?? null);
    // The service holds the paper account of a signed-in trader: read it at every sign-in.
    if (next?.token) startVirtualSync();
    const userId = (next?.user as { id?: unknown } | null)?.id;
    if (next === null || typeof userId !== "string") {
      stopCloudSync();
      setSession(next);
      setBooting(false);
      return;
    }
    // Other machines' settings are laid down before the terminal mounts; when the pull wrote
    // anything the window starts again on it.
    setBooting(true);
    void syncOnSignIn(userId).then((wrote) => {
      if (wrote) window.location.reload();
      else if (generation.current === mine) {
        setSession(next);
        setBooting(false);
      }
    });
  }, []);

  // Deep links are heard from the first render, signed in or not; the terminal picks up the
  // requests they post when it mounts.
  useEffect(() => listen<unknown>("deep-link", followDeepLinks), []);
  useEffect(() => followWindowPrefs(), []);
  // The window's requests to the maker's service go through the service client from here on.
  useEffect(() => connectServiceRequest(api), []);

  useEffect(() => {
    const mine = ++generation.current;
    readSession().then(
      (reply) => {
        if (generation.current === mine) applySession(asSession(reply));
      },
      (message: unknown) => {
        if (generation.current !== mine) return;
        setAuthError(String(message));
        setBooting(false);
      },
    );
    const unlisten = listen<AuthChangedEvent>("authChanged", (e) => {
      const next = e?.ok === true ? asSession(e.session) : null;
      if (next) {
        setAuthError(null);
        applySession(next);
        if (typeof e.notice === "string") {
          pushGlobal({ kind: "warn", title: tr(e.notice), detail: "", sticky: true });
        }
        return;
      }
      applySession(null);
      if (typeof e?.error === "string") setAuthError(e.error);
    });
    const onExpired = () => {
      invoke("logout").catch(() => {});
      applySession(null);
      setAuthError(tr("Session expired - sign in again"));
    };
    window.addEventListener("ht:session-expired", onExpired);
    return () => {
      unlisten();
      window.removeEventListener("ht:session-expired", onExpired);
    };
  }, [applySession]);

  if (booting) {
    return (
      <main className="app-fill app-loading" aria-busy="true">
        {tr("Loading session…")}
      </main>
    );
  }
  if (!session) return <AuthScreen error={authError} />;
  return (
    <SignedIn
      session={session}
      onSignOut={() => {
        invoke("logout").catch(() => {});
        applySession(null);
      }}
    />
  );
}

/** The main window once signed in; the dock windows registered last time reopen now. */
function SignedIn({ session, onSignOut }: { session: Session; onSignOut: () => void }) {
  useEffect(() => void restoreSecondaryWindows(), []);
  useEffect(() => startSignalServer(), []);
  // Every closed trade reaches the journal from this window alone, once signed in; the closes
  // made while the terminal was closed are posted once at start.
  useEffect(() => startSessionStats(), []);
  useEffect(() => startCloseSync(), []);
  return (
    <>
      <RemoteChangeBanner />
      <MainShell nickname={nicknameOf(session.user)} onSignOut={onSignOut} />
      <UpdateCheck />
    </>
  );
}
