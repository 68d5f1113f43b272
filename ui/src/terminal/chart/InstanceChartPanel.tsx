// The self-contained chart of a dock instance, a chart-grid cell or a pop-out window: it trades
// through a session of its own symbol, keeps its own interval (from "1m"), draw tool, magnet and
// ticket, draws the radar's walls of its coin (through ChartBody), and answers the order-entry
// hotkeys while it is the panel pressed or hovered last. It shows its session's notices itself
// (a refused stop move, say): no ladder shows them for it.

import { useSyncExternalStore } from "react";
import { NotificationLane } from "../../services/NotificationLane";
import { useSymbolTrading } from "../../trading/session/useSymbolTrading";
import { useHotkeyActions } from "../../trading/useHotkeyActions";
import { ChartBody } from "./ChartDockPanel";

export interface InstanceChartPanelProps {
  symbol: string;
  /** The dock instance's sequence number, which names its settings scope. */
  instanceSeq?: string;
  /** The interval it opens on; else the first of the short set ("1m"). */
  startInterval?: string;
  /** A scope of the host's choosing (a grid cell's), null for the global chart settings. */
  settingsScope?: string | null;
  /** False on an unfocused chart: the rails hide but keep their place. */
  chromeVisible?: boolean;
  onOpenOnchain?: (symbol: string) => void;
}

export function InstanceChartPanel(props: InstanceChartPanelProps) {
  const { session } = useSymbolTrading(props.symbol);
  const notes = session.notif;
  const items = useSyncExternalStore(notes.subscribe, notes.getItems);
  const { claim } = useHotkeyActions({ session, primary: false, enabled: true });
  return (
    <div
      className="ht-instance-chart"
      data-symbol={props.symbol}
      onPointerDownCapture={claim}
      onPointerEnter={claim}
    >
      <ChartBody {...props} session={session} />
      <NotificationLane items={items} onDismiss={notes.dismiss} anchor="panel" />
    </div>
  );
}
