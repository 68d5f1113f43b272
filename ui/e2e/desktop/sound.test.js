// The real executable speaks a cue packed into it: the clip is served with its audio type by the
// program's own page handler, decoded by the engine and played to its end in the main window. Without a sound card
// (CI, Xvfb) the engine plays into its silent fallback output; the media pipeline runs all the
// same, so a clip it cannot fetch, decode or play still fails here.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { startTerminal } from "./terminal.js";

const ASSETS = new URL("../../dist/assets/", import.meta.url);

let terminal;
before(async () => {
  terminal = await startTerminal();
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("a spoken cue plays through the engine from the packed pages without an error", async () => {
  const clip = readdirSync(ASSETS).find((f) => /^order-filled-[\w-]+\.mp3$/.test(f));
  assert.ok(clip, "the built pages hold no order-filled clip");
  // The protocol's evaluation counts as a user gesture, which the engine asks before playback.
  const types = new Map();
  terminal.page.on("response", (r) => types.set(r.url(), r.headers()["content-type"]));
  const result = await terminal.page.evaluate(async (url) => {
    const audio = new Audio(url);
    const ended = new Promise((resolve, reject) => {
      audio.addEventListener("ended", () => resolve("ended"));
      audio.addEventListener("error", () =>
        reject(new Error(`media error ${audio.error?.code}: ${audio.error?.message}`)),
      );
      setTimeout(() => reject(new Error("the clip did not end within 15 s")), 15000);
    });
    await audio.play();
    return { outcome: await ended, duration: audio.duration };
  }, `/assets/${clip}`);
  assert.equal(types.get(`htapp://terminal/assets/${clip}`), "audio/mpeg");
  assert.equal(result.outcome, "ended");
  assert.ok(result.duration > 0.6 && result.duration < 2.5, `duration ${result.duration} s`);
});
