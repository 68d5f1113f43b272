// The lock beside a trading default: while locked, the position calculators show the value
// read-only; while unlocked they may change it, and a change is saved to the trading settings.

import { IconButton, IconLock, IconLockOpen, tr } from "@halvern/ui";
import {
  getPanelSettings,
  setPanelSettings,
  usePanelSettings,
  type LockField,
  type TradingLocks,
} from "../../prefs/panelSettings";

/** Every lock of the trade settings, missing ones false. */
export function useTradingLocks(): TradingLocks {
  const [trade] = usePanelSettings("trade");
  return {
    sl: trade.locks.sl === true,
    tps: trade.locks.tps === true,
    rr: trade.locks.rr === true,
  };
}

export function LockButton({ field }: { field: LockField }) {
  const locks = useTradingLocks();
  const locked = locks[field];
  return (
    <IconButton
      className="ht-lockbtn"
      active={locked}
      aria-pressed={locked}
      label={
        locked
          ? tr("Locked to Settings → Trading — the calculators show it read-only. Click to unlock.")
          : tr(
              "Unlocked — the calculators can change it, and a change is saved to Settings → Trading. Click to lock.",
            )
      }
      onClick={() => {
        const current = getPanelSettings("trade").locks;
        setPanelSettings("trade", { locks: { ...current, [field]: !locked } });
      }}
    >
      {locked ? <IconLock size={14} /> : <IconLockOpen size={14} />}
    </IconButton>
  );
}
