// The control of every colour setting: a swatch that opens the palette and the favourites, the
// colour as text (stored as typed), and a screen eyedropper where the web view has one.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Input, tr } from "@halvern/ui";
import {
  getFavourites,
  isHexColour,
  PALETTE,
  subscribeFavourites,
  toggleFavourite,
} from "./colourFavourites";

interface EyeDropperResult {
  sRGBHex: string;
}
type EyeDropperCtor = new () => { open: () => Promise<EyeDropperResult> };

function eyeDropper(): EyeDropperCtor | null {
  return (window as unknown as { EyeDropper?: EyeDropperCtor }).EyeDropper ?? null;
}

export interface ColorControlProps {
  value: string;
  onChange: (value: string) => void;
  label: string;
}

export function ColorControl({ value, onChange, label }: ColorControlProps) {
  const [open, setOpen] = useState<{ left: number; top: number } | null>(null);
  const favourites = useSyncExternalStore(subscribeFavourites, getFavourites);
  const box = useRef<HTMLDivElement>(null);
  const shown = isHexColour(value) ? value : "#000000";
  const Dropper = eyeDropper();

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(null);
    };
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [open]);

  const toggle = (e: React.MouseEvent<HTMLButtonElement>) => {
    if (open) return setOpen(null);
    const r = e.currentTarget.getBoundingClientRect();
    setOpen({
      left: Math.max(8, Math.min(r.left, window.innerWidth - 248)),
      top: Math.min(r.bottom + 4, window.innerHeight - 250),
    });
  };
  const favourite = favourites.some((f) => f.toLowerCase() === shown.toLowerCase());
  const swatch = (c: string) => (
    <button
      key={c}
      type="button"
      className="ht-colour__sw"
      aria-label={c}
      aria-pressed={c.toLowerCase() === shown.toLowerCase()}
      style={{ background: c }}
      onClick={() => onChange(c)}
    />
  );

  return (
    <div className="ht-colour" ref={box}>
      <button
        type="button"
        className="ht-colour__swatch"
        aria-label={label}
        style={{ background: shown }}
        onClick={toggle}
      />
      <Input
        aria-label={`${label} (hex)`}
        style={{ width: 84 }}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      {Dropper && (
        <button
          type="button"
          className="ht-colour__drop"
          title={tr("Pick from screen")}
          onClick={() => {
            new Dropper()
              .open()
              .then((r) => onChange(r.sRGBHex.toLowerCase()))
              .catch(() => {});
          }}
        >
          ◉
        </button>
      )}
      {open && (
        <div className="ht-colour__pop" style={{ left: open.left, top: open.top }}>
          <div className="ht-colour__head">{tr("Palette")}</div>
          <div className="ht-colour__grid">{PALETTE.map(swatch)}</div>
          <div className="ht-colour__head">
            {tr("Favourites")}
            <button
              type="button"
              className="ht-colour__star"
              title={tr(favourite ? "Remove from favourites" : "Save this colour")}
              onClick={() => toggleFavourite(shown)}
            >
              {favourite ? "★" : "☆"}
            </button>
          </div>
          {favourites.length > 0 ? (
            <div className="ht-colour__grid">{favourites.map(swatch)}</div>
          ) : (
            <div className="ht-colour__none">{tr("Nothing saved yet")}</div>
          )}
          <label className="ht-colour__any">
            {tr("Any colour…")}
            <input type="color" value={shown} onChange={(e) => onChange(e.target.value)} />
          </label>
        </div>
      )}
    </div>
  );
}
