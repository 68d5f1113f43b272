// The main window's panel workspace: its dock manager under the window's stored-tree key, with
// every panel mounted by kind. A kind whose own panel is not part of this build shows the plain
// not-available view; an instance still waiting for its coin shows the coin picker, whose pick
// renames every panel sharing the instance's tag.

import { useCallback, useRef, useState, type ReactNode } from "react";
import { EmptyState, tr } from "@halvern/ui";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { focusSymbol } from "../app/shellRequests";
import { useTradableUniverse } from "../shared/useUniverse";
import { EmptyInstancePanel } from "../terminal/CoinPicker";
import { LadderPanel } from "../terminal/ladder/LadderPanel";
import { TapeDockPanel } from "../terminal/tape/TapeDockPanel";
import { Watchlist } from "../terminal/Watchlist";
import { setCurrentTree } from "../terminal/layout/savedLayouts";
import { DockManager } from "./DockManager";
import { getPanelMeta } from "./registry";
import {
  DOCK_TREE_KEY,
  parseInstancePanelId,
  renamePairSymbol,
  type DockNode,
  type PanelId,
} from "./tree";

function WatchlistPanel() {
  return <Watchlist universe={useTradableUniverse()} onSelectSymbol={focusSymbol} />;
}

function PanelNotAvailable({ title }: { title: string }) {
  return (
    <div className="ht-dock__na">
      <EmptyState title={title} detail={tr("This panel is not available in this build yet.")} />
    </div>
  );
}

export function MainWorkspace() {
  const tree = useRef<DockNode | null>(null);
  const [request, setRequest] = useState<{ tree: DockNode; nonce: number } | null>(null);

  const onTreeChange = useCallback((next: DockNode) => {
    tree.current = next;
    setCurrentTree(next);
  }, []);

  const renderPanel = useCallback((id: PanelId): ReactNode => {
    const inst = parseInstancePanelId(id);
    let body: ReactNode;
    if (
      inst &&
      inst.symbol === "" &&
      (inst.kind === "ladder" || inst.kind === "chart" || inst.kind === "onchain")
    ) {
      const kind = inst.kind;
      body = (
        <EmptyInstancePanel
          kind={kind}
          onPick={(symbol) => {
            const current = tree.current;
            if (!current) return;
            const next = renamePairSymbol(current, inst.seq, symbol);
            if (next !== current) setRequest({ tree: next, nonce: Date.now() });
          }}
        />
      );
    } else if (inst?.kind === "ladder") {
      body = <LadderPanel symbol={inst.symbol} />;
    } else if (id === "tape") {
      // The window's active coin arrives with the terminal dock; until then the tape shows a
      // pinned coin.
      body = <TapeDockPanel activeSymbol="" />;
    } else if (id === "watchlist") {
      body = <WatchlistPanel />;
    } else {
      body = <PanelNotAvailable title={getPanelMeta(id).title} />;
    }
    return (
      <ErrorBoundary label={id} resetKey={id}>
        {body}
      </ErrorBoundary>
    );
  }, []);

  return (
    <main className="app-fill">
      <DockManager
        storageKey={DOCK_TREE_KEY}
        renderPanel={renderPanel}
        onTreeChange={onTreeChange}
        applyTreeRequest={request}
      />
    </main>
  );
}
