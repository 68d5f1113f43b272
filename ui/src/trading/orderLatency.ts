// The round trip of the window's real order placements: the last 12 samples and the sign and
// REST split of the last one, shown on the ladder. One record per window, so a pop-out ladder
// shares its reading with nothing but its own window.

export interface OrderLatencyBreakdown {
  signMs: number;
  restMs: number;
}

/** The last order's round trip with its split, as one value that changes only with a new
 *  sample (so that a view can hold it as a snapshot). */
export interface OrderLatencyReading {
  ms: number;
  split: OrderLatencyBreakdown | null;
}

const MAX_SAMPLES = 12;

let samples: number[] = [];
let breakdown: OrderLatencyBreakdown | null = null;
let reading: OrderLatencyReading | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function recordOrderLatency(ms: number, split?: OrderLatencyBreakdown | null): void {
  if (!Number.isFinite(ms) || ms < 0) return;
  samples = [...samples, ms].slice(-MAX_SAMPLES);
  breakdown = split ?? null;
  reading = { ms, split: breakdown };
  notify();
}

export function lastOrderLatency(): OrderLatencyReading | null {
  return reading;
}

/** The samples kept, oldest first. */
export function orderLatencySamples(): readonly number[] {
  return samples;
}

export function lastOrderLatencyMs(): number | null {
  return samples.length > 0 ? (samples[samples.length - 1] as number) : null;
}

export function lastOrderBreakdown(): OrderLatencyBreakdown | null {
  return breakdown;
}

export function subscribeOrderLatency(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetOrderLatency(): void {
  samples = [];
  breakdown = null;
  reading = null;
  notify();
}
