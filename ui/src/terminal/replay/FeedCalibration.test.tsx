import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, typeInto } from "@halvern/ui/testing";
import { calibrateStep } from "../ladder/calibration";
import { FeedCalibration, formatSpan } from "./FeedCalibration";

afterEach(cleanup);

/** A recording of `books` depth diffs 250 ms apart (ten levels a side around 100, an outsized
 *  bid resting at 99.5) and a trade after each. */
function recording(books: number, withBooks = true): string {
  const lines: string[] = [];
  for (let i = 0; i < books; i++) {
    const E = 1_700_000_000_000 + i * 250;
    const b = Array.from({ length: 10 }, (_, k) => {
      const p = (1000 - k - 1) / 10;
      return [p.toFixed(1), p === 99.5 ? "400" : "5"];
    });
    const a = Array.from({ length: 10 }, (_, k) => [((1000 + k + 1) / 10).toFixed(1), "5"]);
    if (withBooks) {
      lines.push(JSON.stringify({ stream: "x@depth@100ms", data: { e: "depthUpdate", E, b, a } }));
    }
    const trade = { e: "aggTrade", E, T: E + 1, p: "100.1", q: "2", m: i % 2 === 0 };
    lines.push(JSON.stringify({ stream: "x@aggTrade", data: trade }));
  }
  return lines.join("\n");
}

async function choose(container: HTMLElement, text: string, name = "rec.btcusdt.ndjson") {
  const input = container.querySelector<HTMLInputElement>('input[type="file"]')!;
  const file = new File([text], name, { type: "text/plain" });
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  await act(async () => {
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

const card = (container: HTMLElement, title: string) =>
  container.querySelector(`section[aria-label="${title}"]`);
const rows = (el: Element | null) =>
  Object.fromEntries(
    [...(el?.querySelectorAll(".ht-replay__row") ?? [])].map((r) => [
      r.querySelector(".ht-replay__label")?.textContent,
      r.querySelector(".ht-replay__value")?.textContent ?? null,
    ]),
  );

describe("the feed calibration tab", () => {
  it("offers the picker for recordings and says no file is chosen", () => {
    const { container } = render(<FeedCalibration />);
    const input = container.querySelector<HTMLInputElement>('input[type="file"]');
    expect(input?.accept).toBe(".ndjson,.jsonl,.txt");
    expect(container.textContent).toContain("Choose .ndjson");
    expect(container.textContent).toContain("no file chosen");
    expect([...container.querySelectorAll("code")].map((c) => c.textContent)).toEqual([
      "HT_RECORD_FEED=path",
      ".ndjson",
    ]);
  });

  it("shows the recording, the calibration and the probe's classes of a loaded file", async () => {
    const { container } = render(<FeedCalibration />);
    await choose(container, recording(80));
    await vi.waitFor(() => expect(card(container, "RECORDING")).not.toBeNull());
    expect(container.textContent).toContain("rec.btcusdt.ndjson");
    // The first diff is at once a full book; then one book step per 250 ms diff.
    expect(rows(card(container, "RECORDING"))).toEqual({
      frames: "160",
      "book / trade": "80 / 80",
      span: "20s",
    });
    const cal = rows(card(container, "CALIBRATION"));
    expect(cal.multiplier).toBe(String(calibrateStep(100, 0.01)));
    expect(Object.keys(cal)).toEqual([
      "multiplier",
      "wall $",
      "elevated $",
      "whale $",
      "confidence",
    ]);
    expect(rows(card(container, "TAPE"))["density warm"]).toBe("yes");

    // A probe on the outsized bid reruns the replay and counts its classes over the run.
    typeInto(container.querySelector('input[placeholder="—"]'), "99.5");
    const probe = card(container, "PROBE @ 99.5 — CLASS OVER RUN");
    expect(probe).not.toBeNull();
    const counts = Object.values(rows(probe)).map(Number);
    // Too few samples for a class at first, so fewer classed steps than steps.
    expect(Number(rows(probe).wall)).toBeGreaterThan(0);
    expect(counts.reduce((a, b) => a + b, 0)).toBeLessThan(160);

    // A tick of 0 falls back to 0.01; a larger tick groups more coarsely.
    const tick = container.querySelector<HTMLInputElement>(".ht-replay__field")!;
    typeInto(tick, "0.002");
    expect(rows(card(container, "CALIBRATION")).multiplier).toBe(String(calibrateStep(100, 0.002)));
    typeInto(tick, "0");
    expect(rows(card(container, "CALIBRATION")).multiplier).toBe(String(calibrateStep(100, 0.01)));
  });

  it("has no calibration card for a recording without a book step", async () => {
    const { container } = render(<FeedCalibration />);
    await choose(container, recording(5, false));
    await vi.waitFor(() => expect(card(container, "RECORDING")).not.toBeNull());
    expect(rows(card(container, "RECORDING"))["book / trade"]).toBe("0 / 5");
    expect(card(container, "CALIBRATION")).toBeNull();
    expect(card(container, "PROBE @  — CLASS OVER RUN")).toBeNull();
  });

  it("reports a file without frames and drops the earlier result", async () => {
    const { container } = render(<FeedCalibration />);
    await choose(container, recording(20));
    await vi.waitFor(() => expect(card(container, "RECORDING")).not.toBeNull());
    await choose(container, "hello\n{}\n", "notes.txt");
    await vi.waitFor(() =>
      expect(container.querySelector('[role="alert"]')?.textContent).toBe(
        "no depth/trade frames found — is this a HT_RECORD_FEED file?",
      ),
    );
    expect(card(container, "RECORDING")).toBeNull();
    expect(container.textContent).toContain("no file chosen");
  });
});

describe("formatSpan", () => {
  const at = (...ts: number[]) => ts.map((t) => ({ ts: t }));
  it.each([
    [at(), "0s"],
    [at(1000, 91_000), "90s"],
    [at(0, 91_000), "1.5m"],
    [at(0, 3_600_000), "60.0m"],
  ])("%j → %s", (frames, want) => {
    expect(formatSpan(frames)).toBe(want);
  });
});
