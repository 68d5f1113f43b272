import { useState } from "react";
import { Button, tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";

/** The signed-out screen: the sign-in itself runs in the browser, and its outcome arrives as the
 *  authChanged event. */
export function AuthScreen({ error }: { error: string | null }) {
  const [waiting, setWaiting] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const signIn = () => {
    setWaiting(true);
    setFailed(null);
    invoke("login").then(
      () => setWaiting(false),
      (message: unknown) => {
        setWaiting(false);
        setFailed(String(message));
      },
    );
  };
  const shown = failed ?? error;
  return (
    <main className="app-fill app-gate">
      <span className="app-gate__mark" aria-hidden="true" />
      <div className="app-gate__brand">Halvern Terminal</div>
      <Button variant="primary" size="lg" loading={waiting} onClick={signIn}>
        {waiting ? tr("Waiting for sign-in…") : tr("Sign in")}
      </Button>
      {shown !== null && (
        <div className="app-gate__error" role="alert">
          {tr(shown)}
        </div>
      )}
    </main>
  );
}
