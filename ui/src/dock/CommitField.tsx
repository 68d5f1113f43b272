// A number field that applies its value only on Enter or on leaving it, so that typing 50000 never
// applies 5, 50, 500 or 5000 along the way.

import { useState, type KeyboardEvent } from "react";

export interface CommitFieldProps {
  value: number;
  onCommit: (value: number) => void;
  step?: number;
  min?: number;
  width?: number;
  "aria-label"?: string;
}

export function CommitField({
  value,
  onCommit,
  step = 1,
  min = 0,
  width = 72,
  "aria-label": ariaLabel,
}: CommitFieldProps) {
  const [draft, setDraft] = useState(String(value));
  const [shown, setShown] = useState(value);
  // A new value from outside resets the draft.
  if (shown !== value) {
    setShown(value);
    setDraft(String(value));
  }

  const commit = () => {
    const n = draft.trim() === "" ? 0 : Number(draft);
    if (Number.isFinite(n)) {
      const next = Math.max(min, n);
      setDraft(String(next));
      onCommit(next);
    } else {
      setDraft(String(value));
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      // Leaving the field commits.
      e.currentTarget.blur();
    } else if (e.key === "Escape") {
      setDraft(String(value));
    }
  };

  return (
    <input
      className="ht-input num"
      type="number"
      step={step}
      min={min}
      aria-label={ariaLabel}
      value={draft}
      style={{ width, fontFamily: "var(--font-mono)" }}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => {
        // A draft still showing the value (untouched, or restored by Escape) commits nothing.
        if (draft !== String(value)) commit();
      }}
    />
  );
}
