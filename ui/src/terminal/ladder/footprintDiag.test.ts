import { describe, expect, it } from "vitest";
import type { ClusterDebug } from "../../market/cluster/clusterModel";
import { footprintDiag } from "./footprintDiag";

const debug = (over: Partial<ClusterDebug> = {}): ClusterDebug => ({
  rx: 0,
  lastSymbol: "",
  lastBins: -1,
  lastErr: "",
  applied: 0,
  seenSymbols: new Set(),
  ...over,
});

describe("footprint diagnostic line", () => {
  it.each([
    ["nothing received yet", 0, "BTCUSDT", debug(), "cl 0c rx0/0 —:-1"],
    [
      "updates of this coin, none applied",
      0,
      "BTCUSDT",
      debug({ rx: 12, lastSymbol: "BTCUSDT", lastBins: 34, seenSymbols: new Set(["BTCUSDT"]) }),
      "cl 0c rx12/0 BTCUSDT:34",
    ],
    [
      "slices that hold nothing in view",
      2,
      "BTCUSDT",
      debug({
        rx: 5,
        applied: 5,
        lastSymbol: "BTCUSDT",
        lastBins: 3,
        seenSymbols: new Set(["BTCUSDT"]),
      }),
      "cl 2c rx5/5 BTCUSDT:3",
    ],
    [
      "a feed of other coins only: four of them named",
      0,
      "BTCUSDT",
      debug({
        rx: 9,
        lastSymbol: "SOLUSDT",
        lastBins: 7,
        seenSymbols: new Set(["ETHUSDT", "", "XRPUSDT", "ADAUSDT", "DOGEUSDT", "SOLUSDT"]),
      }),
      "cl 0c rx9/0 SOLUSDT:7 feed:[ETHUSDT,XRPUSDT,ADAUSDT,DOGEUSDT]\u2260BTCUSDT",
    ],
    [
      "an unknown coin shows a question mark",
      0,
      "",
      debug({ rx: 1, lastSymbol: "ETHUSDT", lastBins: 0, seenSymbols: new Set(["ETHUSDT"]) }),
      "cl 0c rx1/0 ETHUSDT:0 feed:[ETHUSDT]\u2260?",
    ],
    [
      "updates without a coin name no other coin",
      0,
      "BTCUSDT",
      debug({ rx: 2, seenSymbols: new Set([""]) }),
      "cl 0c rx2/0 —:-1",
    ],
  ])("%s", (_name, slices, symbol, d, text) => {
    expect(footprintDiag(slices, symbol, d)).toBe(text);
  });
});
