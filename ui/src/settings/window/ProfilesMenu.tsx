// The profiles popover of the settings window's header: named snapshots of every setting, plus
// the settings file's export and import.

import { useEffect, useRef, useState } from "react";
import { Button, tr } from "@halvern/ui";
import { confirmDialog, promptDialog } from "../../shared/dialogs";
import {
  deleteProfile,
  exportSettingsFile,
  loadProfile,
  loadProfiles,
  saveProfile,
} from "../settingsFile";
import { SettingsFileInput, skippedNote } from "../SettingsFileInput";

const RELOAD_AFTER_IMPORT_MS = 600;

export function ProfilesMenu({ reload = () => location.reload() }: { reload?: () => void }) {
  const [open, setOpen] = useState(false);
  const [profiles, setProfiles] = useState(loadProfiles);
  const [message, setMessage] = useState<string | null>(null);
  const [place, setPlace] = useState({ left: 8, top: 0 });
  const button = useRef<HTMLSpanElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (pop.current?.contains(t) || button.current?.contains(t)) return;
      // The menu's own questions (a name, a confirmation) are answered in a dialog over it.
      if (t instanceof Element && t.closest(".ht-modal") !== null) return;
      setOpen(false);
    };
    window.addEventListener("pointerdown", onDown);
    return () => window.removeEventListener("pointerdown", onDown);
  }, [open]);

  const toggle = () => {
    const r = button.current?.getBoundingClientRect();
    if (r) {
      setPlace({
        left: Math.max(8, Math.min(r.left, window.innerWidth - 300)),
        top: r.bottom + 6,
      });
    }
    setProfiles(loadProfiles());
    setOpen(!open);
  };

  const names = Object.keys(profiles);
  return (
    <>
      <span ref={button} className="ht-profiles__anchor">
        <Button size="sm" variant="secondary" onClick={toggle} aria-expanded={open}>
          {tr("Profiles")} ▾
        </Button>
      </span>
      {open && (
        <div
          ref={pop}
          className="ht-profiles"
          role="dialog"
          aria-label={tr("Profiles")}
          style={{ position: "fixed", left: place.left, top: place.top, width: 290 }}
        >
          {names.length === 0 ? (
            <div className="ht-profiles__empty">
              {tr("No profiles yet — save the current settings as one.")}
            </div>
          ) : (
            names.map((name) => (
              <div key={name} className="ht-profiles__line" data-profile={name}>
                <span className="ht-profiles__name" title={name}>
                  {name}
                </span>
                <Button
                  size="sm"
                  variant="secondary"
                  onClick={() => {
                    void confirmDialog({
                      title: tr("Load profile «{n}»?", { n: name }),
                      message: tr("Your current settings are replaced and the terminal reloads."),
                      confirmLabel: tr("Load"),
                    }).then((yes) => {
                      if (!yes) return;
                      const outcome = loadProfile(name);
                      if (!outcome.ok) setMessage(tr(outcome.error));
                      else reload();
                    });
                  }}
                >
                  {tr("Load")}
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={tr("Delete")}
                  onClick={() => {
                    void confirmDialog({
                      title: tr("Delete profile «{n}»?", { n: name }),
                      confirmLabel: tr("Delete"),
                      tone: "danger",
                    }).then((yes) => {
                      if (!yes) return;
                      deleteProfile(name);
                      setProfiles(loadProfiles());
                    });
                  }}
                >
                  ×
                </Button>
              </div>
            ))
          )}
          <div className="ht-profiles__actions">
            <Button
              size="sm"
              variant="primary"
              onClick={() => {
                void promptDialog({
                  title: tr("Save a profile"),
                  message: tr("Snapshots every setting as it is now."),
                  placeholder: tr("e.g. Scalping · BTC"),
                }).then((name) => {
                  const saved = name === null ? null : saveProfile(name);
                  if (saved === null) return;
                  setProfiles(loadProfiles());
                  setMessage(tr("Saved «{n}»", { n: saved }));
                });
              }}
            >
              {tr("Save current…")}
            </Button>
            <Button
              size="sm"
              variant="secondary"
              onClick={() => {
                exportSettingsFile();
                setMessage(tr("Exported"));
              }}
            >
              {tr("Export file")}
            </Button>
            <Button size="sm" variant="secondary" onClick={() => picker.current?.click()}>
              {tr("Import file")}
            </Button>
            <SettingsFileInput
              ref={picker}
              testId="profiles-import-file"
              onImport={(outcome) => {
                if (!outcome.ok) {
                  setMessage(tr(outcome.error));
                  return;
                }
                const { written, refused } = outcome.result;
                setMessage(
                  tr("Imported {n} settings — reloading…", { n: String(written) }) +
                    skippedNote(refused),
                );
                setTimeout(reload, RELOAD_AFTER_IMPORT_MS);
              }}
            />
          </div>
          {message !== null && <div className="ht-profiles__msg">{message}</div>}
        </div>
      )}
    </>
  );
}
