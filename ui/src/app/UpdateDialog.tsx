// The offer of a newer build: a fixed-size modal in the middle of the main window, above every
// panel and modal of the shell. `UpdateCheck` is what the main window mounts: the launch check,
// the "ht:check-update" listener and the dialog.

import { useEffect, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { Button, tr } from "@halvern/ui";
import {
  dismissUpdate,
  installUpdate,
  parseReleaseNotes,
  startUpdateChecks,
  useUpdateState,
} from "../services/updateCheck";

const backdrop: CSSProperties = {
  position: "fixed",
  inset: 0,
  background: "rgba(8,10,14,0.72)",
  backdropFilter: "blur(4px)",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
};

// Exactly this size whatever the notes: it never scrolls or grows, longer notes are cut.
const box: CSSProperties = {
  width: 620,
  height: 460,
  display: "flex",
  flexDirection: "column",
  overflow: "hidden",
  background: "var(--s1)",
  border: "1px solid var(--line2)",
  borderRadius: "var(--r-modal)",
  boxShadow: "var(--glow-modal)",
};

function Notes({ text }: { text: string }) {
  const notes = parseReleaseNotes(text);
  return (
    <div className="ht-update__notes">
      {notes.lead.length > 0 && (
        <p style={{ margin: 0, fontSize: "var(--fs-sm)", color: "var(--hi)", lineHeight: 1.5 }}>
          {notes.lead.join(" ")}
        </p>
      )}
      {notes.sections.map((section, i) => (
        <section key={i} style={{ marginTop: 8 }}>
          {section.heading !== null && (
            <h3
              style={{
                margin: "0 0 4px",
                fontSize: "var(--fs-micro)",
                fontWeight: 600,
                color: "var(--low)",
                letterSpacing: "0.08em",
                textTransform: "uppercase",
              }}
            >
              {section.heading}
            </h3>
          )}
          {section.items.map((item, j) => (
            <div
              key={j}
              style={{ fontSize: "var(--fs-sm)", color: "var(--mid)", lineHeight: 1.45 }}
            >
              <span style={{ color: "var(--acc)", marginRight: 6 }}>·</span>
              {item}
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

export function UpdateDialog() {
  const { offer, installing, error } = useUpdateState();
  if (!offer) return null;
  return createPortal(
    <div className="ht-update" style={{ ...backdrop, zIndex: "var(--z-toast)" }}>
      <div role="dialog" aria-modal="true" aria-labelledby="ht-update-title" style={box}>
        <header
          style={{
            height: 34,
            flex: "none",
            display: "flex",
            alignItems: "center",
            padding: "0 16px",
            borderBottom: "1px solid var(--line)",
          }}
        >
          <span id="ht-update-title" style={{ fontSize: "var(--fs-md)", color: "var(--hi)" }}>
            {tr("Update {v} available", { v: offer.version })}
          </span>
        </header>
        <div
          style={{
            flex: "1 1 auto",
            minHeight: 0,
            overflow: "hidden",
            padding: 16,
            display: "flex",
            flexDirection: "column",
            gap: 12,
          }}
        >
          {offer.notes.trim() !== "" && <Notes text={offer.notes} />}
          <div
            className="ht-update__warning"
            style={{
              color: "var(--warn)",
              border: "1px solid var(--warn)",
              background: "var(--w-warn)",
              borderRadius: "var(--r-panel)",
              padding: "8px 10px",
              fontSize: "var(--fs-sm)",
            }}
          >
            {tr(
              "The server is already running the new version. Staying on this one will cause errors and missing data until you update.",
            )}
          </div>
          {error !== null && (
            <div
              className="ht-update__error"
              style={{
                color: "var(--bear)",
                fontSize: "var(--fs-xs)",
                fontFamily: "var(--font-mono)",
              }}
            >
              {error}
            </div>
          )}
        </div>
        <footer
          style={{
            flex: "none",
            display: "flex",
            justifyContent: "flex-end",
            gap: 8,
            padding: "10px 16px",
            borderTop: "1px solid var(--line)",
          }}
        >
          <Button variant="ghost" onClick={dismissUpdate} disabled={installing}>
            {tr("Later")}
          </Button>
          <Button variant="primary" loading={installing} onClick={() => void installUpdate()}>
            {tr("Install & restart")}
          </Button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}

/** Mounted once by the main window's root view. */
export function UpdateCheck() {
  useEffect(() => startUpdateChecks(), []);
  return <UpdateDialog />;
}
