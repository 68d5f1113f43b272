// The frame of one tab stack: a header for a single panel or a tab strip for several, the actions
// group, and one body wrapper per tab. One component serves both shapes, so a stack that loses
// its second tab keeps its surviving content mounted; only the header differs. Hidden tabs stay
// mounted, because panels hold live subscriptions and scroll positions that must survive.

import {
  isValidElement,
  memo,
  useRef,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { IconChain, IconClose, tr } from "@halvern/ui";
import type { PanelId } from "../terminal/layout/tree";

export interface StackTab {
  id: PanelId;
  /** The key of the content wrapper; the id when absent. */
  contentKey?: string;
  title: string;
  content: ReactNode;
  dirty?: boolean;
  count?: number;
  /** Every panel is closable. */
  closable?: boolean;
}

export interface PanelLinkButton {
  symbol: string;
  linked: boolean;
  /** Starts the link thread; absent when links cannot start here. */
  onPress?: (e: ReactPointerEvent<HTMLButtonElement>) => void;
  onUnlink: () => void;
}

export interface PanelStackProps {
  tabs: readonly StackTab[];
  activeId: PanelId;
  focused?: boolean;
  flash?: boolean;
  hideTitle?: boolean;
  /** The single symbol-bound panel's symbol, and the search it opens. */
  symbolChip?: { symbol: string; onSearch?: () => void } | null;
  link?: PanelLinkButton | null;
  tools?: ReactNode;
  venue?: ReactNode;
  onSettings?: () => void;
  /** Only in secondary windows. */
  onReturnToMain?: (panelId: PanelId) => void;
  onSelect: (panelId: PanelId) => void;
  onClose: (panelId: PanelId) => void;
  onDragPress: (panelId: PanelId, e: ReactPointerEvent<HTMLElement>) => void;
  onToggleMaximize: () => void;
}

// Buttons of a header or tab neither start a panel drag nor select the tab.
const keepPress = (e: ReactPointerEvent) => e.stopPropagation();

// A host renders a panel afresh on every dock render; content that is the same element type with
// the same props (wrappers compared down through their element children) is not re-rendered, so a
// drag across the workspace repaints frames, not panels.
function sameContent(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isValidElement(a) || !isValidElement(b)) return false;
  if (a.type !== b.type || a.key !== b.key) return false;
  const pa = a.props as Record<string, unknown>;
  const pb = b.props as Record<string, unknown>;
  const keys = Object.keys(pa);
  if (keys.length !== Object.keys(pb).length) return false;
  return keys.every((k) => sameContent(pa[k], pb[k]));
}

const PanelBody = memo(
  function PanelBody({ content }: { content: ReactNode }) {
    return <>{content}</>;
  },
  (prev, next) => sameContent(prev.content, next.content),
);

function LinkButton({ link }: { link: PanelLinkButton }) {
  const pressAt = useRef<{ x: number; y: number } | null>(null);
  const tip = link.linked
    ? tr("Linked — click to unlink, drag to link more panels (hold Shift to sweep several)")
    : tr(
        "Unlinked — drag onto another panel to open this coin there and keep them in sync; hold Shift and sweep over several panels to link them all",
      );
  return (
    <button
      type="button"
      className="ht-panel__btn"
      data-on={link.linked ? "true" : undefined}
      style={{ cursor: link.linked ? "pointer" : "grab" }}
      aria-label={tip}
      data-tip={tip}
      onPointerDown={(e) => {
        e.stopPropagation();
        pressAt.current = { x: e.clientX, y: e.clientY };
        link.onPress?.(e);
      }}
      onClick={(e) => {
        const at = pressAt.current;
        pressAt.current = null;
        // A longer movement was a thread drag and unlinks nothing.
        if (link.linked && at && Math.abs(e.clientX - at.x) < 4 && Math.abs(e.clientY - at.y) < 4) {
          link.onUnlink();
        }
      }}
    >
      <IconChain size={13} />
    </button>
  );
}

function Actions({
  link,
  tools,
  onSettings,
  returnButton,
  onClose,
}: {
  link: PanelLinkButton | null | undefined;
  tools: ReactNode;
  onSettings: (() => void) | undefined;
  returnButton: (() => void) | null;
  onClose: (() => void) | null;
}) {
  return (
    <div className="ht-panel__acts" data-open={link?.linked ? "true" : undefined}>
      {link && <LinkButton link={link} />}
      {tools}
      {onSettings && (
        <button
          type="button"
          className="ht-panel__btn"
          aria-label={tr("Panel settings")}
          data-tip={tr("Panel settings")}
          onPointerDown={keepPress}
          onClick={onSettings}
        >
          ⚙
        </button>
      )}
      {returnButton && (
        <button
          type="button"
          className="ht-panel__btn"
          aria-label={tr("Send back to the main window")}
          data-tip={tr("Send back to the main window")}
          onPointerDown={keepPress}
          onClick={returnButton}
        >
          ⇤
        </button>
      )}
      {onClose && (
        <button
          type="button"
          className="ht-panel__btn"
          aria-label={tr("Close panel")}
          data-tip={tr("Close panel")}
          onPointerDown={keepPress}
          onClick={onClose}
        >
          <IconClose size={10} />
        </button>
      )}
    </div>
  );
}

function SymbolChip({ symbol, onSearch }: { symbol: string; onSearch?: () => void }) {
  const label = `○ ${symbol}`;
  if (!onSearch) {
    return (
      <span
        className="ht-panel__chip"
        data-tip={tr("Follows the global symbol ({s})", { s: symbol })}
      >
        {label}
      </span>
    );
  }
  const tip = `${symbol} · ${tr("click to search a different coin (Ctrl+K)")}`;
  return (
    <button
      type="button"
      className="ht-panel__chip"
      aria-label={tip}
      data-tip={tip}
      onPointerDown={keepPress}
      onClick={onSearch}
    >
      {label}
    </button>
  );
}

export function PanelStack({
  tabs,
  activeId,
  focused = false,
  flash = false,
  hideTitle = false,
  symbolChip,
  link,
  tools,
  venue,
  onSettings,
  onReturnToMain,
  onSelect,
  onClose,
  onDragPress,
  onToggleMaximize,
}: PanelStackProps) {
  const active = tabs.find((t) => t.id === activeId) ?? tabs[0];
  const single = tabs.length === 1 ? tabs[0] : undefined;

  return (
    <div
      className={flash ? "ht-panel ht-panel-in" : "ht-panel"}
      data-focused={focused ? "true" : undefined}
      style={{ width: "100%", height: "100%", contain: "layout" }}
    >
      {single ? (
        <div
          className="ht-panel__hd"
          style={{ cursor: "grab" }}
          onPointerDown={(e) => {
            if (e.button === 0) onDragPress(single.id, e);
          }}
          onDoubleClick={onToggleMaximize}
        >
          {!hideTitle && <span className="ht-panel__title">{single.title}</span>}
          {symbolChip && <SymbolChip symbol={symbolChip.symbol} onSearch={symbolChip.onSearch} />}
          {venue}
          <Actions
            link={link}
            tools={tools}
            onSettings={onSettings}
            returnButton={onReturnToMain ? () => onReturnToMain(single.id) : null}
            onClose={single.closable === false ? null : () => onClose(single.id)}
          />
        </div>
      ) : (
        <div className="ht-panel__hd ht-panel__hd--tabs">
          <div className="ht-tabs" role="tablist" onDoubleClick={onToggleMaximize}>
            {tabs.map((tab) => {
              const selected = tab.id === active?.id;
              return (
                <div
                  key={tab.id}
                  className="ht-tab"
                  role="tab"
                  aria-selected={selected}
                  tabIndex={selected ? 0 : -1}
                  style={{ cursor: "grab" }}
                  onClick={() => onSelect(tab.id)}
                  onPointerDown={(e) => {
                    if (e.button === 0) onDragPress(tab.id, e);
                  }}
                >
                  {tab.title}
                  {tab.count !== undefined && <span className="ht-tab__count">{tab.count}</span>}
                  {tab.dirty && <span className="ht-tab__dirty" />}
                  {selected && onReturnToMain && (
                    <button
                      type="button"
                      className="ht-tab__close"
                      aria-label={tr("Send {p} back to the main window", { p: tab.title })}
                      data-tip={tr("Send back to the main window")}
                      onPointerDown={keepPress}
                      onClick={(e) => {
                        e.stopPropagation();
                        onReturnToMain(tab.id);
                      }}
                    >
                      ⇤
                    </button>
                  )}
                  {tab.closable !== false && (
                    <button
                      type="button"
                      className="ht-tab__close"
                      aria-label={tr("Close {p}", { p: tab.title })}
                      onPointerDown={keepPress}
                      onClick={(e) => {
                        e.stopPropagation();
                        onClose(tab.id);
                      }}
                    >
                      <IconClose size={9} />
                    </button>
                  )}
                </div>
              );
            })}
          </div>
          <Actions
            link={null}
            tools={tools}
            onSettings={onSettings}
            returnButton={null}
            onClose={null}
          />
        </div>
      )}
      <div className="ht-panel__body">
        {tabs.map((tab) => (
          <div
            key={tab.contentKey ?? tab.id}
            className="ht-panel__pane"
            style={tab.id === active?.id ? undefined : { display: "none" }}
          >
            <PanelBody content={tab.content} />
          </div>
        ))}
      </div>
    </div>
  );
}
