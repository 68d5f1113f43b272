// The per-coin on-chain panel: money flow over four windows, the largest whale positions, futures
// volume per exchange or spot turnover, and supply, in four blocks sharing the panel's height. It
// follows the coin it is given and asks the service again every minute.

import { useState } from "react";
import { tr } from "@halvern/ui";
import type { Clock } from "../../shared/clock";
import type { ServiceRequest } from "../../shared/serviceRequest";
import { SupplyBrief, NO_WHALES } from "./blocks";
import { DASH, baseOf, fmtPct, fmtUsd, present, shortAddr } from "./format";
import {
  DEFAULT_SPOT_SET,
  SPOT_TF,
  coinPanelPath,
  readCoinPanel,
  spotPath,
  spotTurnover,
  type FlowCell,
  type FlowKey,
  type SpotSet,
  type VolumeKey,
} from "./model";
import {
  Caption,
  Empty,
  LoadingVeil,
  SectionTitle,
  SideBadge,
  SignedBar,
  pnlColor,
} from "./pieces";
import { usePolled } from "./usePolled";
import "./onchain.css";

export const PANEL_POLL_MS = 60_000;

interface Injected {
  request?: ServiceRequest;
  clock?: Clock;
}

const FLOW_TILES: readonly (readonly [FlowKey, string])[] = [
  ["h1", "1H"],
  ["h24", "24H"],
  ["d7", "7D"],
  ["d30", "30D"],
];

const VOLUME_TABS: readonly (readonly [VolumeKey, string])[] = [
  ["vol1h", "1H"],
  ["vol24h", "24H"],
  ["vol7d", "7D"],
  ["vol30d", "30D"],
];

function FlowTile({ label, cell }: { label: string; cell: FlowCell | null }) {
  const value = cell?.value ?? null;
  return (
    <div className="oc-tile">
      <div className="oc-tile__label">{label}</div>
      <div className="oc-tile__value" style={{ color: pnlColor(value) }}>
        {fmtUsd(value, true)}
      </div>
      <div className="oc-tile__sub">{fmtPct(cell?.changePct)}</div>
    </div>
  );
}

function Chips<T extends string>({
  value,
  options,
  onChange,
}: {
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (v: T) => void;
}) {
  return (
    <span className="oc-chips">
      {options.map(([id, label]) => (
        <button
          type="button"
          key={id}
          className={`oc-chip${id === value ? " oc-chip--on" : ""}`}
          aria-pressed={id === value}
          onClick={() => onChange(id)}
        >
          {tr(label)}
        </button>
      ))}
    </span>
  );
}

export function SpotTurnoverBlock({
  symbol,
  set,
  request,
  clock,
}: { symbol: string; set: SpotSet } & Injected) {
  const polled = usePolled(spotPath(symbol, set), (rows) => spotTurnover(rows, set), {
    everyMs: PANEL_POLL_MS,
    request,
    clock,
  });
  const t = polled.data;
  if (!t) {
    return polled.loading ? null : <Empty title={tr("no spot market")} />;
  }
  const max = Math.max(...t.buckets, 1);
  return (
    <div className="oc-spot">
      <div className="oc-spot__head">
        <span className="oc-spot__last">{fmtUsd(t.last)}</span>
        {t.changePct !== null && (
          <span style={{ color: pnlColor(t.changePct) }}>
            <Caption>{tr("vs prev")}</Caption> {fmtPct(t.changePct)}
          </span>
        )}
      </div>
      <div className="oc-spot__bars">
        {t.buckets.map((b, i) => {
          const last = i === t.buckets.length - 1;
          return (
            <span
              key={i}
              className="oc-spot__bar"
              style={{
                height: `${Math.max(4, (b / max) * 100)}%`,
                background: last ? "var(--bull)" : "var(--acc)",
                opacity: last ? 1 : 0.45,
              }}
            />
          );
        })}
      </div>
      {t.trend !== null && (
        <div className="oc-caption">
          {t.trend === "building"
            ? tr("◆ spot turnover building — accumulation")
            : tr("spot turnover cooling")}
        </div>
      )}
    </div>
  );
}

function VolumeBlock({
  symbol,
  data,
  request,
  clock,
}: { symbol: string } & Injected & {
    data: ReturnType<typeof readCoinPanel> | null;
  }) {
  const [market, setMarket] = useState<"FUT" | "SPOT">("FUT");
  const [tab, setTab] = useState<VolumeKey>("vol24h");
  const [spotSet, setSpotSet] = useState<SpotSet["id"]>(DEFAULT_SPOT_SET);
  const set = SPOT_TF.find((s) => s.id === spotSet) ?? SPOT_TF[1]!;
  const volumes = data?.exchangeVolumes ?? null;
  const rows = volumes?.available
    ? volumes.exchanges.map((e) => ({ name: e.exchange, cell: e.cells[tab] }))
    : [];
  const max = Math.max(1, ...rows.map((r) => r.cell?.value ?? 0));
  const total = volumes?.totals[tab] ?? null;
  return (
    <div className="oc-block">
      <SectionTitle
        title={market === "FUT" ? tr("Futures volume") : tr("Spot volume growth")}
        extra={
          <Chips
            value={market}
            options={[
              ["FUT", "FUT"],
              ["SPOT", "SPOT"],
            ]}
            onChange={setMarket}
          />
        }
      />
      {market === "FUT" ? (
        <>
          <Chips value={tab} options={VOLUME_TABS} onChange={setTab} />
          {rows.length === 0 ? (
            <Empty title={tr("EXCHANGE VOLUME UNAVAILABLE")} />
          ) : (
            <div className="oc-volumes">
              {rows.map((r) => (
                <div key={r.name} className="oc-volrow oc-row">
                  <span className="oc-volrow__name">{r.name}</span>
                  <SignedBar value={r.cell?.value ?? 0} scale={max} tone="acc" />
                  <span className="oc-volrow__value">{fmtUsd(r.cell?.value)}</span>
                  <span style={{ color: pnlColor(r.cell?.changePct) }}>
                    {fmtPct(r.cell?.changePct)}
                  </span>
                </div>
              ))}
              {present(total?.value) && (
                <div className="oc-volrow oc-volrow--total">
                  <span className="oc-volrow__name">{tr("TOTAL")}</span>
                  <span />
                  <span className="oc-volrow__value">{fmtUsd(total?.value)}</span>
                  <span style={{ color: pnlColor(total?.changePct) }}>
                    {fmtPct(total?.changePct)}
                  </span>
                </div>
              )}
            </div>
          )}
        </>
      ) : (
        <>
          <Chips
            value={spotSet}
            options={SPOT_TF.map((s) => [s.id, s.id] as const)}
            onChange={setSpotSet}
          />
          <SpotTurnoverBlock symbol={symbol} set={set} request={request} clock={clock} />
        </>
      )}
    </div>
  );
}

export interface OnchainPanelProps extends Injected {
  symbol: string;
}

export function OnchainPanel({ symbol, request, clock }: OnchainPanelProps) {
  const polled = usePolled(symbol ? coinPanelPath(symbol) : null, readCoinPanel, {
    everyMs: PANEL_POLL_MS,
    request,
    clock,
  });
  const data = polled.data;
  const base = baseOf(symbol);
  const whales = (data?.whales ?? []).slice(0, 4);
  const largest = Math.max(1, ...whales.map((w) => w.sizeUsd ?? 0));
  const net = data?.whaleAgg?.netUsd ?? null;
  return (
    <div className="oc-panel" data-symbol={symbol}>
      {polled.failed && <div className="oc-panel__error">{tr("feed error — retrying")}</div>}
      <div className="oc-block">
        <SectionTitle title={tr("Money flow")} extra={<Caption>{tr("TAKER NET")}</Caption>} />
        {data?.moneyFlow ? (
          <div className="oc-tiles oc-tiles--four">
            {FLOW_TILES.map(([key, label]) => (
              <FlowTile key={key} label={tr(label)} cell={data.moneyFlow?.[key] ?? null} />
            ))}
          </div>
        ) : (
          !polled.loading && <Empty title={tr("Flow provider did not answer — retrying.")} />
        )}
      </div>
      <div className="oc-block">
        <SectionTitle
          title={tr("Whale positions")}
          extra={
            <span style={{ color: pnlColor(net) }}>
              <Caption>{tr("NET")}</Caption> {fmtUsd(net, true)}
            </span>
          }
        />
        {whales.length === 0 ? (
          <Empty title={tr(NO_WHALES)} />
        ) : (
          <div className="oc-whales">
            {whales.map((w, i) => (
              <div key={`${w.trader}-${i}`} className="oc-whale oc-row">
                <SideBadge side={w.side} />
                <span className="oc-mono">{shortAddr(w.trader)}</span>
                <span>{fmtUsd(w.sizeUsd)}</span>
                <SignedBar
                  value={w.sizeUsd ?? 0}
                  scale={largest}
                  tone={w.side === "LONG" ? "bull" : "bear"}
                />
                <span>
                  {present(w.leverage) ? `${w.leverage}×` : DASH}
                  {tr(" · PnL")}{" "}
                  <span style={{ color: pnlColor(w.pnlUsd) }}>{fmtUsd(w.pnlUsd, true)}</span>
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
      <VolumeBlock symbol={symbol} data={data} request={request} clock={clock} />
      <div className="oc-block">
        <SectionTitle title={tr("Supply")} extra={<Caption>{tr("DAILY SNAPSHOT")}</Caption>} />
        <SupplyBrief supply={data?.supply ?? null} />
      </div>
      {polled.loading && <LoadingVeil label={tr("Loading {base}", { base })} />}
    </div>
  );
}
