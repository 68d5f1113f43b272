// Where an order command goes while the window trades on paper. The paper account is not part of
// this build yet, so every paper command is refused with a plain answer instead of reaching the
// core: a trader in paper mode must never send a live order by accident.

import { tr } from "@halvern/ui";

export function paperInvoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  void command;
  void args;
  return Promise.reject(tr("paper trading is not available in this build yet"));
}
