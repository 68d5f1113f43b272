// The hand-over form of the Position Manager: break-even and trail steps in R, and whether the
// default take-profit ladder replaces the position's take profits. A failed hand-over keeps the
// dialog open with the service's own words.

import { useState } from "react";
import { Button, Modal, tr } from "@halvern/ui";
import {
  FALLBACK_DEFAULTS,
  type LadderRung,
  type ManageDefaults,
  type ManageRequest,
} from "./serverManage";

export interface ManagePositionDialogProps {
  symbol: string;
  defaults: ManageDefaults | null;
  onSubmit: (request: ManageRequest) => Promise<void>;
  onClose: () => void;
}

/** The ladder as the dialog writes it: 1.5R·40% / 3R·30% / 5R·30%. */
export function ladderText(ladder: readonly LadderRung[]): string {
  return ladder.map((r) => `${r.r}R·${Math.round(r.w * 100)}%`).join(" / ");
}

/** A field's number; 0 (off) when empty or not a number. */
export function fieldNumber(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
}

export function ManagePositionDialog({
  symbol,
  defaults,
  onSubmit,
  onClose,
}: ManagePositionDialogProps) {
  const d = defaults ?? FALLBACK_DEFAULTS;
  const [be, setBe] = useState(String(d.beAtR));
  const [trail, setTrail] = useState(String(d.trailStepR));
  const [useLadder, setUseLadder] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = () => {
    setBusy(true);
    setError(null);
    onSubmit({
      beAtR: fieldNumber(be),
      trailStepR: fieldNumber(trail),
      ladder: useLadder ? d.ladder : null,
    }).then(
      () => onClose(),
      (e: unknown) => {
        setBusy(false);
        setError(e instanceof Error ? e.message : String(e));
      },
    );
  };

  const field = (label: string, tip: string, value: string, set: (v: string) => void) => (
    <label
      className="ht-field"
      title={tip}
      style={{ display: "flex", gap: 8, alignItems: "center" }}
    >
      <span style={{ flex: 1 }}>{label}</span>
      <input
        type="number"
        min={0}
        max={20}
        step={0.25}
        value={value}
        onChange={(e) => set(e.target.value)}
        style={{ width: 80 }}
      />
    </label>
  );

  return (
    <Modal
      title={tr("Position Manager · {s}", { s: symbol })}
      onClose={onClose}
      width={420}
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            {tr("Cancel")}
          </Button>
          <Button variant="primary" disabled={busy} onClick={submit}>
            {tr("Manage")}
          </Button>
        </>
      }
    >
      <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
        {field(
          tr("Break-even at, R"),
          tr("Move the stop to entry once the price is this many R in profit. 0 — off."),
          be,
          setBe,
        )}
        {field(
          tr("Trail every, R"),
          tr("After break-even, step the stop up one R-step behind the price. 0 — off."),
          trail,
          setTrail,
        )}
        <label
          title={tr(
            "Replace the take profits with a ladder measured in R from the current stop, placed once.",
          )}
          style={{ display: "flex", gap: 8, alignItems: "center" }}
        >
          <input
            type="checkbox"
            checked={useLadder}
            onChange={(e) => setUseLadder(e.target.checked)}
          />
          <span>{tr("Take-profit ladder")}</span>
          <span style={{ color: "var(--mid)" }}>{ladderText(d.ladder)}</span>
        </label>
        <div style={{ color: "var(--mid)", fontSize: 12 }}>
          {tr(
            "The stop only ever tightens. Orders are reduce-only. Runs on the server while your terminal and the site are closed.",
          )}
        </div>
        {error !== null && <div style={{ color: "var(--bear)" }}>{error}</div>}
      </div>
    </Modal>
  );
}
