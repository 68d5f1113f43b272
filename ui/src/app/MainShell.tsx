// The signed-in main window: the shell's frame filled with the title row, the rail with its two
// groups, the status bar and the current section's screen, plus the settings window and the
// account window. The terminal, once shown, stays mounted while another section is shown (hidden,
// inert and deaf to the window's keys), so the trader finds its sizes, timeframes, panels and
// connections as they were; the other sections mount when shown.

import {
  Suspense,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import {
  IconBots,
  IconChain,
  IconChart,
  IconHistory,
  IconActivity,
  IconLadder,
  IconLayers,
  IconMarketFutures,
  IconPosition,
  IconRadar,
  IconTerminal,
  Rail,
  SectionTransition,
  tr,
  type RailGroup,
} from "@halvern/ui";
import { TerminalDock, type TerminalHandle } from "../dock/TerminalDock";
import {
  closeSettingsRequest,
  getSettingsRequest,
  openSettings,
  subscribeSettingsRequest,
} from "../services/openSettings";
import { isSectionId } from "../prefs/settingsRegistry";
import { toHint } from "../terminal/situations/model";
import { AppShell } from "./AppShell";
import {
  AccountWindowHost,
  BotsTab,
  DialogLoading,
  ReplayScreen,
  SettingsOverlay,
  SituationsSection,
  TradeHistoryScreen,
} from "../dock/lazyScreens";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { WindowToasts } from "../services/NotificationLane";
import { setTerminalShown } from "../services/terminalShown";
import {
  focusSymbol,
  getShellRequests,
  jumpToSituation,
  openPanel,
  openSection,
  subscribeShellRequests,
  type Section,
} from "../services/shellRequests";
import { startFundingAutoClose } from "../trading/fundingAutoClose";
import { StatusBar } from "./StatusBar";
import { TopBar } from "./TopBar";

const VIEW_ITEMS: readonly (readonly [Section, string, ReactNode])[] = [
  ["terminal", "Terminal", <IconTerminal key="i" />],
  ["situations", "Situations", <IconActivity key="i" />],
  ["bots", "Bots", <IconBots key="i" />],
  ["history", "History", <IconHistory key="i" />],
  ["replay", "Replay", <IconLadder key="i" />],
];

const PANEL_ITEMS: readonly (readonly [string, string, ReactNode])[] = [
  ["watchlist", "Screener", <IconMarketFutures key="i" />],
  ["radar", "Radar", <IconRadar key="i" />],
  ["onchain-market", "On-chain", <IconChain key="i" />],
  ["grid", "Charts", <IconChart key="i" />],
  ["positions", "Positions", <IconPosition key="i" />],
  ["orders", "Orders", <IconLayers key="i" />],
];

const VIEW_IDS = new Set<string>(VIEW_ITEMS.map(([id]) => id));

function railGroups(): RailGroup[] {
  return [
    {
      id: "views",
      label: tr("Views"),
      items: VIEW_ITEMS.map(([id, label, icon]) => ({ id, label: tr(label), icon })),
    },
    {
      id: "panels",
      label: tr("Panels"),
      items: PANEL_ITEMS.map(([id, label, icon]) => ({ id, label: tr(label), icon })),
    },
  ];
}

export interface MainShellProps {
  nickname: string;
  onSignOut: () => void;
}

export function MainShell({ nickname, onSignOut }: MainShellProps) {
  const { section } = useSyncExternalStore(subscribeShellRequests, getShellRequests);
  // "settings" is never a screen: the screen beneath stays what it was.
  const [screen, setScreen] = useState<Section>(section === "settings" ? "terminal" : section);
  const settings = useSyncExternalStore(subscribeSettingsRequest, getSettingsRequest);
  const [account, setAccount] = useState(false);
  const [handle, setHandle] = useState<TerminalHandle | null>(null);
  // The funding guard runs once per main window, whatever section is shown.
  useEffect(() => startFundingAutoClose(), []);

  if (section !== "settings" && section !== screen) setScreen(section);
  const onTerminal = screen === "terminal";
  // The terminal mounts the first time it is shown and is never torn down afterwards.
  const [keepTerminal, setKeepTerminal] = useState(onTerminal);
  if (onTerminal && !keepTerminal) setKeepTerminal(true);
  const kept = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    setTerminalShown(onTerminal);
    const el = kept.current;
    if (el === null) return;
    // Hidden, nothing in it takes focus or the pointer; a focused field in it lets go.
    el.toggleAttribute("inert", !onTerminal);
    if (!onTerminal && document.activeElement instanceof HTMLElement) {
      if (el.contains(document.activeElement)) document.activeElement.blur();
    }
  }, [onTerminal, keepTerminal]);
  useEffect(() => () => setTerminalShown(true), []);

  const openAt = useCallback((at?: string) => openSettings(isSectionId(at) ? at : undefined), []);
  // A request for the "settings" section opens the overlay over the screen already shown.
  const overlay = settings ?? (section === "settings" ? { section: null, nonce: 0 } : null);
  const closeSettings = () => {
    closeSettingsRequest();
    if (section === "settings") openSection(screen);
  };
  const onSelect = (id: string) => {
    if (id === "settings") openAt();
    else if (VIEW_IDS.has(id)) openSection(id as Section);
    else openPanel(id);
  };

  let content: ReactNode = null;
  if (screen === "replay") content = <ReplayScreen />;
  else if (screen === "bots") content = <BotsTab onBack={() => openSection("terminal")} />;
  else if (screen === "history") content = <TradeHistoryScreen />;
  else if (screen === "situations") {
    content = (
      <SituationsSection
        onBack={() => openSection("terminal")}
        onSelectSymbol={focusSymbol}
        onJumpToSituation={(s) => jumpToSituation(toHint(s))}
      />
    );
  }

  return (
    <AppShell
      titleRow={(buttons) => (
        <TopBar
          uPnl={onTerminal ? (handle?.uPnl ?? null) : null}
          nickname={nickname}
          openAccount={() => setAccount(true)}
          openSettings={openAt}
          windowButtons={buttons}
        />
      )}
      rail={
        <Rail groups={railGroups()} current={overlay ? "settings" : screen} onSelect={onSelect} />
      }
      statusBar={<StatusBar symbol={onTerminal ? (handle?.symbol ?? null) : null} />}
    >
      {keepTerminal && (
        <div ref={kept} className="ht-section-kept" data-hidden={onTerminal ? undefined : ""}>
          <ErrorBoundary label="terminal" resetKey={onTerminal}>
            <TerminalDock onTradeState={setHandle} />
          </ErrorBoundary>
        </div>
      )}
      {!onTerminal && (
        <SectionTransition id={screen}>
          <ErrorBoundary key={screen} label={screen} resetKey={screen}>
            <Suspense fallback={null}>{content}</Suspense>
          </ErrorBoundary>
        </SectionTransition>
      )}
      {/* The window's one lane, on every screen: a bot's halt must be seen wherever the trader is. */}
      <WindowToasts />
      <Suspense fallback={<DialogLoading />}>
        {overlay && (
          <SettingsOverlay
            section={overlay.section}
            requestId={overlay.nonce}
            onClose={closeSettings}
            onLogout={onSignOut}
          />
        )}
        {account && (
          <AccountWindowHost
            onClose={() => setAccount(false)}
            onLogout={onSignOut}
            onOpenJournal={() => openSection("history")}
          />
        )}
      </Suspense>
    </AppShell>
  );
}
