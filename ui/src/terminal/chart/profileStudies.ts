// The chart panel's profile and level studies: one holder and plugin per study, created once per
// chart, and their feeding: each runs only while its switch is on, recomputes when its inputs
// changed on its cadence, and is emptied when switched off.

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import {
  SL_FRACTION,
  clearHover,
  computeTrueAtr,
  detectBsuBpu,
  estimateTick,
  gerchikBsuPlugin,
  computeTpoProfile,
  computeWeisWaves,
  globalLevelsPlugin,
  tpoPeriodStart,
  tpoPlugin,
  volumeNodes,
  volumeProfilePlugin,
  weisWavePlugin,
  type BsuDataHolder,
  type BsuLevel,
  type ChartCandle,
  type GlobalLevelsDataHolder,
  type ProfileRow,
  type TpoDataHolder,
  type VolumeNode,
  type VolumeProfileDataHolder,
  type WeisWaveDataHolder,
} from "@halvern/chart";
import type { ChartSettings } from "../../prefs/chartSettings";
import { API_ORIGIN } from "../../shared/origins";
import { publishGlobalLevels } from "../ladder/globalLevels";
import type { VolumeProfileStore } from "../../market/cluster/volumeProfile";
import type { OverlaySlot } from "./chartPlot";
import { GlobalLevelsFeed } from "./globalLevelsFeed";
import { fetchChartLevels } from "./levelSource";
import { feedOverlay, type FeederHandle, type Holder } from "./overlayFeeder";

const STUDY_MS = 1500;
const REMOTE_PROFILE_MS = 300_000;

export interface ProfileStudyInputs {
  candles: () => readonly ChartCandle[];
  settings: ChartSettings;
  symbol: string;
  interval: string;
  globalLevelsOn: boolean;
  /** The symbol's price tick, 0 while unknown. */
  tick: number;
  /** The session's rolling 7-day profile of the symbol. */
  volumeProfile?: VolumeProfileStore;
}

/** The "/market/vprofile" answer as profile rows; malformed rows are skipped alone. */
export function vprofileRows(body: unknown): { binSize: number; rows: ProfileRow[] } | null {
  const b = body as { binSize?: unknown; rows?: unknown } | null;
  if (typeof b !== "object" || b === null || !Array.isArray(b.rows)) return null;
  const binSize = Number(b.binSize);
  const rows: ProfileRow[] = [];
  for (const r of b.rows as unknown[]) {
    if (!Array.isArray(r) || r.length < 3) continue;
    const [price, buy, sell] = r.map(Number) as [number, number, number];
    if (![price, buy, sell].every(Number.isFinite)) continue;
    rows.push({ price, buy, sell, total: buy + sell, delta: buy - sell });
  }
  rows.sort((a, c) => a.price - c.price);
  return rows.length > 0 && binSize > 0 ? { binSize, rows } : null;
}

async function remoteNodes(symbol: string, days: string): Promise<VolumeNode[] | null> {
  try {
    const s = encodeURIComponent(symbol);
    const d = encodeURIComponent(days);
    const response = await fetch(`${API_ORIGIN}/market/vprofile/${s}?days=${d}`);
    if (!response.ok) return null;
    const profile = vprofileRows(await response.json());
    return profile === null ? null : volumeNodes(profile.rows, profile.binSize);
  } catch {
    return null;
  }
}

const lastOf = (c: readonly ChartCandle[]) => c[c.length - 1];

const MIN_BSU_BARS = 12;

/** BSU/BPU over the closed bars, with the tolerance and luft scaled by the true ATR of the chart's
 *  own bars (the forming one is left out); only levels a trader acts on: confirmed or pending. */
export function bsuLevels(
  candles: readonly ChartCandle[],
  symbolTick: number,
  o: Pick<ChartSettings, "bsuPivotLen" | "bpu1TolTicks" | "bpuLuftPct">,
): BsuLevel[] {
  const atr = computeTrueAtr(candles.map((c) => ({ t: c.time, h: c.high, l: c.low, c: c.close })));
  if (atr === null || !(atr.atr > 0)) return [];
  const closed = candles.slice(0, -1);
  const tick = symbolTick > 0 ? symbolTick : estimateTick(lastOf(closed)?.close);
  return detectBsuBpu(closed, {
    tick,
    pivotLen: o.bsuPivotLen,
    bpu1TolTicks: tick > 0 ? Math.max(o.bpu1TolTicks, Math.round((atr.atr * 0.005) / tick)) : 0,
    maxLuft: (atr.atr * SL_FRACTION * o.bpuLuftPct) / 100,
  }).filter((l) => l.pairs.some((p) => p.outcome === "bpu2" || p.outcome === "pending"));
}

/** The holders and plugins of the profile and level studies of one chart, and their feeds. */
export class ProfileStudies {
  readonly volume: VolumeProfileDataHolder = { current: [], priceForUsd: 0, days: 7 };
  readonly weis: WeisWaveDataHolder = { current: [] };
  readonly tpo: TpoDataHolder = { current: null, display: "bars" };
  readonly levels: GlobalLevelsDataHolder = { current: [] };
  readonly bsu: BsuDataHolder = { current: [] };
  readonly slots: Partial<Record<OverlaySlot, uPlot.Plugin>> = {
    volumeNodes: volumeProfilePlugin(this.volume),
    globalLevels: globalLevelsPlugin(this.levels),
    weisWave: weisWavePlugin(this.weis),
    tpo: tpoPlugin(this.tpo),
    bsuBpu: gerchikBsuPlugin(this.bsu),
  };
  private feeds: FeederHandle[] = [];
  private readonly levelsFeed: GlobalLevelsFeed;

  private live: { inputs: ProfileStudyInputs; redraw: () => void };
  private readonly input = () => this.live.inputs;
  private readonly repaint = () => this.live.redraw();

  constructor(inputs: ProfileStudyInputs, redraw: () => void) {
    this.live = { inputs, redraw };
    const input = this.input;
    this.levelsFeed = new GlobalLevelsFeed({
      fetchLevels: (symbol, force) => fetchChartLevels(symbol, force),
      publish: publishGlobalLevels,
      lastClose: () => lastOf(input().candles())?.close ?? null,
      enabledTfs: () => input().settings.levelTfs,
      holder: this.levels,
      repaint: this.repaint,
    });
  }

  /** The panel's latest inputs, read by the feeds when they run. */
  update(inputs: ProfileStudyInputs, redraw: () => void): void {
    this.live = { inputs, redraw };
  }

  start(): void {
    const { input, repaint, volume, weis, tpo, bsu } = this;
    const s = () => input().settings;
    const candles = () => input().candles();

    const local: Holder<VolumeNode[]> = { value: null };
    const remote: Holder<VolumeNode[]> = { value: null };
    let remoteOf = "";
    const sevenOn = () =>
      s().showVolumeNodes && s().vnDays === "7" && input().volumeProfile !== undefined;
    const otherOn = () => s().showVolumeNodes && s().vnDays !== "7";
    // Both windows paint through one holder: it shows the one that is on.
    const showNodes = () => {
      volume.current = (sevenOn() ? local.value : otherOn() ? remote.value : null) ?? [];
      volume.days = Number(s().vnDays) || 7;
      volume.priceForUsd = lastOf(candles())?.close ?? 0;
      repaint();
    };
    const sevenDay = feedOverlay({
      on: sevenOn,
      inputs: () => `${input().symbol}|${input().volumeProfile?.rev ?? -1}`,
      compute: () => input().volumeProfile?.nodes() ?? [],
      cadenceMs: STUDY_MS,
      holder: local,
      repaint: showNodes,
    });
    // Other windows come from the service every 5 minutes; a failed or empty answer keeps what
    // is drawn, and an answer for a symbol or window no longer shown is dropped.
    const otherDays = feedOverlay({
      on: otherOn,
      inputs: () => undefined,
      compute: () => {
        const { symbol } = input();
        const days = s().vnDays;
        void remoteNodes(symbol, days).then((nodes) => {
          if (nodes === null || !otherOn() || input().symbol !== symbol) return;
          if (s().vnDays !== days) return;
          remote.value = nodes;
          remoteOf = `${symbol}|${days}`;
          showNodes();
        });
        // Another symbol's or window's nodes are never shown in the meantime.
        return remoteOf === `${symbol}|${days}` ? (remote.value ?? []) : [];
      },
      cadenceMs: REMOTE_PROFILE_MS,
      holder: remote,
      repaint: showNodes,
    });

    const weisHolder: Holder<typeof weis.current> = { value: null };
    const weisFeed = feedOverlay({
      on: () => s().showWeisWave,
      inputs: () => {
        const c = candles();
        const last = lastOf(c);
        return `${c.length}|${last?.time}|${last?.volume}|${s().weisWaveSwingLen}`;
      },
      compute: () => computeWeisWaves(candles(), s().weisWaveSwingLen),
      cadenceMs: STUDY_MS,
      holder: weisHolder,
      repaint: () => {
        weis.current = weisHolder.value ?? [];
        if (weisHolder.value === null) clearHover("weis");
        repaint();
      },
    });

    const tpoHolder: Holder<typeof tpo.current> = { value: null };
    const tpoFeed = feedOverlay({
      on: () => s().showTpo,
      inputs: () => {
        const c = candles();
        const o = s();
        return `${c.length}|${lastOf(c)?.time}|${o.tpoPeriod}|${o.tpoBracketMin}|${o.tpoBins}`;
      },
      compute: () => {
        const c = candles();
        const last = lastOf(c);
        if (last === undefined) return null;
        const start = tpoPeriodStart(s().tpoPeriod ?? "day", last.time);
        const from = c.findIndex((b) => b.time >= start);
        return computeTpoProfile(c.slice(from), s().tpoBracketMin, s().tpoBins);
      },
      cadenceMs: STUDY_MS,
      holder: tpoHolder,
      repaint: () => {
        tpo.current = tpoHolder.value;
        repaint();
      },
    });

    const bsuHolder: Holder<BsuLevel[]> = { value: null };
    const bsuFeed = feedOverlay({
      on: () => s().showBsuBpu,
      inputs: () => {
        const c = candles();
        if (c.length < MIN_BSU_BARS) return null;
        const o = s();
        return `${c.length}|${c[c.length - 2]!.time}|${o.bsuPivotLen}|${o.bpu1TolTicks}|${o.bpuLuftPct}|${input().tick}`;
      },
      compute: () => bsuLevels(candles(), input().tick, s()),
      cadenceMs: STUDY_MS,
      holder: bsuHolder,
      repaint: () => {
        bsu.current = bsuHolder.value ?? [];
        repaint();
      },
    });

    this.feeds = [sevenDay, otherDays, weisFeed, tpoFeed, bsuFeed];
  }

  /** Call when a switch, a setting or the symbol may have changed. */
  refresh(): void {
    const i = this.input();
    this.tpo.display = i.settings.tpoDisplay;
    for (const f of this.feeds) f.refresh();
    this.levelsFeed.set({ on: i.globalLevelsOn, symbol: i.symbol, interval: i.interval });
  }

  /** The chart closes. */
  stop(): void {
    for (const f of this.feeds) f.stop();
    this.feeds = [];
    this.levelsFeed.close();
  }
}

/** The plugins for the chart's overlay slots; feeds them while the chart is mounted. */
export function useProfileStudies(
  inputs: ProfileStudyInputs,
  redraw: () => void,
): Partial<Record<OverlaySlot, uPlot.Plugin>> {
  const [studies] = useState(() => new ProfileStudies(inputs, redraw));
  useEffect(() => studies.update(inputs, redraw));
  useEffect(() => {
    studies.start();
    return () => studies.stop();
  }, [studies]);
  const { settings, symbol, interval, globalLevelsOn, volumeProfile } = inputs;
  useEffect(() => {
    studies.refresh();
  }, [
    studies,
    symbol,
    interval,
    globalLevelsOn,
    volumeProfile,
    settings.showVolumeNodes,
    settings.vnDays,
    settings.showWeisWave,
    settings.weisWaveSwingLen,
    settings.showTpo,
    settings.tpoPeriod,
    settings.tpoBracketMin,
    settings.tpoBins,
    settings.tpoDisplay,
    settings.showBsuBpu,
    settings.bsuPivotLen,
    settings.bpu1TolTicks,
    settings.bpuLuftPct,
  ]);
  return studies.slots;
}
