// The pages' one road to the maker's service: the API origin, the session token held in memory
// only, JSON requests with the token as a bearer credential, one error type for a failed status,
// and one "ht:session-expired" per rejected token.

import { API_ORIGIN } from "../shared/origins";
import { reportApiNetworkFail, reportApiOk } from "./apiHealth";

export { API_ORIGIN };

/** An answer with a status outside 200-299: the service's "error" text, else the status text. */
export class ApiError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

let token: string | null = null;
const sessionListeners = new Set<() => void>();

export function getApiToken(): string | null {
  return token;
}

/** Replaces the token held; null or undefined clears it. A new token is a new session: the
 *  session listeners hear of it. */
export function setApiToken(next: string | null | undefined): void {
  const fresh = next !== null && next !== undefined && next !== token;
  token = next ?? null;
  if (fresh) for (const listener of [...sessionListeners]) listener();
}

/** Calls `listener` each time a new session token is set; returns the unsubscribe. */
export function subscribeApiSession(listener: () => void): () => void {
  sessionListeners.add(listener);
  return () => {
    sessionListeners.delete(listener);
  };
}

async function errorMessage(response: Response): Promise<string> {
  let message = response.statusText;
  try {
    const body: unknown = JSON.parse(await response.text());
    if (typeof body === "object" && body !== null) {
      const error = (body as { error?: unknown }).error;
      if (error !== undefined && error !== null) message = String(error);
    }
  } catch {
    // Not JSON: the status text stays.
  }
  return message;
}

/** One request to `API_ORIGIN + path`; resolves to the parsed JSON answer, or undefined for 204.
 *  Rejects with `ApiError` for an error status and with the platform's own error when no answer
 *  came. */
export async function api(path: string, options: RequestInit = {}): Promise<unknown> {
  const headers = new Headers(options.headers);
  headers.set("Content-Type", "application/json");
  const sent = token;
  if (sent !== null) headers.set("Authorization", `Bearer ${sent}`);

  let response: Response;
  try {
    response = await fetch(API_ORIGIN + path, { ...options, headers });
  } catch (failure) {
    reportApiNetworkFail();
    throw failure;
  }
  reportApiOk();

  if (response.status < 200 || response.status > 299) {
    const message = await errorMessage(response);
    // The token is dropped before the event, so concurrent rejections raise it once; a late
    // rejection of a token already replaced leaves the new session alone.
    if (response.status === 401 && sent !== null && token === sent) {
      token = null;
      window.dispatchEvent(new Event("ht:session-expired"));
    }
    throw new ApiError(response.status, message);
  }
  if (response.status === 204) return undefined;
  return JSON.parse(await response.text()) as unknown;
}
