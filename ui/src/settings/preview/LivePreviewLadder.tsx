// The real ladder and tape canvases on the synthetic book, configured from the ladder and trade settings as
// a terminal ladder is; clicks trade nothing. It paints through the frame hub, only while shown.

import { useEffect, useState, useSyncExternalStore } from "react";
import { frameHub } from "@halvern/chart";
import { LadderCanvas } from "../../terminal/ladder/LadderCanvas";
import { TapeCanvas } from "../../terminal/tape/TapeCanvas";
import { LadderModel } from "../../market/book/model";
import { TradeList } from "../../market/book/tradeList";
import { ladderViewProps } from "../../terminal/ladder/viewProps";
import { getMouseGestures, subscribeMouseGestures } from "../../prefs/mouseGestures";
import { usePanelSettings } from "../../prefs/panelSettings";
import { useHeldValues } from "./previewValues";
import {
  DEMO_ENTRY,
  DEMO_SIZE,
  demoOrders,
  PREVIEW_SYMBOL,
  PREVIEW_TICK,
  syntheticBook,
  syntheticPrint,
} from "./syntheticBook";

const PRINT_CHANCE = 0.15;
let previews = 0;

export function LivePreviewLadder({ demo }: { demo: boolean }) {
  const [liveLadder] = usePanelSettings("ladder");
  const [liveTrade] = usePanelSettings("trade");
  const liveGestures = useSyncExternalStore(subscribeMouseGestures, getMouseGestures);
  // While a gear row is held, the values from before the window's changes.
  const held = useHeldValues();
  const ladder = held?.ladder ?? liveLadder;
  const trade = held?.trade ?? liveTrade;
  const gestures = held?.gestures ?? liveGestures;
  const [market] = useState(() => ({
    model: new LadderModel(),
    trades: new TradeList(),
    start: performance.now(),
    id: `settings-preview-${++previews}`,
  }));
  const [orders, setOrders] = useState(() => demoOrders(0));
  // Fitted once to the book's span, as a coin without a stored step is.
  const [multiplier, setMultiplier] = useState<number | null>(null);

  useEffect(() => {
    const { model, trades, start } = market;
    model.applySnapshot(syntheticBook(0));
    return frameHub.register({
      id: market.id,
      cls: "secondary",
      minIntervalMs: () => 0,
      draw: (now) => {
        const t = now - start;
        model.applySnapshot(syntheticBook(t));
        if (Math.random() < PRINT_CHANCE) {
          trades.push(syntheticPrint(Math.random, Date.now()));
        }
        if (demo) {
          const next = demoOrders(t);
          setOrders((prev) => (prev[0]?.price === next[0]?.price ? prev : next));
        }
      },
    });
  }, [market, demo]);

  return (
    <div className="ht-mini-ladder" data-area="ladder">
      <div className="ht-mini-ladder__book">
        <LadderCanvas
          symbol={PREVIEW_SYMBOL}
          model={market.model}
          trades={market.trades}
          tick={PREVIEW_TICK}
          multiplier={multiplier ?? 1}
          autoFit={multiplier === null}
          onMultiplier={setMultiplier}
          view={ladderViewProps(ladder, trade)}
          walls={[]}
          volumeRules={[]}
          gestures={gestures}
          orders={demo ? orders : []}
          entryPrice={demo ? DEMO_ENTRY : null}
          positionSize={demo ? DEMO_SIZE : 0}
        />
      </div>
      {/* Without a symbol the tape's click centres no ladder. */}
      <div className="ht-mini-tape" data-area="tape">
        <TapeCanvas trades={market.trades} aggregate={ladder.aggregateTrades} />
      </div>
    </div>
  );
}
