// A reusable modal for one panel's settings: a rail of categories on the left and, on the right,
// the chosen category's controls under a live preview painted from the current settings.

import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button, tr } from "@halvern/ui";
import { subscribePanelSettings } from "../prefs/panelSettings";

export type HubPainter = (ctx: CanvasRenderingContext2D, width: number, height: number) => void;

export interface HubCategory {
  id: string;
  label: string;
  /** A 16 px line icon. */
  icon: ReactNode;
  hint?: string;
  render: () => ReactNode;
  preview?: HubPainter;
}

export interface SettingsHubProps {
  title: string;
  categories: readonly HubCategory[];
  initial?: string;
  onClose: () => void;
}

const PREVIEW_HEIGHT = 150;
const UNMEASURED_WIDTH = 340;

/** The toggle-pill look shared by the hub's category panes. */
export function hubToggleStyle(active: boolean): CSSProperties {
  return {
    color: active ? "var(--acc)" : "var(--low)",
    background: active ? "var(--w-acc)" : "transparent",
    border: `1px solid ${active ? "var(--w-acc-border)" : "var(--line2)"}`,
    fontFamily: "var(--font-mono)",
    fontSize: "var(--fs-micro)",
  };
}

function HubPreview({ paint }: { paint: HubPainter }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const painter = useRef(paint);
  useEffect(() => {
    painter.current = paint;
  });
  useEffect(() => {
    const draw = () => {
      const el = canvas.current;
      if (!el) return;
      const width = el.clientWidth > 0 ? el.clientWidth : UNMEASURED_WIDTH;
      const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
      el.width = Math.round(width * dpr);
      el.height = Math.round(PREVIEW_HEIGHT * dpr);
      const ctx = el.getContext("2d");
      if (!ctx) return;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.clearRect(0, 0, width, PREVIEW_HEIGHT);
      try {
        painter.current(ctx, width, PREVIEW_HEIGHT);
      } catch (err) {
        // A broken preview must never take the settings down with it.
        console.warn("[settingsHub] preview failed:", err);
      }
    };
    draw();
    return subscribePanelSettings(draw);
  }, [paint]);
  return <canvas ref={canvas} className="ht-hub__preview" style={{ height: PREVIEW_HEIGHT }} />;
}

export function SettingsHub({ title, categories, initial, onClose }: SettingsHubProps) {
  const [chosen, setChosen] = useState(initial);
  const active = categories.find((c) => c.id === chosen) ?? categories[0];
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return createPortal(
    <div
      className="ht-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close.current();
      }}
    >
      <div className="ht-modal ht-hub" role="dialog" aria-modal="true" aria-label={title}>
        <nav className="ht-hub__rail" aria-label={title}>
          {categories.map((c) => (
            <button
              key={c.id}
              type="button"
              className="ht-hub__cat"
              aria-current={c === active ? "true" : undefined}
              onClick={() => setChosen(c.id)}
            >
              {c.icon}
              <span>{c.label}</span>
            </button>
          ))}
        </nav>
        {active !== undefined && (
          <section className="ht-hub__pane">
            <header className="ht-hub__hd">
              {active.icon}
              <div className="ht-hub__title">
                <div>{active.label}</div>
                {active.hint !== undefined && <div className="ht-hub__hint">{active.hint}</div>}
              </div>
              <Button size="sm" variant="primary" onClick={() => close.current()}>
                {tr("Done")}
              </Button>
            </header>
            {active.preview !== undefined && <HubPreview key={active.id} paint={active.preview} />}
            <div className="ht-hub__body">{active.render()}</div>
          </section>
        )}
      </div>
    </div>,
    document.body,
  );
}
