// Over the whole ladder while the exchange has refused the default leverage: trading goes on at
// the exchange's leverage, and the trader sees why until the notice is dismissed. The dock's own
// ladder also names the symbol and the leverage asked for, and offers the setting itself.

import { Button, tr } from "@halvern/ui";
import type { LeverageWarning } from "../../trading/session/sessionState";

export interface LeverageRejectedProps {
  warning: LeverageWarning;
  onDismiss: () => void;
  /** Given on the dock's ladder: dismisses and opens the risk settings. */
  onChangeSetting?: () => void;
}

export function LeverageRejected({ warning, onDismiss, onChangeSetting }: LeverageRejectedProps) {
  const dock = onChangeSetting !== undefined;
  return (
    <div
      className={`ht-levwarn${dock ? " ht-levwarn--dock" : ""}`}
      role="alertdialog"
      onClick={onDismiss}
    >
      <div className="ht-levwarn__card" onClick={(e) => e.stopPropagation()}>
        <div className="ht-levwarn__title">{tr("Default leverage rejected by the exchange")}</div>
        {dock && (
          <div className="ht-levwarn__line">
            {warning.symbol}
            {": "}
            {warning.requested}
            {tr(
              "x requested, the exchange refused — the current leverage for this symbol is unchanged.",
            )}
          </div>
        )}
        <div className="ht-levwarn__msg">{warning.message}</div>
        <div className="ht-levwarn__actions">
          <Button size="sm" onClick={onDismiss}>
            {tr("Close")}
          </Button>
          {dock && (
            <Button
              size="sm"
              variant="primary"
              onClick={() => {
                onDismiss();
                onChangeSetting();
              }}
            >
              {tr("Change the setting")}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
