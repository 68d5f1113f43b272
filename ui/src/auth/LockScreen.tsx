import { useState, type FormEvent } from "react";
import { Button, IconLock, Input, tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";

/** The locked window: the terminal password once opens the whole process. Signing out is the way
 *  out for a forgotten password, since it removes the password too. */
export function LockScreen({ onUnlocked }: { onUnlocked: () => void }) {
  const [password, setPassword] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);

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
    invoke("logout")
      .catch(() => {})
      .finally(() => window.location.reload());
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
        <Button type="button" variant="ghost" onClick={signOut}>
          {tr("Forgot password? Sign out")}
        </Button>
      </form>
    </main>
  );
}
