// The chart panel's magnifier window, shown for the first study whose magnifier and study are
// both on; closing it clears that magnifier's switch (the frame stays for the next time).

import { MAG_FLAG, MagnifierWindow, magKindOf } from "@halvern/chart";
import type uPlot from "uplot";
import type { ChartSettings } from "../../prefs/chartSettings";
import "./magnifier.css";
import { LIQ_STUDY_KEY, type OrderFlow } from "./useOrderFlow";

export function ChartMagnifier(props: {
  flow: OrderFlow;
  chart: { readonly current: uPlot | null };
  settings: ChartSettings;
  onPatch: (patch: Partial<ChartSettings>) => void;
}) {
  const { flow, chart, settings, onPatch } = props;
  const kind = magKindOf(settings as unknown as Readonly<Record<string, unknown>>, LIQ_STUDY_KEY);
  if (kind === null) return null;
  return (
    <MagnifierWindow
      key={kind}
      chart={chart}
      store={flow.magStore}
      kind={kind}
      source={flow.magSource}
      onOff={() => onPatch({ [MAG_FLAG[kind]]: false } as Partial<ChartSettings>)}
    />
  );
}
