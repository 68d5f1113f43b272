// The market-wide on-chain page: top movers by taker flow and open interest, the whales' net
// positioning per coin, one chosen coin's score, money flow, whale positions and supply, the
// largest whale positions and the unlock calendar. The page keeps its own coin, apart from the
// window's; opening the coin in the terminal is the workspace's action.

import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { SearchField, tr } from "@halvern/ui";
import { systemClock, type Clock } from "../../shared/clock";
import type { ServiceRequest } from "../../shared/serviceRequest";
import { searchSymbols } from "../../shared/symbols";
import { useDismiss } from "../../shared/useDismiss";
import { useTradableUniverse } from "../../shared/useUniverse";
import { SupplyCard, UnlockCalendar, WhaleTable } from "./blocks";
import { FlowChart } from "./FlowChart";
import { baseOf, fmtPct, fmtPx, fmtUsd, present, type Tone } from "./format";
import {
  DEFAULT_PERIOD,
  OVERVIEW_PATH,
  PERIODS,
  coinPath,
  moverValue,
  noteMover,
  readCoinDetail,
  readOverview,
  type CoinDetail,
  type MoverTab,
  type Overview,
  type Period,
} from "./model";
import {
  Caption,
  Card,
  CenteredBar,
  CoinIcon,
  Empty,
  Hint,
  LoadingVeil,
  SectionTitle,
  ShimmerBlock,
  SignedBar,
  Skeleton,
  Sparkline,
  pnlColor,
  toneColor,
} from "./pieces";
import { ScoreGauge } from "./ScoreGauge";
import { usePolled } from "./usePolled";
import "./onchain.css";

/** The overview is checked this often, and asked again only once the last answer is this old:
 *  quick retries until the first answer, then about every two minutes. */
export const OVERVIEW_CHECK_MS = 15_000;
export const OVERVIEW_FRESH_MS = 110_000;
export const DETAIL_POLL_MS = 60_000;

const MOVER_TABS: readonly { id: MoverTab; label: string; hint: string }[] = [
  { id: "flowIn", label: "FLOW IN", hint: "strongest aggressive buying" },
  { id: "flowOut", label: "FLOW OUT", hint: "strongest aggressive selling" },
  { id: "oiGainers", label: "OI ↑", hint: "fastest open-interest build-up" },
  { id: "oiLosers", label: "OI ↓", hint: "fastest unwind" },
];

interface Injected {
  request?: ServiceRequest;
  clock?: Clock;
}

function CoinSearch({ onPick }: { onPick: (symbol: string) => void }) {
  const universe = useTradableUniverse();
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], () => setOpen(false));
  const matches = useMemo(
    () => (query.trim() === "" ? [] : searchSymbols(universe, query).slice(0, 8)),
    [universe, query],
  );
  const pick = (symbol: string) => {
    onPick(symbol.toUpperCase());
    setQuery("");
    setOpen(false);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && matches[0]) pick(matches[0].symbol);
  };
  return (
    <div className="oc-search" ref={box} onKeyDown={onKey}>
      <SearchField
        value={query}
        onChange={(v) => {
          setQuery(v);
          setOpen(true);
        }}
        placeholder={tr("Search coin…")}
      />
      {open && matches.length > 0 && (
        <div className="oc-search__list" role="listbox">
          {matches.map((m) => (
            <button
              type="button"
              role="option"
              aria-selected={false}
              key={m.symbol}
              className="oc-search__item"
              onClick={() => pick(m.symbol)}
            >
              <CoinIcon symbol={m.symbol} size={14} />
              <span className="oc-search__base">{baseOf(m.symbol)}</span>
              <Caption>USDT</Caption>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function MoversCard({
  overview,
  onSelect,
}: {
  overview: Overview | null;
  onSelect: (symbol: string) => void;
}) {
  const [tab, setTab] = useState<MoverTab>("flowIn");
  const meta = MOVER_TABS.find((t) => t.id === tab)!;
  const rows = overview?.movers?.[tab] ?? [];
  const max = Math.max(0, ...rows.map((m) => Math.abs(moverValue(tab, m) ?? 0)));
  const flow = tab === "flowIn" || tab === "flowOut";
  return (
    <Card className="oc-movers">
      <SectionTitle title={tr("Top movers")} extra={<Caption>24H</Caption>} />
      <div className="oc-chips">
        {MOVER_TABS.map((t) => (
          <button
            type="button"
            key={t.id}
            className={`oc-chip${t.id === tab ? " oc-chip--on" : ""}`}
            aria-pressed={t.id === tab}
            onClick={() => setTab(t.id)}
          >
            {tr(t.label)}
          </button>
        ))}
      </div>
      {overview === null ? (
        <Skeleton rows={8} />
      ) : overview.movers === null ? (
        <Empty title={tr("Flow provider did not answer — retrying.")} />
      ) : (
        <div className="oc-list">
          {rows.map((m, i) => {
            const v = moverValue(tab, m);
            const tone: Tone = v !== null && v < 0 ? "bear" : "bull";
            return (
              <button
                type="button"
                key={m.symbol}
                className="oc-mover oc-row"
                onClick={() => onSelect(m.symbol)}
              >
                <span className="oc-mover__rank">{i + 1}</span>
                <CoinIcon symbol={m.symbol} size={14} />
                <span className="oc-mover__base">{baseOf(m.symbol)}</span>
                <Sparkline points={noteMover(tab, m.symbol, v)} tone={tone} />
                <SignedBar value={v ?? 0} scale={max} tone={tone} />
                <span className="oc-mover__value" style={{ color: toneColor(tone) }}>
                  {flow ? fmtUsd(v, true) : fmtPct(v)}
                </span>
              </button>
            );
          })}
        </div>
      )}
      <Hint>{tr(meta.hint)}</Hint>
    </Card>
  );
}

function WhaleBiasCard({
  overview,
  onSelect,
}: {
  overview: Overview | null;
  onSelect: (symbol: string) => void;
}) {
  return (
    <Card className="oc-bias">
      <SectionTitle title={tr("Whale bias")} extra={<Caption>HYPERLIQUID</Caption>} />
      {overview === null ? (
        <Skeleton rows={6} />
      ) : overview.whalePerCoin.length === 0 ? (
        <Empty title={tr("NO WHALE POSITIONS ≥ $100K")} />
      ) : (
        <div className="oc-list">
          {overview.whalePerCoin.map((c) => (
            <button
              type="button"
              key={c.symbol}
              className="oc-mover oc-row"
              onClick={() => onSelect(c.symbol)}
            >
              <CoinIcon symbol={c.symbol} size={14} />
              <span className="oc-mover__base">{baseOf(c.symbol)}</span>
              <CenteredBar
                value={c.netRatio ?? 0}
                scale={1}
                tone={(c.netRatio ?? 0) < 0 ? "bear" : "bull"}
              />
              <span style={{ color: pnlColor(c.netUsd) }}>{fmtUsd(c.netUsd, true)}</span>
            </button>
          ))}
        </div>
      )}
      <Hint>{tr("net long−short USD across top-40 whale wallets · bar = one-sidedness")}</Hint>
    </Card>
  );
}

function Figure({
  label,
  value,
  sub,
  color,
}: {
  label: string;
  value: string;
  sub: string;
  color?: string;
}) {
  return (
    <div className="oc-figure">
      <div className="oc-tile__label">{label}</div>
      <div className="oc-figure__value" style={color ? { color } : undefined}>
        {value}
      </div>
      <div className="oc-tile__sub">{sub}</div>
    </div>
  );
}

function CoinColumn({
  coin,
  period,
  onPeriod,
  detail,
  loading,
  onOpenChart,
}: {
  coin: string;
  period: Period;
  onPeriod: (p: Period["id"]) => void;
  detail: CoinDetail | null;
  loading: boolean;
  onOpenChart?: () => void;
}) {
  const base = baseOf(coin);
  const last = detail?.series?.last ?? null;
  const ls = last?.lsTop ?? null;
  const agg = detail?.whaleAgg ?? null;
  return (
    <div className="oc-coin">
      <Card className="oc-coin__head">
        <div className="oc-coin__title">
          <CoinIcon symbol={coin} size={22} />
          <span className="oc-coin__base">{base}</span>
          <Caption>USDT-PERP</Caption>
          {onOpenChart && (
            <button
              type="button"
              className="oc-link"
              data-tip={tr("Open this coin in the terminal")}
              onClick={onOpenChart}
            >
              {tr("OPEN CHART ↗")}
            </button>
          )}
          {/* The close of the period's last bar, as the change beside it is: not the live price,
              which a trader would otherwise take it for. */}
          <span
            className="oc-coin__price"
            data-tip={tr("Close of the last {p} bar; the change is over the bars shown", {
              p: period.label,
            })}
          >
            {fmtPx(last?.price)}
          </span>
          <Caption>{tr("{p} close", { p: period.label })}</Caption>
          <span style={{ color: pnlColor(last?.priceChgPct) }}>{fmtPct(last?.priceChgPct)}</span>
        </div>
        <div className="oc-chips">
          {PERIODS.map((p) => (
            <button
              type="button"
              key={p.id}
              className={`oc-chip${p.id === period.id ? " oc-chip--on" : ""}`}
              aria-pressed={p.id === period.id}
              onClick={() => onPeriod(p.id)}
            >
              {p.label}
            </button>
          ))}
        </div>
        <div className="oc-figures">
          <Figure
            label={tr("OPEN INTEREST")}
            value={fmtUsd(last?.oiUsd)}
            sub={fmtPct(last?.oiChgPct)}
          />
          <Figure
            label={tr("NET TAKER FLOW")}
            value={fmtUsd(last?.netflowUsd, true)}
            sub={period.label}
            color={pnlColor(last?.netflowUsd)}
          />
          <Figure
            label={tr("TOP L/S")}
            value={present(ls) ? ls.toFixed(2) : "—"}
            sub={tr("top traders")}
            color={present(ls) ? toneColor(ls > 1 ? "bull" : ls < 1 ? "bear" : "mid") : undefined}
          />
        </div>
      </Card>
      <Card>
        {detail?.score ? (
          <ScoreGauge
            score={detail.score.score}
            bias={detail.score.bias}
            components={detail.score.components}
          />
        ) : (
          <Empty title={loading ? tr("COMPUTING SCORE…") : tr("SCORE UNAVAILABLE")} />
        )}
        <Hint>
          {tr(
            "heuristic v1 · not financial advice · components: taker flow imbalance, OI trend, whale net positioning, top-trader crowding (contrarian), unlock supply risk",
          )}
        </Hint>
      </Card>
      <Card>
        <SectionTitle
          title={tr("Money flow · {base}", { base })}
          extra={<Caption>{period.label}</Caption>}
        />
        {detail === null && loading ? (
          <ShimmerBlock height={210} />
        ) : (
          <FlowChart
            series={
              detail?.series ?? {
                ts: [],
                netflowUsd: [],
                oiUsd: [],
                last: {
                  oiUsd: null,
                  oiChgPct: null,
                  netflowUsd: null,
                  lsTop: null,
                  price: null,
                  priceChgPct: null,
                },
              }
            }
          />
        )}
      </Card>
      <Card>
        <SectionTitle
          title={tr("Whale positions · {base}", { base })}
          extra={
            <span style={{ color: pnlColor(agg?.netUsd) }}>
              <Caption>{tr("NET")}</Caption> {fmtUsd(agg?.netUsd, true)}
            </span>
          }
        />
        <WhaleTable rows={detail?.whales ?? []} compact />
      </Card>
      <Card>
        <SectionTitle title={tr("Supply · {name}", { name: detail?.supply?.name || base })} />
        <SupplyCard supply={detail?.supply ?? null} />
      </Card>
      {loading && <LoadingVeil label={tr("Loading {base}", { base })} />}
    </div>
  );
}

export interface OnchainScreenProps extends Injected {
  onSelectSymbol?: (symbol: string) => void;
}

export function OnchainScreen({
  onSelectSymbol,
  request,
  clock = systemClock,
}: OnchainScreenProps) {
  const [coin, setCoin] = useState("BTCUSDT");
  const [periodId, setPeriodId] = useState<Period["id"]>(DEFAULT_PERIOD);
  const [openedAt] = useState(() => clock.now());
  const period = PERIODS.find((p) => p.id === periodId) ?? PERIODS[1]!;
  const overview = usePolled(OVERVIEW_PATH, readOverview, {
    everyMs: OVERVIEW_CHECK_MS,
    freshMs: OVERVIEW_FRESH_MS,
    request,
    clock,
  });
  const detail = usePolled(coinPath(coin, period), readCoinDetail, {
    everyMs: DETAIL_POLL_MS,
    request,
    clock,
  });
  const select = (symbol: string) => setCoin(symbol.toUpperCase());
  const ov = overview.data;
  return (
    <div className="oc-screen">
      <div className="oc-screen__bar">
        <CoinSearch onPick={select} />
      </div>
      <div className="oc-screen__grid">
        <div className="oc-rail">
          <MoversCard overview={ov} onSelect={select} />
          <WhaleBiasCard overview={ov} onSelect={select} />
        </div>
        <CoinColumn
          coin={coin}
          period={period}
          onPeriod={setPeriodId}
          detail={detail.data}
          loading={detail.loading}
          onOpenChart={onSelectSymbol ? () => onSelectSymbol(coin) : undefined}
        />
      </div>
      <Card>
        <SectionTitle
          title={tr("Largest whale positions")}
          extra={<Caption>{tr("TOP-40 HYPERLIQUID WALLETS · REAL PNL")}</Caption>}
        />
        {ov === null ? <Skeleton rows={4} /> : <WhaleTable rows={ov.whaleTop} />}
      </Card>
      <Card>
        <SectionTitle
          title={tr("Unlock calendar")}
          extra={<Caption>{tr("NEXT 14 DAYS · % OF CIRC SUPPLY")}</Caption>}
        />
        {ov === null ? (
          <Skeleton rows={2} />
        ) : (
          <UnlockCalendar
            available={ov.unlocksAvailable}
            unlocks={ov.unlocksSoon}
            openedAt={openedAt}
            onSelect={select}
          />
        )}
      </Card>
    </div>
  );
}
