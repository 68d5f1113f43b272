// The "Feed calibration" tab: a recording picked from disk runs through the ladder's models, and
// the cards show what was in it and the calibration those models would produce.

import { useMemo, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { Input, tr } from "@halvern/ui";
import type { DensityClass } from "../ladder/density";
import { Card, Row } from "./cards";
import { ndjsonToFrames, type ReplayFrame } from "./frames";
import { runReplay, type ReplayResult } from "./runReplay";

const DEFAULT_TICK = 0.01;

/** A tick that is not a number, or not above 0, falls back to 0.01. */
export function parseTick(text: string): number {
  const v = Number(text);
  return Number.isFinite(v) && v > 0 ? v : DEFAULT_TICK;
}

/** A probe price that is not a number or is 0 (an empty field included) means none. */
export function parseProbe(text: string): number | undefined {
  const v = Number(text);
  return Number.isFinite(v) && v !== 0 ? v : undefined;
}

/** Whole seconds up to 90 s, minutes with one decimal above. */
export function formatSpan(frames: readonly ReplayFrame[]): string {
  const first = frames[0];
  const last = frames[frames.length - 1];
  const sec = first && last ? (last.ts - first.ts) / 1000 : 0;
  return sec > 90 ? `${(sec / 60).toFixed(1)}m` : `${Math.round(sec)}s`;
}

const dollars = (v: number) => Math.round(v).toLocaleString();
const yesNo = (v: boolean) => (v ? tr("yes") : tr("no"));

function classCounts(classes: readonly (DensityClass | null)[]): [DensityClass, number][] {
  const counts = new Map<DensityClass, number>();
  for (const c of classes) if (c !== null) counts.set(c, (counts.get(c) ?? 0) + 1);
  return [...counts];
}

function ResultCards({
  frames,
  result,
  inputs,
  probeText,
}: {
  frames: readonly ReplayFrame[];
  result: ReplayResult;
  inputs: ReactNode;
  probeText: string;
}) {
  const books = frames.filter((f) => f.book !== undefined).length;
  const trades = frames.filter((f) => f.trade !== undefined).length;
  const cal = result.calibration;
  const bot = result.hit.botActive;
  const probe = classCounts(result.probeClasses);
  return (
    <div className="ht-replay__cards">
      <Card label={tr("RECORDING")}>
        <Row label={tr("frames")} value={frames.length} />
        <Row label={tr("book / trade")} value={`${books} / ${trades}`} />
        <Row label={tr("span")} value={formatSpan(frames)} />
      </Card>
      <Card label={tr("INPUT")}>{inputs}</Card>
      {cal !== null && (
        <Card label={tr("CALIBRATION")}>
          <Row label={tr("multiplier")} value={cal.multiplier} />
          <Row label={tr("wall $")} value={dollars(cal.wallUsd)} />
          <Row label={tr("elevated $")} value={dollars(cal.elevatedUsd)} />
          <Row label={tr("whale $")} value={dollars(cal.whaleUsd)} />
          <Row
            label={tr("confidence")}
            value={`${Math.round(cal.confidence * 100)}%`}
            tone={cal.confidence > 0.6 ? "bull" : "warn"}
          />
        </Card>
      )}
      <Card label={tr("TAPE")}>
        <Row label={tr("hits")} value={result.hit.recentHits().length} />
        <Row label={tr("bot detected")} value={yesNo(bot)} tone={bot ? "warn" : undefined} />
        <Row label={tr("density warm")} value={yesNo(result.density.warm)} />
      </Card>
      {probe.length > 0 && (
        <Card label={tr("PROBE @ {probe} — CLASS OVER RUN", { probe: probeText })}>
          {probe.map(([klass, n]) => (
            <Row key={klass} label={klass} value={n} />
          ))}
        </Card>
      )}
    </div>
  );
}

export function FeedCalibration() {
  const [frames, setFrames] = useState<ReplayFrame[] | null>(null);
  const [fileName, setFileName] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [tickText, setTickText] = useState(String(DEFAULT_TICK));
  const [probeText, setProbeText] = useState("");
  // Only the newest pick may land: an earlier, larger file can finish reading after it.
  const pick = useRef(0);

  const tick = parseTick(tickText);
  const probePrice = parseProbe(probeText);
  const result = useMemo(
    () => (frames === null ? null : runReplay(frames, { tick, probePrice })),
    [frames, tick, probePrice],
  );

  const onFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    // The same file picked again must read again (a recording grows while the core runs).
    e.target.value = "";
    if (!file) return;
    const mine = ++pick.current;
    setReading(true);
    try {
      const text = await file.text();
      if (mine !== pick.current) return;
      const steps = ndjsonToFrames(text);
      if (steps.length === 0) {
        setError(tr("no depth/trade frames found — is this a HT_RECORD_FEED file?"));
        setFrames(null);
        setFileName(null);
      } else {
        setError(null);
        setFrames(steps);
        setFileName(file.name);
      }
    } catch (err) {
      if (mine !== pick.current) return;
      setError(err instanceof Error ? err.message : String(err));
      setFrames(null);
      setFileName(null);
    } finally {
      if (mine === pick.current) setReading(false);
    }
  };

  const inputs = (
    <>
      <label className="ht-replay__row">
        <span className="ht-replay__label">{tr("tick")}</span>
        <Input
          mono
          className="ht-replay__field"
          value={tickText}
          onChange={(e) => setTickText(e.target.value)}
        />
      </label>
      <label className="ht-replay__row">
        <span className="ht-replay__label">{tr("probe")}</span>
        <Input
          mono
          className="ht-replay__field"
          placeholder="—"
          value={probeText}
          onChange={(e) => setProbeText(e.target.value)}
        />
      </label>
    </>
  );

  return (
    <div className="ht-replay__calib">
      <p className="ht-replay__help">
        {tr("Record a session with")} <code>HT_RECORD_FEED=path</code>{" "}
        {tr("(an ingestor environment variable), then load the")} <code>.ndjson</code>{" "}
        {tr(
          "— the harness runs it through the same density and tick models as the live ladder and shows the calibration it would produce.",
        )}
      </p>
      <div className="ht-replay__picker">
        <label className="ht-btn ht-btn--primary ht-btn--sm" aria-busy={reading || undefined}>
          {reading ? "…" : tr("Choose .ndjson")}
          <input
            type="file"
            accept=".ndjson,.jsonl,.txt"
            className="ht-replay__file"
            onChange={(e) => void onFile(e)}
          />
        </label>
        <span className="ht-replay__filename">{fileName ?? tr("no file chosen")}</span>
      </div>
      {error !== null && (
        <div className="ht-replay__card ht-replay__error" role="alert">
          {error}
        </div>
      )}
      {frames !== null && result !== null && (
        <ResultCards frames={frames} result={result} inputs={inputs} probeText={probeText} />
      )}
    </div>
  );
}
