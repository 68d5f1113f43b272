// The main window's session, asked for as its script starts: the core's answer (it reads the
// system keyring) is on its way while the page boots and renders instead of after the first
// render, and the settings pull that needs it starts that much sooner.

import { invoke } from "../shared/ipc";

let early: Promise<unknown> | null = null;

/** Asks the core for the session now; the window's first read takes this answer. */
export function askSessionEarly(): void {
  early = invoke<unknown>("get_session");
  // The first read hears a failure when it takes the answer; unheard, it is no page error.
  early.catch(() => {});
}

/** The session as the core reports it: the early answer once (a refused early ask, made before
 *  the lock was settled, is asked again), afterwards the core afresh. */
export function readSession(): Promise<unknown> {
  const answer = early;
  early = null;
  const fresh = () => invoke<unknown>("get_session");
  return answer === null ? fresh() : answer.catch(fresh);
}
