// The sound cues' catalogue and the trader's choice of them: the events, the synthesized tones,
// the spoken clips of the two voice packs, and the stored configuration every window follows.
// Playing them is soundPlayback.ts.

export type SoundEventId =
  | "connected"
  | "disconnected"
  | "testPassed"
  | "testFailed"
  | "orderPlaced"
  | "orderRejected"
  | "orderModified"
  | "orderCanceled"
  | "orderFilled"
  | "slPlaced"
  | "tpPlaced"
  | "cancelRejected"
  | "modifyRejected"
  | "slBreakeven"
  | "riskGate"
  | "screenerAlert"
  | "impulseDetected"
  | "bigLimitFound"
  | "alertSet"
  | "priceLevelCrossed"
  | "trendlineAlert"
  | "trendlineCrossed"
  | "drawingLevelCrossed";

export interface SoundEvent {
  id: SoundEventId;
  group: string;
  /** English; shown through tr. */
  label: string;
}

interface EventRow extends SoundEvent {
  tone: string;
  on: boolean;
}

// In the order of the settings pane.
const EVENT_ROWS: readonly EventRow[] = [
  {
    id: "connected",
    group: "Connection",
    label: "Connected",
    tone: "track:Orvin:connected",
    on: false,
  },
  {
    id: "disconnected",
    group: "Connection",
    label: "Disconnected",
    tone: "track:Orvin:disconnected",
    on: false,
  },
  {
    id: "testPassed",
    group: "Connection",
    label: "API key test passed",
    tone: "track:Orvin:testPassed",
    on: false,
  },
  {
    id: "testFailed",
    group: "Connection",
    label: "API key test failed",
    tone: "track:Orvin:testFailed",
    on: false,
  },
  {
    id: "orderPlaced",
    group: "Trade events",
    label: "Order placed",
    tone: "track:Orvin:orderPlaced",
    on: false,
  },
  {
    id: "orderRejected",
    group: "Trade events",
    label: "Order rejected",
    tone: "track:Orvin:orderRejected",
    on: true,
  },
  {
    id: "orderModified",
    group: "Trade events",
    label: "Order modified",
    tone: "track:Orvin:orderModified",
    on: false,
  },
  {
    id: "orderCanceled",
    group: "Trade events",
    label: "Order canceled",
    tone: "track:Orvin:orderCanceled",
    on: false,
  },
  {
    id: "orderFilled",
    group: "Trade events",
    label: "Order filled",
    tone: "track:Orvin:orderFilled",
    on: true,
  },
  {
    id: "slPlaced",
    group: "Trade events",
    label: "Stop-loss placed",
    tone: "track:Orvin:stopLossSet",
    on: true,
  },
  {
    id: "tpPlaced",
    group: "Trade events",
    label: "Take profit placed",
    tone: "track:Orvin:takeProfitSet",
    on: true,
  },
  {
    id: "cancelRejected",
    group: "Trade events",
    label: "Cancel rejected",
    tone: "track:Orvin:orderCancelRejected",
    on: false,
  },
  {
    id: "modifyRejected",
    group: "Trade events",
    label: "Modify rejected",
    tone: "track:Orvin:orderModifyRejected",
    on: false,
  },
  {
    id: "slBreakeven",
    group: "Protection",
    label: "Stop to break-even",
    tone: "Sound_01",
    on: false,
  },
  { id: "riskGate", group: "Protection", label: "Risk gate tripped", tone: "Sound_05", on: true },
  {
    id: "screenerAlert",
    group: "Screener",
    label: "Screener match (external signal)",
    tone: "Sound_06",
    on: false,
  },
  {
    id: "impulseDetected",
    group: "Screener",
    label: "Impulse detected",
    tone: "Sound_03",
    on: false,
  },
  {
    id: "bigLimitFound",
    group: "Screener",
    label: "Large limit order found",
    tone: "Sound_02",
    on: false,
  },
  {
    id: "alertSet",
    group: "Chart alerts",
    label: "Alert set (armed)",
    tone: "track:Orvin:alertSet",
    on: false,
  },
  {
    id: "priceLevelCrossed",
    group: "Chart alerts",
    label: "Price level crossed",
    tone: "track:Orvin:priceLevelCrossed",
    on: false,
  },
  {
    id: "trendlineAlert",
    group: "Chart alerts",
    label: "Trendline alert armed",
    tone: "track:Orvin:trendlineAlert",
    on: false,
  },
  {
    id: "trendlineCrossed",
    group: "Chart alerts",
    label: "Trendline crossed",
    tone: "track:Orvin:trendlineCrossed",
    on: false,
  },
  {
    id: "drawingLevelCrossed",
    group: "Chart alerts",
    label: "Drawing level crossed",
    tone: "track:Orvin:drawingLevelCrossed",
    on: false,
  },
];

export const SOUND_EVENTS: readonly SoundEvent[] = EVENT_ROWS.map(({ id, group, label }) => ({
  id,
  group,
  label,
}));

export interface SoundTone {
  name: string;
  freq: number;
  ms: number;
  gain: number;
  wave: OscillatorType;
}

export const SOUND_TONES: readonly SoundTone[] = [
  { name: "Sound_01", freq: 880, ms: 90, gain: 0.08, wave: "sine" },
  { name: "Sound_02", freq: 660, ms: 110, gain: 0.08, wave: "triangle" },
  { name: "Sound_03", freq: 1046, ms: 70, gain: 0.07, wave: "sine" },
  { name: "Sound_04", freq: 220, ms: 160, gain: 0.1, wave: "sine" },
  { name: "Sound_05", freq: 140, ms: 260, gain: 0.12, wave: "square" },
  { name: "Sound_06", freq: 494, ms: 130, gain: 0.09, wave: "triangle" },
];

export const TONE_NAMES: readonly string[] = SOUND_TONES.map((t) => t.name);

export type Voice = "Orvin" | "Tamsa";
export const VOICES: readonly Voice[] = ["Orvin", "Tamsa"];
const VOICE_FOLDER: Readonly<Record<Voice, string>> = { Orvin: "orvin", Tamsa: "tamsa" };

export type CueKey =
  | "alertSet"
  | "connected"
  | "disconnected"
  | "drawingLevelCrossed"
  | "orderCancelRejected"
  | "orderCanceled"
  | "orderFilled"
  | "orderModified"
  | "orderModifyRejected"
  | "orderPlaced"
  | "orderRejected"
  | "priceLevelCrossed"
  | "testFailed"
  | "testPassed"
  | "trendlineAlert"
  | "trendlineCrossed"
  | "stopLossSet"
  | "takeProfitSet";

const CUES: readonly { key: CueKey; file: string; label: string }[] = [
  { key: "alertSet", file: "alert-set.mp3", label: "Alert set" },
  { key: "connected", file: "connected.mp3", label: "Connected" },
  { key: "disconnected", file: "disconnected.mp3", label: "Disconnected" },
  { key: "drawingLevelCrossed", file: "drawing-level-crossed.mp3", label: "Drawing level crossed" },
  { key: "orderCancelRejected", file: "order-cancel-rejected.mp3", label: "Order cancel rejected" },
  { key: "orderCanceled", file: "order-canceled.mp3", label: "Order canceled" },
  { key: "orderFilled", file: "order-filled.mp3", label: "Order filled" },
  { key: "orderModified", file: "order-modified.mp3", label: "Order modified" },
  { key: "orderModifyRejected", file: "order-modify-rejected.mp3", label: "Order modify rejected" },
  { key: "orderPlaced", file: "order-placed.mp3", label: "Order placed" },
  { key: "orderRejected", file: "order-rejected.mp3", label: "Order rejected" },
  { key: "priceLevelCrossed", file: "price-level-crossed.mp3", label: "Price level crossed" },
  { key: "testFailed", file: "test-failed.mp3", label: "Test failed" },
  { key: "testPassed", file: "test-passed.mp3", label: "Test passed" },
  { key: "trendlineAlert", file: "trendline-alert.mp3", label: "Trendline alert" },
  { key: "trendlineCrossed", file: "trendline-crossed.mp3", label: "Trendline crossed" },
  { key: "stopLossSet", file: "stop-loss-set.mp3", label: "Stop loss set" },
  { key: "takeProfitSet", file: "take-profit-set.mp3", label: "Take profit set" },
];

// The clips are emitted as files of the build, never inlined: a data: address is refused by the
// pages' content policy.
const CLIP_URLS = import.meta.glob<string>("../assets/sounds/*/*.mp3", {
  eager: true,
  query: "?no-inline",
  import: "default",
});

export interface TrackOption {
  id: string;
  voice: Voice;
  /** English; shown through tr. */
  label: string;
}

export interface Clip extends TrackOption {
  url: string;
}

const CLIPS: ReadonlyMap<string, Clip> = new Map(
  VOICES.flatMap((voice) =>
    CUES.map((cue): [string, Clip] => {
      const id = `track:${voice}:${cue.key}`;
      const url = CLIP_URLS[`../assets/sounds/${VOICE_FOLDER[voice]}/${cue.file}`] ?? "";
      return [id, { id, voice, label: cue.label, url }];
    }),
  ),
);

export const TRACK_OPTIONS: readonly TrackOption[] = [...CLIPS.values()].map(
  ({ id, voice, label }) => ({ id, voice, label }),
);

/** The clip a sound id names, or undefined for a tone name or an unknown clip. */
export function clipOf(soundId: string): Clip | undefined {
  return CLIPS.get(soundId);
}

/** The cue key of an event whose default is a clip; null for the events that default to a tone. */
export function trackKeyForEvent(event: SoundEventId): CueKey | null {
  const row = EVENT_ROWS.find((r) => r.id === event);
  const clip = row ? clipOf(row.tone) : undefined;
  return clip ? (clip.id.slice(`track:${clip.voice}:`.length) as CueKey) : null;
}

export interface SoundEventConfig {
  tone: string;
  on: boolean;
}

export interface SoundConfig {
  enabled: boolean;
  /** 0 mute, 1 quiet, 2 normal, 3 loud. */
  volume: number;
  events: Record<SoundEventId, SoundEventConfig>;
}

export const SOUNDS_KEY = "ht.sounds.v2";
/** The master switch of the store's first form; read when SOUNDS_KEY is absent, never written. */
export const LEGACY_ENABLED_KEY = "halvern.soundsEnabled";

function defaultEvents(): Record<SoundEventId, SoundEventConfig> {
  return Object.fromEntries(EVENT_ROWS.map((r) => [r.id, { tone: r.tone, on: r.on }])) as Record<
    SoundEventId,
    SoundEventConfig
  >;
}

// Frozen to the entries, so that no caller can change the defaults of every later reset.
export const DEFAULT_SOUND_CONFIG: Readonly<SoundConfig> = Object.freeze({
  enabled: false,
  volume: 2,
  events: Object.freeze(
    Object.fromEntries(
      Object.entries(defaultEvents()).map(([id, entry]) => [id, Object.freeze(entry)]),
    ) as Record<SoundEventId, SoundEventConfig>,
  ),
});

function defaults(): SoundConfig {
  return { enabled: false, volume: 2, events: defaultEvents() };
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Older configurations kept tones where the stop-loss and take-profit cues now have clips: they
 *  move to the clips of the voice the fill cue speaks in. */
function upgrade(config: SoundConfig): SoundConfig {
  const voice = clipOf(config.events.orderFilled.tone)?.voice ?? "Orvin";
  const { slPlaced, tpPlaced } = config.events;
  if (slPlaced.tone === "Sound_04") slPlaced.tone = `track:${voice}:stopLossSet`;
  if (tpPlaced.tone === "Sound_02") tpPlaced.tone = `track:${voice}:takeProfitSet`;
  return config;
}

/** The configuration the two stored keys give; anything unreadable gives the defaults. */
export function parseSoundConfig(stored: string | null, legacyEnabled: string | null): SoundConfig {
  const out = defaults();
  if (stored === null) {
    out.enabled = legacyEnabled === "1";
    return out;
  }
  let raw: unknown;
  try {
    raw = JSON.parse(stored);
  } catch {
    return out;
  }
  if (!isPlainObject(raw)) return out;
  out.enabled = Boolean(raw.enabled);
  if (typeof raw.volume === "number") out.volume = Math.min(3, Math.max(0, raw.volume));
  // Stored entries over the defaults, so that events added since the save get their defaults; a
  // field of the wrong kind keeps its default.
  if (isPlainObject(raw.events)) {
    for (const id of Object.keys(out.events) as SoundEventId[]) {
      const entry = raw.events[id];
      if (!isPlainObject(entry)) continue;
      if (typeof entry.tone === "string") out.events[id].tone = entry.tone;
      if (typeof entry.on === "boolean") out.events[id].on = entry.on;
    }
  }
  return upgrade(out);
}

function cloneConfig(c: SoundConfig): SoundConfig {
  return JSON.parse(JSON.stringify(c)) as SoundConfig;
}

function read(): SoundConfig {
  try {
    return parseSoundConfig(
      localStorage.getItem(SOUNDS_KEY),
      localStorage.getItem(LEGACY_ENABLED_KEY),
    );
  } catch {
    return defaults();
  }
}

let config: SoundConfig = read();
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    // A null key means another window cleared the whole storage.
    if (e.key !== SOUNDS_KEY && e.key !== null) return;
    config = read();
    notify();
  });
}

export function getSoundConfig(): SoundConfig {
  return config;
}

export function setSoundConfig(next: SoundConfig): void {
  config = cloneConfig(next);
  try {
    localStorage.setItem(SOUNDS_KEY, JSON.stringify(config));
  } catch {
    // A private mode or a full quota: the configuration lives on for this window.
  }
  notify();
}

export function subscribeSounds(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Every event with a cue key speaks in `voice`; tones and switches stay as they are. */
export function setVoicePack(voice: Voice): void {
  const next = cloneConfig(config);
  for (const row of EVENT_ROWS) {
    const key = trackKeyForEvent(row.id);
    if (key === null) continue;
    const id = `track:${voice}:${key}`;
    if (clipOf(id)) next.events[row.id].tone = id;
  }
  setSoundConfig(next);
}
