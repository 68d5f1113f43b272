// What the service's guards last did to the account's positions (stop moves, closes, cancels,
// the venue's refusals), as the service keeps them: the Position Manager chip's panel lists them.

import { serviceRequest } from "../shared/serviceRequest";

export interface GuardAction {
  t: number;
  symbol: string;
  kind: string;
  text: string;
}

/** The account's last actions, newest first; rows of another shape are left out. */
export function guardActionsOf(reply: unknown): GuardAction[] {
  const rows = (reply as { actions?: unknown } | null)?.actions;
  if (!Array.isArray(rows)) return [];
  return rows.filter(
    (r): r is GuardAction =>
      typeof r === "object" &&
      r !== null &&
      typeof (r as GuardAction).t === "number" &&
      typeof (r as GuardAction).symbol === "string" &&
      typeof (r as GuardAction).kind === "string" &&
      typeof (r as GuardAction).text === "string",
  );
}

export async function fetchGuardActions(): Promise<GuardAction[]> {
  return guardActionsOf(await serviceRequest("/position-guard/actions"));
}

const two = (n: number) => String(n).padStart(2, "0");

/** The action's local time: "HH:MM:SS" on the day of `now`, else "MM-DD HH:MM". */
export function actionTime(t: number, now: number): string {
  const d = new Date(t);
  const today = new Date(now);
  const sameDay =
    d.getFullYear() === today.getFullYear() &&
    d.getMonth() === today.getMonth() &&
    d.getDate() === today.getDate();
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return sameDay
    ? `${hm}:${two(d.getSeconds())}`
    : `${two(d.getMonth() + 1)}-${two(d.getDate())} ${hm}`;
}
