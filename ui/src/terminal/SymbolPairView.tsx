// The ladder-and-chart pop-out's body: one symbol's ladder and chart side by side, or in the
// "focus" layout the ladder, the chart, a strip of the tape and the watchlist. The window is bound
// to its symbol, so the watchlist only shows the market.

import { InstanceChartPanel } from "./chart/InstanceChartPanel";
import { LadderPanel } from "./ladder/LadderPanel";
import { TapeDockPanel } from "./tape/TapeDockPanel";
import { Watchlist } from "./Watchlist";
import { useTradableUniverse } from "../shared/useUniverse";

const column = (percent: number, line = false) => ({
  flex: `0 0 ${percent}%`,
  minWidth: 0,
  height: "100%",
  borderRight: line ? "1px solid var(--line)" : undefined,
});

function BoundWatchlist() {
  return <Watchlist universe={useTradableUniverse()} onSelectSymbol={() => {}} />;
}

export function SymbolPairView({ symbol, layout }: { symbol: string; layout: "pair" | "focus" }) {
  const chart = <InstanceChartPanel symbol={symbol} instanceSeq="pair" />;
  return (
    <main
      className="app-fill"
      style={{ display: "flex", height: "100vh", background: "var(--bg)" }}
    >
      {layout === "pair" ? (
        <>
          <div style={column(50)}>
            <LadderPanel symbol={symbol} />
          </div>
          <div style={column(50)}>{chart}</div>
        </>
      ) : (
        <>
          <div style={column(20)}>
            <LadderPanel symbol={symbol} />
          </div>
          <div style={column(45, true)}>{chart}</div>
          <div style={column(17)}>
            <TapeDockPanel activeSymbol={symbol} />
          </div>
          <div style={column(18)}>
            <BoundWatchlist />
          </div>
        </>
      )}
    </main>
  );
}
