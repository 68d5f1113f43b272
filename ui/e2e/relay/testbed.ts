// Starts the stand-in exchanges (halvern-testbed), replaying the recorded frames at their recorded
// pace or with synthetic live markets, and resolves once the testbed has written its endpoints
// file, with the origin of its control interface.

import { spawn, type ChildProcess } from "node:child_process";
import { createHmac } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { RECORDED_DIR } from "../shared/recorded";

const BUILD = new URL("../../../build/release/", import.meta.url).pathname;
export const CORE_EXE = process.env.HT_CORE_EXE ?? join(BUILD, "core/halvern-core");
export const TESTBED_EXE = process.env.HT_TESTBED_EXE ?? join(BUILD, "testbed/halvern-testbed");
/** Runs a program with a private keyring of its own, so that no real keyring is ever touched. */
export const KEYRING_SESSION = new URL("../../../scripts/keyring-session", import.meta.url)
  .pathname;

export interface RecordedTestbed {
  child: ChildProcess;
  /** Runs one control operation; rejects with the testbed's error. */
  control(op: Record<string, unknown>): Promise<unknown>;
}

export function startRecordedTestbed(endpointsFile: string): Promise<RecordedTestbed> {
  return startTestbed(["--recorded", RECORDED_DIR, "--pace", "recorded"], endpointsFile);
}

/** A testbed whose Binance stand-ins run synthetic markets for these symbols, and whose public
 *  routes the pages of `pageOrigin` may read. */
export function startSyntheticTestbed(
  endpointsFile: string,
  symbols: string[],
  seed: number,
  speed: number,
  pageOrigin: string,
): Promise<RecordedTestbed> {
  const args = ["--synthetic", symbols.join(","), "--seed", String(seed), "--speed", String(speed)];
  return startTestbed([...args, "--page-origin", pageOrigin], endpointsFile);
}

function startTestbed(args: string[], endpointsFile: string): Promise<RecordedTestbed> {
  for (const exe of [CORE_EXE, TESTBED_EXE]) {
    if (!existsSync(exe)) throw new Error(`${exe} is not built: run scripts/build first`);
  }
  const child = spawn(TESTBED_EXE, [...args, "--endpoints-file", endpointsFile], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the testbed did not start")), 20_000);
    child.once("exit", (code) => reject(new Error(`the testbed exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", (line) => {
      clearTimeout(timer);
      const origin = (JSON.parse(line) as { control: string }).control;
      const control = async (op: Record<string, unknown>): Promise<unknown> => {
        const res = await fetch(`${origin}/control`, { method: "POST", body: JSON.stringify(op) });
        const answer = (await res.json()) as { ok?: unknown; error?: string };
        if (!res.ok) throw new Error(answer.error ?? `control answered ${res.status}`);
        return answer.ok;
      };
      resolve({ child, control });
    });
  });
}

/** Lists each coin on the stand-in's futures at a tick and lot step of 0.001, marked at `mark`,
 *  with a book of one bid at the mark: enough for a chart and a ladder to open on it. */
export async function listMarkedCoins(
  testbed: RecordedTestbed,
  coins: readonly { symbol: string; base: string; mark: string }[],
): Promise<void> {
  for (const c of coins) {
    const coin = { product: "futures", symbol: c.symbol };
    await testbed.control({
      op: "add_symbol",
      ...coin,
      base: c.base,
      quote: "USDT",
      tick: "0.001",
      step: "0.001",
    });
    await testbed.control({ op: "set_mark", ...coin, price: c.mark });
    const now = Date.now();
    const body = { lastUpdateId: 1, E: now, T: now, bids: [[c.mark, "5"]], asks: [] };
    await testbed.control({ op: "set_depth", ...coin, body });
  }
}

export interface StandInAccount {
  signed(path: string, params?: Record<string, string>): Promise<unknown>;
  /** The account's position in `symbol` (0 when flat). */
  positionAmount(symbol: string): Promise<number>;
}

export function standInAccount(rest: string, key: string, secret: string): StandInAccount {
  const signed = async (path: string, params: Record<string, string> = {}): Promise<unknown> => {
    const query = new URLSearchParams({ ...params, timestamp: String(Date.now()) }).toString();
    const signature = createHmac("sha256", secret).update(query).digest("hex");
    const res = await fetch(`${rest}${path}?${query}&signature=${signature}`, {
      headers: { "X-MBX-APIKEY": key },
    });
    return res.json();
  };
  return {
    signed,
    async positionAmount(symbol) {
      const rows = (await signed("/fapi/v2/positionRisk", { symbol })) as {
        symbol: string;
        positionAmt: string;
      }[];
      return Number(rows.find((r) => r.symbol === symbol)?.positionAmt ?? 0);
    },
  };
}
