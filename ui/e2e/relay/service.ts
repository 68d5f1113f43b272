// Starts our implementation of the maker's service (halvern-service) on a free loopback port,
// reading the venues through a testbed's endpoint table, and resolves with its origin.

import { spawn, type ChildProcess } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { CORE_EXE } from "./testbed";

const SERVICE_EXE =
  process.env.HT_SERVICE_EXE ?? join(dirname(dirname(CORE_EXE)), "service/halvern-service");

/** `pageOrigins` are the origins whose pages may call it and open its sockets. */
export function startService(
  dataDir: string,
  endpoints: string,
  pageOrigins: readonly string[] = [],
): Promise<[ChildProcess, string]> {
  const pages = pageOrigins.flatMap((o) => ["--page-origin", o]);
  const child = spawn(SERVICE_EXE, ["--data", dataDir, ...pages], {
    env: { ...process.env, HT_ENDPOINTS: endpoints },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the service exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", (line) =>
      resolve([child, (JSON.parse(line) as { origin: string }).origin]),
    );
  });
}

/** A new account on the service at `origin`, created through its sign-in page; resolves with the
 *  account's token. */
export async function signUp(origin: string, login: string): Promise<string> {
  const res = await fetch(`${origin}/login`, {
    method: "POST",
    redirect: "manual",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body:
      "callback=" +
      encodeURIComponent("http://127.0.0.1:5999/callback") +
      `&state=s&action=create&login=${login}&password=secret1`,
  });
  const token = /token=([^&]+)/.exec(res.headers.get("location") ?? "")?.[1];
  if (!token) throw new Error(`no account: ${res.status}`);
  return decodeURIComponent(token);
}
