import { useState, type FormEvent } from "react";
import { Button, IconLock, Input, tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";

/** The locked window: the terminal password once opens the whole process. Signing out is the way
 *  out for a forgotten password, since it removes the password too; the core then also forgets
 *  every stored exchange key, so that nobody at a locked terminal reaches the accounts. The screen
 *  says so and asks again before it signs out, then reloads the page (`reload`) into sign-in. */
export function LockScreen({
  onUnlocked,
  reload = () => window.location.reload(),
}: {
  onUnlocked: () => void;
  reload?: () => void;
}) {
  const [password, setPassword] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [signingOut, setSigningOut] = useState(false);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (password === "" || checking) return;
    setChecking(true);
    invoke<boolean>("lock_verify", { password }).then(
      (right) => {
        setChecking(false);
        if (right === true) {
          onUnlocked();
          return;
        }
        setError(tr("Wrong password"));
        setPassword("");
      },
      (message: unknown) => {
        setChecking(false);
        setError(tr(String(message)));
      },
    );
  };
  const signOut = () => {
    setSigningOut(true);
    invoke("logout").then(
      () => reload(),
      // The password stays when the keys could not be forgotten: the core says why.
      (message: unknown) => {
        setSigningOut(false);
        setConfirming(false);
        setError(tr(String(message)));
      },
    );
  };

  return (
    <main className="app-fill app-gate">
      <form className="app-gate__form" onSubmit={submit}>
        <IconLock size={28} />
        <div className="app-gate__brand">Halvern Terminal</div>
        <div className="app-gate__title">{tr("The terminal is locked")}</div>
        <Input
          type="password"
          autoFocus
          placeholder={tr("Password")}
          aria-label={tr("Password")}
          value={password}
          invalid={error !== null}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error !== null && (
          <div className="app-gate__error" role="alert">
            {error}
          </div>
        )}
        <Button type="submit" variant="primary" loading={checking} disabled={password === ""}>
          {tr("Unlock")}
        </Button>
        {confirming ? (
          <>
            <p className="app-gate__hint" role="note">
              {tr(
                "Signing out removes the terminal password and, because the terminal is locked, also forgets the exchange API keys stored on this computer. You will need to enter them again.",
              )}
            </p>
            <Button type="button" variant="danger" loading={signingOut} onClick={signOut}>
              {tr("Sign out and forget the keys")}
            </Button>
            <Button
              type="button"
              variant="ghost"
              disabled={signingOut}
              onClick={() => setConfirming(false)}
            >
              {tr("Cancel")}
            </Button>
          </>
        ) : (
          <Button type="button" variant="ghost" onClick={() => setConfirming(true)}>
            {tr("Forgot password? Sign out")}
          </Button>
        )}
      </form>
    </main>
  );
}
