// Over the whole ladder while the exchange has refused the default leverage: trading goes on at
// the exchange's leverage, and the trader sees why until the notice is dismissed.

import { Button, tr } from "@halvern/ui";

export function LeverageRejected({
  message,
  onDismiss,
}: {
  message: string;
  onDismiss: () => void;
}) {
  return (
    <div className="ht-levwarn" role="alertdialog" onClick={onDismiss}>
      <div className="ht-levwarn__card" onClick={(e) => e.stopPropagation()}>
        <div className="ht-levwarn__title">{tr("Default leverage rejected by the exchange")}</div>
        <div className="ht-levwarn__msg">{message}</div>
        <Button size="sm" onClick={onDismiss}>
          {tr("Close")}
        </Button>
      </div>
    </div>
  );
}
