// Alerts & notifications: the Telegram switch, the alert-line style and the sounds, each a pane
// over its own store.

import { useSyncExternalStore } from "react";
import { Button, Dropdown, Input, Toggle, tr } from "@halvern/ui";
import { previewTone } from "../../services/soundPlayback";
import {
  DEFAULT_SOUND_CONFIG,
  SOUND_EVENTS,
  TONE_NAMES,
  TRACK_OPTIONS,
  VOICES,
  getSoundConfig,
  setSoundConfig,
  setVoicePack,
  subscribeSounds,
  type SoundConfig,
  type SoundEventId,
} from "../../prefs/sounds";
import { getUiPrefs, setUiPref, subscribeUiPrefs } from "../../prefs/uiPrefs";
import {
  DEFAULT_ALERT_STYLE,
  getAlertStyle,
  resetAlertStyle,
  setAlertStyle,
  subscribeAlertStyle,
  type AlertDash,
} from "../../prefs/alertStyle";
import { CommitNumber } from "../window/SettingControl";
import { sameValue } from "../window/draft";
import type { SettingDef } from "../../prefs/settingsRegistry";
import { TelegramLinkRow } from "./TelegramLinkRow";

function TelegramPane() {
  const prefs = useSyncExternalStore(subscribeUiPrefs, getUiPrefs);
  return (
    <div className="ht-pane">
      <p className="ht-pane__note">
        {tr(
          "Telegram is linked to your account on the site; the bot token stays on the service and never reaches this terminal.",
        )}
      </p>
      <TelegramLinkRow />
      <div className="ht-pane__row">
        <div>
          <div>{tr("Notify on every closed trade")}</div>
          <div className="ht-pane__help">
            {tr("A Telegram message with side, entry / exit and PnL when a position closes.")}
          </div>
        </div>
        <Toggle
          checked={prefs.telegramTradeNotify}
          onChange={(on) => setUiPref("telegramTradeNotify", on)}
          label={tr("Telegram trade notifications")}
        />
      </div>
    </div>
  );
}

const FALLBACK_PICKER = "#ffb84d";
const DASHES: readonly AlertDash[] = ["solid", "dash", "dot"];

function AlertLinePane() {
  const style = useSyncExternalStore(subscribeAlertStyle, getAlertStyle);
  const hex = /^#[0-9a-f]{6}$/i.test(style.color) ? style.color : FALLBACK_PICKER;
  return (
    <div className="ht-pane">
      <p className="ht-pane__note">
        {tr(
          "How the price-alert line is drawn on the chart. (Alerts are chart-only here — no DOM line length row.)",
        )}
      </p>
      <div className="ht-pane__row" data-tip={tr("Overridden per-alert by its own colour if set.")}>
        <span>{tr("Line colour")}</span>
        <span className="ht-pane__ctl">
          <input
            type="color"
            aria-label={tr("Line colour")}
            value={hex}
            onChange={(e) => setAlertStyle({ color: e.target.value })}
          />
          <Input
            mono
            style={{ width: 96 }}
            aria-label={tr("Line colour")}
            value={style.color}
            onChange={(e) => setAlertStyle({ color: e.target.value })}
          />
        </span>
      </div>
      <div className="ht-pane__row" data-tip={tr("Pixels.")}>
        <span>{tr("Line width")}</span>
        <CommitNumber
          label={tr("Line width")}
          value={style.widthPx}
          min={0.5}
          max={6}
          step={0.5}
          onCommit={(n) => setAlertStyle({ widthPx: n })}
        />
      </div>
      <div className="ht-pane__row">
        <span>{tr("Line style")}</span>
        <span className="ht-pane__ctl">
          {DASHES.map((d) => (
            <Button
              key={d}
              size="sm"
              variant={style.dash === d ? "primary" : "secondary"}
              aria-pressed={style.dash === d}
              onClick={() => setAlertStyle({ dash: d })}
            >
              {tr(d)}
            </Button>
          ))}
        </span>
      </div>
      <Button size="sm" variant="ghost" onClick={resetAlertStyle}>
        {tr("Reset to default")}
      </Button>
    </div>
  );
}

const VOLUMES = ["mute", "quiet", "normal", "loud"] as const;
const VOICE_KIND: Readonly<Record<string, string>> = { Orvin: "male", Tamsa: "female" };

function toneOptions() {
  return [
    ...VOICES.flatMap((voice) =>
      TRACK_OPTIONS.filter((t) => t.voice === voice).map((t) => ({
        value: t.id,
        label: `${voice} · ${tr(t.label)}`,
      })),
    ),
    ...TONE_NAMES.map((name) => ({ value: name, label: `${tr("Synthesized")} · ${name}` })),
  ];
}

function patchEvent(
  config: SoundConfig,
  id: SoundEventId,
  patch: Partial<SoundConfig["events"][SoundEventId]>,
) {
  setSoundConfig({
    ...config,
    events: { ...config.events, [id]: { ...config.events[id], ...patch } },
  });
}

function SoundsPane() {
  const config = useSyncExternalStore(subscribeSounds, getSoundConfig);
  const options = toneOptions();
  const groups = [...new Set(SOUND_EVENTS.map((e) => e.group))];
  return (
    <div className="ht-pane">
      <div className="ht-pane__row" data-tip={tr("Master switch. Off by default.")}>
        <span>{tr("Sound alerts")}</span>
        <Toggle
          checked={config.enabled}
          onChange={(on) => setSoundConfig({ ...config, enabled: on })}
          label={tr("Sound alerts")}
        />
      </div>
      <div className="ht-pane__row" data-tip={tr("0 mutes; the tone picker plays at this level.")}>
        <span>{tr("Volume")}</span>
        <span className="ht-pane__ctl">
          {VOLUMES.map((v, level) => (
            <Button
              key={v}
              size="sm"
              variant={config.volume === level ? "primary" : "secondary"}
              aria-pressed={config.volume === level}
              onClick={() => setSoundConfig({ ...config, volume: level })}
            >
              {tr(v)}
            </Button>
          ))}
        </span>
      </div>
      <div
        className="ht-pane__row"
        data-tip={tr(
          "Switches every recorded event below to this voice in one click. Events with no recording (Protection/Screener) are untouched.",
        )}
      >
        <span className="ht-pane__ctl">
          {VOICES.map((voice) => (
            <Button key={voice} size="sm" variant="secondary" onClick={() => setVoicePack(voice)}>
              {`${voice} · ${tr(VOICE_KIND[voice] ?? "")}`}
            </Button>
          ))}
        </span>
      </div>
      <div className="ht-sounds">
        {groups.map((group) => (
          <div key={group} className="ht-sounds__group">
            <div className="ht-sounds__hd">{tr(group)}</div>
            {SOUND_EVENTS.filter((e) => e.group === group).map((e) => {
              const entry = config.events[e.id];
              return (
                <div key={e.id} className="ht-sounds__line">
                  <span className="ht-sounds__label">{tr(e.label)}</span>
                  <Dropdown
                    width={104}
                    label={tr(e.label)}
                    value={entry.tone}
                    options={options}
                    onChange={(tone) => patchEvent(config, e.id, { tone })}
                  />
                  <Button
                    size="sm"
                    variant="ghost"
                    title={tr("Play")}
                    aria-label={tr("Play")}
                    onClick={() => previewTone(entry.tone)}
                  >
                    ▶
                  </Button>
                  <Toggle
                    checked={entry.on}
                    onChange={(on) => patchEvent(config, e.id, { on })}
                    label={tr(e.label)}
                  />
                </div>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}

export const ALERT_SETTINGS: readonly SettingDef[] = [
  {
    id: "alerts.telegram",
    section: "alerts",
    group: "Telegram",
    label: "Telegram notifications",
    labelRu: "Уведомления Telegram",
    help: "Push trade / alert messages through the linked-account bot (server-side). The token never touches the client.",
    kind: { type: "custom" },
    area: "alerts",
    get: () => getUiPrefs().telegramTradeNotify,
    set: (v) => setUiPref("telegramTradeNotify", v === true),
    isDefault: (v) => v === false,
    reset: () => setUiPref("telegramTradeNotify", false),
    render: () => <TelegramPane />,
  },
  {
    id: "alerts.lineStyle",
    section: "alerts",
    group: "Alert line",
    label: "Alert line style",
    labelRu: "Стиль линии алерта",
    help: "The colour, width and dash of the price-alert line on the chart; an alert's own colour still wins.",
    kind: { type: "custom" },
    area: "alerts",
    get: () => getAlertStyle(),
    set: (v) => setAlertStyle(v as Partial<typeof DEFAULT_ALERT_STYLE>),
    isDefault: (v) => sameValue(v, DEFAULT_ALERT_STYLE),
    reset: resetAlertStyle,
    render: () => <AlertLinePane />,
  },
  {
    id: "alerts.sounds",
    section: "alerts",
    group: "Sounds",
    label: "Sound alerts",
    labelRu: "Звуковые сигналы",
    help: "Per-event synth tone + master switch + volume. Connection, order events, protection, screener. User-supplied audio files are a later addition.",
    kind: { type: "custom" },
    area: "alerts",
    keywords: ["sound", "audio", "volume", "voice"],
    get: () => getSoundConfig(),
    set: (v) => setSoundConfig(v as SoundConfig),
    isDefault: (v) => sameValue(v, DEFAULT_SOUND_CONFIG),
    reset: () => setSoundConfig(DEFAULT_SOUND_CONFIG),
    render: () => <SoundsPane />,
  },
];
