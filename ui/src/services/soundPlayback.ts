// Plays the sound cues: the rules that decide whether an event is heard, the synthesized tones,
// and the queue that speaks the clips one at a time. Nothing here ever fails its caller: a page
// without audio, or a clip the web view refuses, is simply not heard.

import { debugLine } from "../shared/debugLog";
import { silentEditsActive } from "../prefs/silentEdit";
import {
  SOUND_TONES,
  clipOf,
  getSoundConfig,
  type Clip,
  type SoundEventId,
  type SoundTone,
} from "../prefs/sounds";

/** The reply of a command and the exchange's frame for the same action both ask for a sound. */
export const REPEAT_GUARD_MS = 1200;
export const CLIP_QUEUE_MAX = 4;

// Cues of order edits: an automatic stop or take-profit edit would sound them on every panel.
const EDIT_EVENTS: ReadonlySet<SoundEventId> = new Set<SoundEventId>([
  "orderModified",
  "orderCanceled",
  "orderPlaced",
  "modifyRejected",
  "slPlaced",
  "tpPlaced",
]);

const lastLetThrough = new Map<SoundEventId, number>();

export function playEvent(event: SoundEventId): void {
  const config = getSoundConfig();
  if (!config.enabled || config.volume <= 0) return;
  if (EDIT_EVENTS.has(event) && silentEditsActive()) return;
  const now = Date.now();
  const last = lastLetThrough.get(event);
  if (last !== undefined && now - last < REPEAT_GUARD_MS) return;
  // Noted before the switch is read: a call for a switched-off event restarts its guard too.
  lastLetThrough.set(event, now);
  const entry = config.events[event] as (typeof config.events)[SoundEventId] | undefined;
  if (!entry?.on) return;
  playSound(entry.tone, config.volume / 2);
}

export const playFillSound = (): void => playEvent("orderFilled");
export const playRejectSound = (): void => playEvent("orderRejected");
export const playRiskGateSound = (): void => playEvent("riskGate");

type OrderSoundRow = { ok: SoundEventId | null; failed: SoundEventId };

const ORDER_SOUND: ReadonlyMap<string, OrderSoundRow> = new Map(
  Object.entries({
    modify_sl: { ok: "orderModified", failed: "modifyRejected" },
    modify_tp: { ok: "orderModified", failed: "modifyRejected" },
    modify_limit: { ok: "orderModified", failed: "modifyRejected" },
    cancel_order: { ok: null, failed: "cancelRejected" },
    cancel_all: { ok: null, failed: "cancelRejected" },
    place_order: { ok: "orderPlaced", failed: "orderRejected" },
    flatten: { ok: null, failed: "orderRejected" },
    close_partial: { ok: null, failed: "orderRejected" },
  } satisfies Record<string, OrderSoundRow>),
);

/** The sound of an order command's own outcome. The silent successes are sounded by the
 *  exchange's frames, as is the fill of a market entry. */
export function playOrderSound(command: string, args: Record<string, unknown>, ok: boolean): void {
  const row = ORDER_SOUND.get(command);
  if (!row) return;
  if (!ok) {
    playEvent(row.failed);
    return;
  }
  if (row.ok === null) return;
  if (command === "place_order" && args.orderType === "MARKET") return;
  playEvent(row.ok);
}

/** One sound for the settings picker: heard whatever the switches and the guard say, and at a
 *  volume of 0 still at the quiet level. */
export function previewTone(soundId: string): void {
  playSound(soundId, Math.max(1, getSoundConfig().volume) / 2);
}

const SOUND_01 = SOUND_TONES[0] as SoundTone;

function playSound(soundId: string, level: number): void {
  if (soundId.startsWith("track:")) {
    const clip = clipOf(soundId);
    // "loud" plays clips at full volume, like "normal".
    if (clip) enqueueClip(clip, Math.min(1, level));
    return;
  }
  playTone(SOUND_TONES.find((t) => t.name === soundId) ?? SOUND_01, level);
}

// ---- tones ----

let audio: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (audio) return audio;
  if (typeof AudioContext === "undefined") return null;
  try {
    audio = new AudioContext();
  } catch {
    return null;
  }
  return audio;
}

function playTone(tone: SoundTone, level: number): void {
  const ctx = audioContext();
  if (!ctx) return;
  const start = () => {
    try {
      const at = ctx.currentTime;
      const end = at + tone.ms / 1000;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = tone.wave;
      osc.frequency.setValueAtTime(tone.freq, at);
      gain.gain.setValueAtTime(tone.gain * level, at);
      gain.gain.exponentialRampToValueAtTime(0.0001, end);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(end);
    } catch {
      // No audio output: the tone is skipped.
    }
  };
  // A context made outside a user gesture starts suspended and stays silent until resumed.
  if (ctx.state === "suspended") ctx.resume().then(start, () => {});
  else start();
}

// The first gesture in the window makes the context, so that it runs by the time a cue needs it;
// the capture phase sees the gesture before any other handler.
if (typeof window !== "undefined") {
  const ready = () => {
    window.removeEventListener("pointerdown", ready, true);
    window.removeEventListener("keydown", ready, true);
    audioContext();
  };
  window.addEventListener("pointerdown", ready, true);
  window.addEventListener("keydown", ready, true);
}

// ---- clips ----

interface Queued {
  clip: Clip;
  volume: number;
}

const elements = new Map<string, HTMLAudioElement>();
const queue: Queued[] = [];
/** The element playing now; its end or failure starts the next clip. */
let playing: HTMLAudioElement | null = null;

function finish(el: HTMLAudioElement): void {
  if (playing !== el) return;
  playing = null;
  playNext();
}

function failed(el: HTMLAudioElement, url: string, err: unknown): void {
  if (playing !== el) return;
  debugLine("[sound] track did not play", {
    url,
    err: err instanceof Error ? `${err.name}: ${err.message}` : String(err),
  });
  finish(el);
}

// Each clip file is decoded once per page and replayed from its element.
function elementOf(clip: Clip): HTMLAudioElement {
  let el = elements.get(clip.id);
  if (el) return el;
  const made = new Audio(clip.url);
  made.preload = "auto";
  made.addEventListener("ended", () => finish(made));
  // A file that cannot be decoded never ends: without this the queue would stop for good.
  made.addEventListener("error", () => failed(made, clip.url, made.error?.message ?? "error"));
  elements.set(clip.id, made);
  el = made;
  return el;
}

function playNext(): void {
  if (playing) return;
  const next = queue.shift();
  if (!next) return;
  const el = elementOf(next.clip);
  playing = el;
  try {
    el.currentTime = 0;
    el.volume = next.volume;
    // Older engines return nothing; a refusal (no user gesture yet) rejects the promise.
    const started = el.play() as Promise<void> | undefined;
    started?.catch((err: unknown) => failed(el, next.clip.url, err));
  } catch (err) {
    failed(el, next.clip.url, err);
  }
}

function enqueueClip(clip: Clip, volume: number): void {
  queue.push({ clip, volume });
  if (queue.length > CLIP_QUEUE_MAX) queue.splice(0, queue.length - CLIP_QUEUE_MAX);
  playNext();
}
