// The screener's gear in the settings hub: its columns and colour groups, the hidden coins, and
// the cuts by market, alerts, impulses and bots.

import { useSyncExternalStore, type ReactNode } from "react";
import {
  IconBell,
  IconBolt,
  IconBots,
  IconClose,
  IconLayers,
  NumberField,
  Toggle,
  tr,
} from "@halvern/ui";
import type { HubCategory } from "../SettingsHub";
import { nonNegative } from "../radar/radarSettings";
import { HubIcon } from "../hubIcons";
import { SCREENER_COLUMNS, type ScreenerSettings } from "../../prefs/panelSettings";
import { VenuePicker } from "../../shared/VenuePicker";
import { botCoverage, subscribeBots } from "./bots";
import {
  blacklist,
  clearBlacklist,
  groupColor,
  groupCounts,
  GROUPS,
  subscribeSymbolTags,
  unhideSymbol,
} from "./symbolTags";

export interface ScreenerGear {
  s: ScreenerSettings;
  patch: (p: Partial<ScreenerSettings>) => void;
}

/** "Seen within, min": whole minutes, at least 1. */
export const impulseWindow = (v: number): number =>
  Number.isFinite(v) ? Math.max(1, Math.round(v)) : 1;

const coins = (n: number) => `${n} ${n === 1 ? tr("coin") : tr("coins")}`;

/** The groups' note under the squares: each group's label and count. */
export function groupsNote(counts: Readonly<Record<string, number>>): string {
  return (
    tr(
      "None selected = every coin. Right-click a row in the screener to put it in a group; the row then carries that colour down its left edge. Groups: ",
    ) +
    GROUPS.map((g) => `${tr(g.label)} ${counts[g.id] ?? 0}`).join(" · ") +
    "."
  );
}

/** The registry's coverage as the bot category's note. */
export function coverageNote(c: { serverBacked: boolean; localSymbols: number }): {
  text: string;
  tone: "bull" | "warn";
} {
  if (c.serverBacked) {
    return { text: tr("Server-wide detection is live — every coin is scanned."), tone: "bull" };
  }
  return {
    text:
      tr("Detection currently runs only in an OPEN ladder (") +
      coins(c.localSymbols) +
      tr(
        " right now). Market-wide scanning moves to the server next; until then this filter can only see what you have open.",
      ),
    tone: "warn",
  };
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="ht-ladpreset__row">
      <span>{label}</span>
      {children}
    </label>
  );
}

const Note = ({ children, tone }: { children: ReactNode; tone?: "bull" | "warn" }) => (
  <p className="ht-hub__hint" style={tone ? { color: `var(--${tone})` } : undefined}>
    {children}
  </p>
);

function Num(props: {
  label: string;
  value: number;
  step: number;
  precision?: number;
  onChange: (v: number) => void;
}) {
  return (
    <Row label={props.label}>
      <NumberField
        aria-label={props.label}
        value={props.value}
        step={props.step}
        precision={props.precision ?? 0}
        onChange={props.onChange}
      />
    </Row>
  );
}

function Switch(props: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Row label={props.label}>
      <Toggle label={props.label} checked={props.checked} onChange={props.onChange} />
    </Row>
  );
}

const tagsStamp = () => `${blacklist().join(",")}|${JSON.stringify(groupCounts())}`;

function ColumnsAndGroups({ s, patch }: ScreenerGear) {
  useSyncExternalStore(subscribeSymbolTags, tagsStamp);
  const counts = groupCounts();
  return (
    <div className="ht-ladpreset">
      {SCREENER_COLUMNS.map((c) => (
        <Switch
          key={c.id}
          label={tr(c.label)}
          checked={s.columns[c.id]}
          onChange={(on) => patch({ columns: { ...s.columns, [c.id]: on } })}
        />
      ))}
      <Note>{tr("The symbol column always stays — a row without it is not a row.")}</Note>
      <Row label={tr("Show only these groups")}>
        <span style={{ display: "flex", gap: 6 }}>
          {GROUPS.map((g) => {
            const on = s.onlyGroups.includes(g.id);
            return (
              <button
                key={g.id}
                type="button"
                aria-pressed={on}
                aria-label={`${tr(g.label)} — ${coins(counts[g.id])}`}
                data-tip={`${tr(g.label)} — ${coins(counts[g.id])}`}
                onClick={() =>
                  patch({
                    onlyGroups: on
                      ? s.onlyGroups.filter((id) => id !== g.id)
                      : [...s.onlyGroups, g.id],
                  })
                }
                style={{
                  width: 14,
                  height: 14,
                  borderRadius: 3,
                  border: `1.5px solid ${groupColor(g.id)}`,
                  background: on ? groupColor(g.id) : "transparent",
                }}
              />
            );
          })}
        </span>
      </Row>
      <Note>{groupsNote(counts)}</Note>
    </div>
  );
}

function HiddenCoins() {
  useSyncExternalStore(subscribeSymbolTags, tagsStamp);
  const hidden = blacklist();
  if (hidden.length === 0) {
    return (
      <Note>
        {tr(
          "Nothing hidden. Hover a row in the screener or the radar and click the × to remove a coin from both.",
        )}
      </Note>
    );
  }
  return (
    <div className="ht-ladpreset">
      <span style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
        {hidden.map((symbol) => (
          <button
            key={symbol}
            type="button"
            className="ht-panel__chip"
            data-tip={tr("Show this coin again")}
            onClick={() => unhideSymbol(symbol)}
          >
            {symbol.replace("USDT", "")} <IconClose size={8} />
          </button>
        ))}
      </span>
      <Row label={tr("{n} hidden", { n: hidden.length })}>
        <button type="button" className="ht-panel__chip" onClick={clearBlacklist}>
          {tr("show all")}
        </button>
      </Row>
    </div>
  );
}

function BotCoverageNote() {
  useSyncExternalStore(subscribeBots, () => JSON.stringify(botCoverage()));
  const note = coverageNote(botCoverage());
  return <Note tone={note.tone}>{note.text}</Note>;
}

export function buildScreenerCategories({ s, patch }: ScreenerGear): HubCategory[] {
  return [
    {
      id: "columns",
      label: tr("Columns & groups"),
      icon: <HubIcon name="cells" />,
      hint: tr("Which columns the table draws, and the colour groups you sort coins into."),
      render: () => <ColumnsAndGroups s={s} patch={patch} />,
    },
    {
      id: "hidden",
      label: tr("Hidden coins"),
      icon: <IconClose />,
      hint: tr("Coins you crossed out of the screener and the radar."),
      render: () => <HiddenCoins />,
    },
    {
      id: "market",
      label: tr("Market"),
      icon: <IconLayers />,
      hint: tr("The plain numeric cuts — volume, movement, resting walls."),
      render: () => (
        <div className="ht-ladpreset">
          <Row label={tr("Exchanges")}>
            <VenuePicker compact />
          </Row>
          <Note>
            {tr(
              "Which exchanges' coins the list and its search show. Non-Binance coins have no 24h feed — they appear only when you search.",
            )}
          </Note>
          <Num
            label={tr("Min 24h volume, $")}
            value={s.minQuoteVolume}
            step={1_000_000}
            onChange={(v) => patch({ minQuoteVolume: nonNegative(v) })}
          />
          <Num
            label={tr("Min |24h change|, %")}
            value={s.minChangePct}
            step={0.5}
            precision={1}
            onChange={(v) => patch({ minChangePct: nonNegative(v) })}
          />
          <Num
            label={tr("Min resting walls")}
            value={s.minWalls}
            step={1}
            onChange={(v) => patch({ minWalls: Math.round(nonNegative(v)) })}
          />
          <Note>
            {tr(
              "Walls come from the radar stream and use the radar panel's own thresholds — change those in the Radar gear.",
            )}
          </Note>
        </div>
      ),
    },
    {
      id: "alerts",
      label: tr("Alerts"),
      icon: <IconBell />,
      hint: tr("Coins you have armed a price alert on, and how close price is to it."),
      render: () => (
        <div className="ht-ladpreset">
          <Switch
            label={tr("Only coins with an alert")}
            checked={s.onlyAlerts}
            onChange={(on) => patch({ onlyAlerts: on })}
          />
          <Num
            label={tr("Alert within, % (0 = any)")}
            value={s.alertWithinPct}
            step={0.5}
            precision={1}
            onChange={(v) => patch({ alertWithinPct: nonNegative(v) })}
          />
          <Note>
            {tr(
              "An alert is the chart's alert tool, or any drawing you armed from its context menu. The screener's ALERT column shows the signed distance to the nearest one — negative means it sits below price.",
            )}
          </Note>
        </div>
      ),
    },
    {
      id: "impulses",
      label: tr("Impulses"),
      icon: <IconBolt />,
      hint: tr("Recent sharp moves, from the same live feed the radar uses."),
      render: () => (
        <div className="ht-ladpreset">
          <Num
            label={tr("Min impulse, % (0 = off)")}
            value={s.minImpulsePct}
            step={0.5}
            precision={1}
            onChange={(v) => patch({ minImpulsePct: nonNegative(v) })}
          />
          <Num
            label={tr("Seen within, min")}
            value={s.impulseWithinMin}
            step={5}
            onChange={(v) => patch({ impulseWithinMin: impulseWindow(v) })}
          />
          <Note>
            {tr(
              "Impulses are detected server-side per venue and pushed live, so this works for the whole universe, not only open charts.",
            )}
          </Note>
        </div>
      ),
    },
    {
      id: "bots",
      label: tr("Auto-buy bots"),
      icon: <IconBots />,
      hint: tr("Coins where a repeating-size print run is working the tape right now."),
      render: () => (
        <div className="ht-ladpreset">
          <Switch
            label={tr("Only coins with a bot")}
            checked={s.onlyBots}
            onChange={(on) => patch({ onlyBots: on })}
          />
          <Num
            label={tr("Worked through at least, $")}
            value={s.minBotTotalUsd}
            step={10_000}
            onChange={(v) => patch({ minBotTotalUsd: nonNegative(v) })}
          />
          <Note>
            {tr(
              "The BOT column shows the side, one print's size, the interval between prints and the running total.",
            )}
          </Note>
          <BotCoverageNote />
        </div>
      ),
    },
  ];
}
