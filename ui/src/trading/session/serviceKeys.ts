// The exchange keys the maker's service keeps for the account: listed with their masked hints
// only, since the service never gives a secret back.

import { serviceRequest } from "../../shared/serviceRequest";

export interface ServiceKey {
  id: string;
  exchange: string; // upper case, such as "BINANCE"
  label: string;
  testnet: boolean;
  createdAt?: string;
  keyHint?: string;
}

/** The labels under which a live key is the account's own key for its exchange. */
export const ACCOUNT_LABELS: ReadonlySet<string> = new Set(["account", "terminal", "site"]);

export function isAccountKey(key: ServiceKey): boolean {
  return ACCOUNT_LABELS.has(key.label) && !key.testnet;
}

function json(method: string, body: unknown): RequestInit {
  return { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

export async function listKeys(): Promise<ServiceKey[]> {
  const answer = await serviceRequest("/bot-keys");
  return Array.isArray(answer) ? (answer as ServiceKey[]) : [];
}

export function addKey(
  label: string,
  apiKey: string,
  apiSecret: string,
  exchange = "BINANCE",
  testnet = false,
  passphrase?: string,
): Promise<unknown> {
  return serviceRequest(
    "/bot-keys",
    json("POST", { label, apiKey, apiSecret, exchange, testnet, passphrase }),
  );
}

export function deleteKey(id: string): Promise<unknown> {
  return serviceRequest(`/bot-keys/${encodeURIComponent(id)}`, { method: "DELETE" });
}

/** The service's balance read with one of its keys. */
export async function testKey(id: string): Promise<number> {
  const answer = (await serviceRequest(`/bot-keys/${encodeURIComponent(id)}/test`, {
    method: "POST",
  })) as { balanceUsd?: unknown } | undefined;
  return Number(answer?.balanceUsd ?? 0);
}

export function putAccountKey(
  exchange: string,
  apiKey: string,
  apiSecret: string,
): Promise<unknown> {
  return serviceRequest("/account-key", json("PUT", { exchange, apiKey, apiSecret }));
}

export function deleteAccountKey(exchange: string): Promise<unknown> {
  return serviceRequest(`/account-key/${encodeURIComponent(exchange)}`, { method: "DELETE" });
}
