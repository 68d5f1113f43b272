import { useState, type KeyboardEvent } from "react";
import { Button, HoldButton, Input, Modal, tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";

export type PasswordMode = "set" | "change" | "remove";

const MIN_LENGTH = 6;

export interface PasswordModalProps {
  mode: PasswordMode;
  onClose: () => void;
  /** The password changed: the opener reads the lock status again. */
  onDone: () => void;
}

/** Sets, changes or removes the terminal password. The core checks the current password and
 *  counts wrong ones toward its lock-out; this dialog checks only the new password's shape. */
export function PasswordModal({ mode, onClose, onDone }: PasswordModalProps) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = (command: string, args: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    invoke(command, args).then(
      () => {
        setBusy(false);
        onDone();
        onClose();
      },
      (message: unknown) => {
        setBusy(false);
        setError(tr(String(message)));
      },
    );
  };

  const save = () => {
    if (busy) return;
    if (next.length < MIN_LENGTH) {
      setError(tr("Password must be at least {n} characters", { n: MIN_LENGTH }));
      return;
    }
    if (next !== repeat) {
      setError(tr("The two passwords do not match"));
      return;
    }
    run("lock_set", { current: mode === "change" ? current : null, next });
  };
  const remove = () => {
    if (busy || current === "") return;
    run("lock_clear", { current });
  };
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || mode === "remove") return;
    e.preventDefault();
    save();
  };

  const field = (
    label: string,
    value: string,
    onChange: (v: string) => void,
    autoFocus: boolean,
  ) => (
    <label className="app-password__field">
      <span>{label}</span>
      <Input
        type="password"
        autoFocus={autoFocus}
        value={value}
        invalid={error !== null}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onEnter}
      />
    </label>
  );

  const footer =
    mode === "remove" ? (
      <HoldButton onConfirm={remove} disabled={current === "" || busy} loading={busy}>
        {tr("Remove password")}
      </HoldButton>
    ) : (
      <Button variant="primary" loading={busy} onClick={save}>
        {tr("Save")}
      </Button>
    );

  const title =
    mode === "set"
      ? tr("Set terminal password")
      : mode === "change"
        ? tr("Change terminal password")
        : tr("Remove terminal password");

  return (
    <Modal title={title} width={400} onClose={onClose} footer={footer}>
      <div className="app-password">
        {mode !== "set" && field(tr("Current password"), current, setCurrent, true)}
        {mode !== "remove" && field(tr("New password"), next, setNext, mode === "set")}
        {mode !== "remove" && field(tr("Repeat new password"), repeat, setRepeat, false)}
        {mode === "set" && (
          <div className="app-gate__detail">
            {tr("Asked when the terminal starts. Forgot it? Signing out removes it.")}
          </div>
        )}
        {error !== null && (
          <div className="app-password__error" role="alert">
            {error}
          </div>
        )}
      </div>
    </Modal>
  );
}
