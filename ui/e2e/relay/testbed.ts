// Starts the stand-in exchanges (halvern-testbed) replaying the recorded frames at their recorded
// pace, and resolves once the testbed has written its endpoints file.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { RECORDED_DIR } from "../shared/recorded";

const BUILD = new URL("../../../build/release/", import.meta.url).pathname;
export const CORE_EXE = process.env.HT_CORE_EXE ?? join(BUILD, "core/halvern-core");
export const TESTBED_EXE = process.env.HT_TESTBED_EXE ?? join(BUILD, "testbed/halvern-testbed");

export function startRecordedTestbed(endpointsFile: string): Promise<ChildProcess> {
  for (const exe of [CORE_EXE, TESTBED_EXE]) {
    if (!existsSync(exe)) throw new Error(`${exe} is not built: run scripts/build first`);
  }
  const child = spawn(
    TESTBED_EXE,
    ["--recorded", RECORDED_DIR, "--pace", "recorded", "--endpoints-file", endpointsFile],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the testbed did not start")), 20_000);
    child.once("exit", (code) => reject(new Error(`the testbed exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", () => {
      clearTimeout(timer);
      resolve(child);
    });
  });
}
