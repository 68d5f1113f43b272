// The one road from the ladder's side feeds and the settings stores to the maker's service. The
// interface's service client (origin, bearer token, JSON, an error for a non-success status, the
// expired-session event) is connected here once at start; until it is, every request rejects and
// its caller takes the fallback that a failed request takes anyway.

/** Sends one request to a service path (starting "/", query included) and resolves to the
 *  answer's parsed JSON (undefined for an empty answer); rejects on a transport failure or a
 *  non-success status. */
export type ServiceRequest = (path: string, init?: RequestInit) => Promise<unknown>;

export const SERVICE_NOT_CONNECTED = "the service client is not connected";

const notConnected: ServiceRequest = () => Promise.reject(new Error(SERVICE_NOT_CONNECTED));

let current: ServiceRequest = notConnected;

/** Connects the service client; null disconnects it again (tests). */
export function connectServiceRequest(request: ServiceRequest | null): void {
  current = request ?? notConnected;
}

export function serviceRequest(path: string, init?: RequestInit): Promise<unknown> {
  return current(path, init);
}
