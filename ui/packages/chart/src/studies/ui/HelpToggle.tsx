import { tr, trText } from "@halvern/ui";
import { useState } from "react";

/** A collapsed "How to read and trade it" that unfolds the translated help text as text. */
export function HelpToggle({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="ht-study-help">
      <button
        type="button"
        className="ht-study-help__btn"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span className="ht-study-help__q">?</span> {tr("How to read and trade it")}
      </button>
      {open && (
        <div className="ht-study-help__text">
          {text.split("\n\n").map((p, i) => (
            <p key={i}>{trText(p)}</p>
          ))}
        </div>
      )}
    </div>
  );
}
