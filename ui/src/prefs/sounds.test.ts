// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SoundConfig } from "./sounds";

// What reached the speakers: tones from the audio context, clips from their elements.
interface Heard {
  tones: { wave: string; freq: number; gain: number }[];
  clips: { src: string; volume: number; el: HTMLMediaElement }[];
}

let heard: Heard;
let refuse = false;

class FakeAudioContext {
  state = "running";
  currentTime = 0;
  destination = {};
  createOscillator() {
    const tone = { wave: "", freq: 0, gain: 0 };
    const osc = {
      set type(w: string) {
        tone.wave = w;
      },
      frequency: { setValueAtTime: (f: number) => (tone.freq = f) },
      connect: (g: { tone?: typeof tone }) => (g.tone = tone),
      start: () => heard.tones.push(tone),
      stop: () => {},
    };
    return osc;
  }
  createGain() {
    const g: { tone?: { gain: number }; gain: object; connect: () => void } = {
      gain: {
        setValueAtTime: (v: number) => {
          queueMicrotask(() => g.tone && (g.tone.gain = v));
        },
        exponentialRampToValueAtTime: () => {},
      },
      connect: () => {},
    };
    return g;
  }
  resume() {
    return Promise.resolve();
  }
}

// A fresh page: the catalogue, the configuration, the guard and the queue are module state.
async function page(stored?: Partial<SoundConfig> | string, legacy?: string) {
  localStorage.clear();
  if (stored !== undefined) {
    localStorage.setItem(
      "ht.sounds.v2",
      typeof stored === "string" ? stored : JSON.stringify(stored),
    );
  }
  if (legacy !== undefined) localStorage.setItem("halvern.soundsEnabled", legacy);
  vi.resetModules();
  const sounds = await import("./sounds");
  const playback = await import("../services/soundPlayback");
  return { ...sounds, ...playback };
}

/** Every event switched on, the master switch on, at `volume`. */
function allOn(m: Awaited<ReturnType<typeof page>>, volume = 2) {
  const c = structuredClone(m.getSoundConfig());
  c.enabled = true;
  c.volume = volume;
  for (const e of Object.values(c.events)) e.on = true;
  m.setSoundConfig(c);
}

const base = (src: string) =>
  decodeURIComponent(src)
    .replace(/^.*\/sounds\//, "")
    .split("?")[0];

beforeEach(() => {
  heard = { tones: [], clips: [] };
  refuse = false;
  vi.useFakeTimers({ now: 1_000_000, toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    if (refuse) return Promise.reject(new Error("play() can only be initiated by a user gesture"));
    heard.clips.push({ src: this.src, volume: this.volume, el: this });
    return Promise.resolve();
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

const ended = (el: HTMLMediaElement) => el.dispatchEvent(new Event("ended"));

describe("which events are heard", () => {
  it("with the defaults nothing plays; switched on, only the five default cues", async () => {
    const m = await page();
    for (const e of m.SOUND_EVENTS) m.playEvent(e.id);
    await Promise.resolve();
    expect(heard).toEqual({ tones: [], clips: [] });

    m.setSoundConfig({ ...m.getSoundConfig(), enabled: true });
    const sounded: string[] = [];
    for (const e of m.SOUND_EVENTS) {
      const before = heard.tones.length + heard.clips.length;
      m.playEvent(e.id);
      await Promise.resolve();
      if (heard.tones.length + heard.clips.length > before) sounded.push(e.id);
      // Each clip ends before the next event, so the queue never holds one back.
      for (const c of heard.clips) ended(c.el);
    }
    expect(sounded.sort()).toEqual([
      "orderFilled",
      "orderRejected",
      "riskGate",
      "slPlaced",
      "tpPlaced",
    ]);
  });

  it.each([
    [1000, 1],
    [1199, 1],
    [1200, 2],
    [1300, 2],
  ])("two fill calls %s ms apart sound %s time(s)", async (gap, times) => {
    const m = await page();
    allOn(m);
    m.playEvent("orderFilled");
    vi.advanceTimersByTime(gap);
    m.playEvent("orderFilled");
    await Promise.resolve();
    // The second clip waits behind the first.
    if (heard.clips[0]) ended(heard.clips[0].el);
    await Promise.resolve();
    expect(heard.clips.map((c) => base(c.src))).toEqual(
      Array.from({ length: times }, () => "orvin/order-filled.mp3"),
    );
  });

  it("different events do not block each other, and a switched-off call still restarts its guard", async () => {
    const m = await page();
    allOn(m);
    m.playEvent("riskGate");
    m.playEvent("slBreakeven");
    expect(heard.tones.map((t) => t.freq)).toEqual([140, 880]);

    const c = structuredClone(m.getSoundConfig());
    c.events.riskGate.on = false;
    vi.advanceTimersByTime(1300);
    m.setSoundConfig(c);
    m.playEvent("riskGate"); // switched off, but noted
    c.events.riskGate.on = true;
    m.setSoundConfig(c);
    vi.advanceTimersByTime(600);
    m.playEvent("riskGate");
    expect(heard.tones).toHaveLength(2);
  });

  it("order edits stay quiet while an automatic edit settles", async () => {
    const m = await page();
    const { silentEdit } = await import("./silentEdit");
    allOn(m);
    await silentEdit(Promise.resolve());
    m.playEvent("slBreakeven"); // not an edit cue
    m.playEvent("tpPlaced");
    m.playEvent("orderModified");
    vi.advanceTimersByTime(3000);
    m.playEvent("orderPlaced");
    await Promise.resolve();
    expect(heard.tones).toHaveLength(1);
    expect(heard.clips.map((c) => base(c.src))).toEqual(["orvin/order-placed.mp3"]);
  });

  it.each<[string, Record<string, unknown>, boolean, string | null]>([
    ["place_order", { orderType: "LIMIT" }, true, "orvin/order-placed.mp3"],
    ["place_order", { orderType: "MARKET" }, true, null],
    ["place_order", { orderType: "MARKET" }, false, "orvin/order-rejected.mp3"],
    ["cancel_all", {}, false, "orvin/order-cancel-rejected.mp3"],
    ["cancel_all", {}, true, null],
    ["modify_tp", {}, true, "orvin/order-modified.mp3"],
    ["modify_limit", {}, false, "orvin/order-modify-rejected.mp3"],
    ["close_partial", {}, false, "orvin/order-rejected.mp3"],
    ["flatten", {}, true, null],
    ["set_leverage", {}, false, null],
  ])("%s %j ok=%s sounds %s", async (command, args, ok, clip) => {
    const m = await page();
    allOn(m);
    m.playOrderSound(command, args, ok);
    await Promise.resolve();
    expect(heard.clips.map((c) => base(c.src))).toEqual(clip === null ? [] : [clip]);
  });
});

describe("levels", () => {
  it("volume 3 plays a tone at 1.5 times its peak and a clip at full volume", async () => {
    const m = await page();
    allOn(m, 3);
    m.playEvent("riskGate");
    m.playEvent("orderFilled");
    await Promise.resolve();
    expect(heard.tones).toEqual([{ wave: "square", freq: 140, gain: 0.12 * 1.5 }]);
    expect(heard.clips[0]?.volume).toBe(1);
  });

  it("volume 0 silences events while the picker's preview still plays at 0.5", async () => {
    const m = await page();
    allOn(m, 0);
    m.playEvent("riskGate");
    m.previewTone("Sound_02");
    m.previewTone("track:Tamsa:connected");
    await Promise.resolve();
    expect(heard.tones).toEqual([{ wave: "triangle", freq: 660, gain: 0.08 * 0.5 }]);
    expect(heard.clips.map((c) => [base(c.src), c.volume])).toEqual([["tamsa/connected.mp3", 0.5]]);
  });

  it("an unknown tone plays Sound_01 and an unknown clip nothing", async () => {
    const m = await page();
    m.previewTone("Sound_99");
    m.previewTone("track:Orvin:nothing");
    m.previewTone("track:Nobody:orderFilled");
    await Promise.resolve();
    expect(heard.tones.map((t) => t.freq)).toEqual([880]);
    expect(heard.clips).toEqual([]);
  });

  it("a suspended context is resumed before its tone", async () => {
    const resumed = vi.fn(function (this: FakeAudioContext) {
      this.state = "running";
      return Promise.resolve();
    });
    vi.stubGlobal(
      "AudioContext",
      class extends FakeAudioContext {
        state = "suspended";
        resume = resumed;
      },
    );
    const m = await page();
    m.previewTone("Sound_03");
    expect(heard.tones).toEqual([]);
    await Promise.resolve();
    await Promise.resolve();
    expect(resumed).toHaveBeenCalledOnce();
    expect(heard.tones.map((t) => t.freq)).toEqual([1046]);
  });
});

describe("the clip queue", () => {
  it("of six clips asked at once, the first plays and then the last four in order", async () => {
    const m = await page();
    const keys = [
      "alertSet",
      "connected",
      "disconnected",
      "orderFilled",
      "orderPlaced",
      "testPassed",
    ];
    for (const k of keys) m.previewTone(`track:Orvin:${k}`);
    // Tones never wait behind a clip.
    m.previewTone("Sound_06");
    expect(heard.tones).toHaveLength(1);
    for (let i = 0; i < 6; i++) {
      await Promise.resolve();
      const last = heard.clips[heard.clips.length - 1];
      if (last) ended(last.el);
    }
    expect(heard.clips.map((c) => base(c.src))).toEqual([
      "orvin/alert-set.mp3",
      "orvin/disconnected.mp3",
      "orvin/order-filled.mp3",
      "orvin/order-placed.mp3",
      "orvin/test-passed.mp3",
    ]);
    // One element per clip file, replayed from the start.
    m.previewTone("track:Orvin:alertSet");
    expect(heard.clips[5]?.el).toBe(heard.clips[0]?.el);
  });

  it("a clip the web view refuses is logged and the queue moves on", async () => {
    const m = await page();
    refuse = true;
    m.previewTone("track:Orvin:orderFilled");
    m.previewTone("track:Orvin:orderRejected");
    refuse = false;
    await Promise.resolve();
    await Promise.resolve();
    expect(heard.clips.map((c) => base(c.src))).toEqual(["orvin/order-rejected.mp3"]);
    const log = localStorage.getItem("ht.debug.log") ?? "";
    expect(log).toContain("[sound] track did not play");
    expect(log).toContain("order-filled.mp3");
    expect(log).toContain("user gesture");
  });
});

describe("the stored configuration", () => {
  it.each<
    [
      string,
      Partial<SoundConfig> | string | undefined,
      string | undefined,
      (c: SoundConfig) => unknown,
      unknown,
    ]
  >([
    ["nothing stored", undefined, undefined, (c) => c.enabled, false],
    ["only the first form's switch", undefined, "1", (c) => c.enabled, true],
    [
      "the first form's switch is ignored beside a stored value",
      { enabled: false },
      "1",
      (c) => c.enabled,
      false,
    ],
    ["volume 7", { volume: 7 }, undefined, (c) => c.volume, 3],
    ["volume -2", { volume: -2 }, undefined, (c) => c.volume, 0],
    ["volume as text", { volume: "2" } as never, undefined, (c) => c.volume, 2],
    ["not JSON", "{", undefined, (c) => c.volume, 2],
    ["not an object", "[1,2]", "1", (c) => c.enabled, false],
    [
      "an event missing",
      { enabled: true, events: { orderFilled: { tone: "Sound_03", on: false } } } as never,
      undefined,
      (c) => [c.events.tpPlaced, c.events.orderFilled],
      [
        { tone: "track:Orvin:takeProfitSet", on: true },
        { tone: "Sound_03", on: false },
      ],
    ],
    [
      "an old stop tone with the fill cue in Tamsa's voice",
      {
        events: {
          orderFilled: { tone: "track:Tamsa:orderFilled", on: true },
          slPlaced: { tone: "Sound_04", on: false },
          tpPlaced: { tone: "Sound_02", on: true },
        },
      } as never,
      undefined,
      (c) => [c.events.slPlaced, c.events.tpPlaced],
      [
        { tone: "track:Tamsa:stopLossSet", on: false },
        { tone: "track:Tamsa:takeProfitSet", on: true },
      ],
    ],
  ])("%s", async (_, stored, legacy, pick, want) => {
    const m = await page(stored, legacy);
    expect(pick(m.getSoundConfig())).toEqual(want);
  });

  it("a change in another window is loaded and heard by the listeners", async () => {
    const m = await page();
    const seen = vi.fn();
    m.subscribeSounds(seen);
    localStorage.setItem("ht.sounds.v2", JSON.stringify({ enabled: true, volume: 1 }));
    window.dispatchEvent(new StorageEvent("storage", { key: "ht.sounds.v2" }));
    expect(seen).toHaveBeenCalledOnce();
    expect(m.getSoundConfig()).toMatchObject({ enabled: true, volume: 1 });
    localStorage.clear();
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(m.getSoundConfig().enabled).toBe(false);
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it("a save stores the whole configuration", async () => {
    const m = await page();
    m.setSoundConfig({ ...m.getSoundConfig(), enabled: true });
    const stored = JSON.parse(localStorage.getItem("ht.sounds.v2") ?? "null") as SoundConfig;
    expect(stored.enabled).toBe(true);
    expect(Object.keys(stored.events)).toEqual(m.SOUND_EVENTS.map((e) => e.id));
  });

  it("the voice pack moves the 18 cue events and leaves the five tones", async () => {
    const m = await page();
    m.setVoicePack("Tamsa");
    const events = m.getSoundConfig().events;
    const moved = m.SOUND_EVENTS.filter((e) => events[e.id].tone.startsWith("track:Tamsa:"));
    expect(moved).toHaveLength(18);
    for (const e of moved) {
      expect(events[e.id].tone).toBe(`track:Tamsa:${m.trackKeyForEvent(e.id)}`);
    }
    expect(
      ["slBreakeven", "riskGate", "screenerAlert", "impulseDetected", "bigLimitFound"].map(
        (id) => events[id as keyof typeof events].tone,
      ),
    ).toEqual(["Sound_01", "Sound_05", "Sound_06", "Sound_03", "Sound_02"]);
    expect(m.getSoundConfig().events.orderFilled.on).toBe(true);
    expect(m.trackKeyForEvent("cancelRejected")).toBe("orderCancelRejected");
    expect(m.trackKeyForEvent("riskGate")).toBeNull();
  });
});

describe("the clips", () => {
  it("36 clips, Orvin's then Tamsa's, each an MPEG-1 Layer III file of 48 kHz mono 64 kbit/s behind an ID3v2.4 tag", async () => {
    const m = await page();
    expect(m.TRACK_OPTIONS).toHaveLength(36);
    expect(m.TRACK_OPTIONS.slice(0, 18).every((t) => t.voice === "Orvin")).toBe(true);
    for (const t of m.TRACK_OPTIONS) {
      const clip = m.clipOf(t.id);
      expect(clip?.url, t.id).toMatch(/\.mp3/);
      const bytes = readFileSync(
        fileURLToPath(import.meta.resolve("../assets/sounds/" + base(clip!.url))),
      );
      expect([...bytes.subarray(0, 4)], t.id).toEqual([0x49, 0x44, 0x33, 4]);
      const tagSize = 10 + ((bytes[6]! << 21) | (bytes[7]! << 14) | (bytes[8]! << 7) | bytes[9]!);
      const h = bytes.subarray(tagSize, tagSize + 4);
      expect(h[0], t.id).toBe(0xff);
      expect(h[1]! & 0xfe, t.id).toBe(0xfa); // MPEG-1, Layer III
      expect(h[2]! >> 4, t.id).toBe(5); // 64 kbit/s
      expect((h[2]! >> 2) & 3, t.id).toBe(1); // 48 kHz
      expect(h[3]! >> 6, t.id).toBe(3); // mono
      const seconds = ((bytes.length - tagSize) * 8) / 64000;
      expect(seconds, t.id).toBeGreaterThanOrEqual(0.6);
      expect(seconds, t.id).toBeLessThan(2.5);
    }
  });
});
