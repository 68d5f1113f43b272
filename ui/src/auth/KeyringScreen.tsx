import { Button, IconKey, tr } from "@halvern/ui";

export interface KeyringScreenProps {
  /** The keyring's own reason, as the core passed it on. */
  reason: string;
  /** A Retry is asking the core. */
  retrying: boolean;
  onRetry: () => void;
  onContinue: () => void;
}

/** The window while the system keyring cannot be read: the terminal keeps its password, session
 *  and exchange keys there, so the core refuses trading, keys and signals until it can. The
 *  trader learns why and what to start, can ask again, or go on with market data and charts. */
export function KeyringScreen({ reason, retrying, onRetry, onContinue }: KeyringScreenProps) {
  return (
    <main className="app-fill app-gate">
      <IconKey size={28} />
      <div className="app-gate__brand">Halvern Terminal</div>
      <div className="app-gate__title">{tr("The system keyring is unavailable")}</div>
      <div className="app-gate__error" role="alert">
        {reason}
      </div>
      <p className="app-gate__hint">
        {tr(
          "The terminal keeps its password, session and exchange keys in the system keyring, so trading, exchange keys and signals stay off until it can read it.",
        )}
      </p>
      <p className="app-gate__hint">
        {tr(
          "Install and start a Secret Service provider (gnome-keyring, or KeePassXC with its Secret Service integration on), unlock its login keyring, then press Retry.",
        )}
      </p>
      <Button variant="primary" loading={retrying} onClick={onRetry}>
        {tr("Retry")}
      </Button>
      <Button variant="ghost" disabled={retrying} onClick={onContinue}>
        {tr("Continue without trading")}
      </Button>
    </main>
  );
}
