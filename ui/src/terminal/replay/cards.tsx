// The cards both replay tabs show their figures in: a titled box of label–value rows, a value
// coloured by its tone.

import type { ReactNode } from "react";

export type Tone = "bull" | "bear" | "warn";

/** `label` names the card for assistive technology and is its title unless `title` is given. */
export function Card({
  label,
  title,
  children,
}: {
  label: string;
  title?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="ht-replay__card" aria-label={label}>
      <h3 className="ht-replay__cardtitle">{title ?? label}</h3>
      {children}
    </section>
  );
}

export function Row({ label, value, tone }: { label: string; value: ReactNode; tone?: Tone }) {
  return (
    <div className="ht-replay__row">
      <span className="ht-replay__label">{label}</span>
      <span className="ht-replay__value num" data-tone={tone}>
        {value}
      </span>
    </div>
  );
}
