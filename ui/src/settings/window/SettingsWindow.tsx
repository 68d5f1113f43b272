// The settings window: sections on the left, the current section's rows in cards in the middle.
// It keeps no values; every row wraps its owner's store. A draft taken at opening lets the
// trader discard everything changed since, and closing with changes asks first.

import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import {
  Button,
  IconActivity,
  IconBell,
  IconChart,
  IconKey,
  IconLadder,
  IconSettings,
  IconStar,
  IconSun,
  IconTradeAction,
  IconButton,
  IconTrendLine,
  Segmented,
  SettingsLayout,
  SettingsNavItem,
  getLang,
  tr,
} from "@halvern/ui";
import type { ReactNode } from "react";
import { choiceDialog, confirmDialog } from "../../shared/dialogs";
import "../sections";
import "./settings.css";
import { resetAllSettings } from "../resetAllSettings";
import { subscribeSettingsStores } from "./changeBus";
import { changedSince, restoreSnapshot, takeSnapshot, type Snapshot } from "./draft";
import {
  getFavourites,
  loadGlow,
  loadShow,
  saveGlow,
  saveShow,
  type PreviewShow,
} from "./favourites";
import { leaderPath, sectionPreview } from "./previews";
import { foldBudget, openCards, openOneCard, type CardShape } from "./foldBudget";
import { ProfilesMenu } from "./ProfilesMenu";
import {
  SECTIONS,
  areaOf,
  isChanged,
  resetSection,
  searchSettings,
  sectionDirtyCount,
  sectionGroups,
  sectionLabel,
  sectionSettings,
  type PreviewArea,
  type SectionId,
  type SettingDef,
} from "../../prefs/settingsRegistry";
import { GroupRow, GroupRows, type RowContext } from "./SettingRows";
import { GroupEditRows, SettingsGroupList } from "./LayoutEditor";
import {
  applyLayout,
  emptyLayout,
  loadLayout,
  saveLayout,
  type LGroup,
  type Layout,
} from "./settingsLayout";

export const SEARCH_LIMIT = 14;
const PULSE_MS = 600;
const ZOOMS = ["1", "0.75", "0.5"] as const;
const QUICK: readonly (readonly [keyof PreviewShow, string])[] = [
  ["ladder", "Order book"],
  ["chart", "Chart"],
  ["pos", "Position"],
  ["toast", "Toasts"],
];
/** Raised on the window by the overlay's scrim: close as Escape does, asking when changed. */
export const SETTINGS_CLOSE_EVENT = "ht:settings-close";

const ICONS: Readonly<Record<SectionId, ReactNode>> = {
  appearance: <IconSun size={16} />,
  topbar: <IconActivity size={16} />,
  chart: <IconChart size={16} />,
  orderbook: <IconLadder size={16} />,
  markers: <IconTrendLine size={16} />,
  trading: <IconTradeAction size={16} />,
  hotkeys: <IconKey size={16} />,
  alerts: <IconBell size={16} />,
  system: <IconSettings size={16} />,
};

export interface SettingsWindowProps {
  onLogout: () => void;
  initialSection?: SectionId;
  /** Given: the window is an overlay and closes through it. */
  onClose?: () => void;
  /** A new value while open (another request to open the window) goes to `initialSection`
   *  again, keeping the draft. */
  requestId?: number;
}

/** Every entry the window shows, all sections. */
function visibleEntries(): SettingDef[] {
  return SECTIONS.flatMap((s) => sectionSettings(s.id));
}

/** The registry's groups of a section as layout groups. */
export function registryGroups(section: SectionId): LGroup[] {
  const defs = sectionSettings(section);
  return sectionGroups(section).map((g) => ({
    id: g,
    title: g,
    rows: defs.filter((d) => d.group === g).map((d) => d.id),
  }));
}

function shapeOf(key: string, defs: readonly SettingDef[]): CardShape {
  const toggles = defs.filter((d) => d.kind.type === "toggle").length;
  const customs = defs.filter((d) => d.kind.type === "custom").length;
  return {
    key,
    toggles,
    customs,
    others: defs.length - toggles - customs,
    foldable: defs.length > 1 || customs > 0,
  };
}

/** Whether a modal dialog is up; Escape then belongs to it. */
const dialogOpen = (): boolean => document.querySelector(".ht-modal") !== null;

export function SettingsWindow({
  onLogout,
  initialSection,
  onClose,
  requestId,
}: SettingsWindowProps) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [section, setSection] = useState<SectionId>(initialSection ?? "appearance");
  const [query, setQuery] = useState("");
  const [favOnly, setFavOnly] = useState(false);
  const [editing, setEditing] = useState(false);
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  const [snapshot, setSnapshot] = useState<Snapshot>(() => takeSnapshot(visibleEntries()));
  const [layoutCopy] = useState<Layout>(loadLayout);
  const [layout, setLayout] = useState<Layout>(loadLayout);
  const [cardStates, setCardStates] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [lastOpened, setLastOpened] = useState<string | null>(null);
  const [innerHeight, setInnerHeight] = useState(() => window.innerHeight);
  const body = useRef<HTMLDivElement>(null);
  // The preview column: its panels, zoom and glow, the row under the pointer and the area a
  // change just pulsed.
  const [show, setShow] = useState<PreviewShow>(loadShow);
  const [zoom, setZoom] = useState("1");
  const [glow, setGlow] = useState(loadGlow);
  const [spot, setSpot] = useState<{ area: PreviewArea; row: HTMLElement | null } | null>(null);
  const [pulse, setPulse] = useState<PreviewArea | null>(null);
  const [leader, setLeader] = useState<string | null>(null);
  const pulseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const previewBody = useRef<HTMLDivElement>(null);

  // Every store change renders again; an entry with a preview area whose value moved pulses that
  // area, whichever control (a row or a pane) changed it.
  useEffect(() => {
    const areaValues = () =>
      new Map(
        visibleEntries()
          .filter((d) => areaOf(d) !== null)
          .map((d) => [d.id, JSON.stringify(d.get()) ?? ""]),
      );
    let before = areaValues();
    return subscribeSettingsStores(() => {
      rerender();
      const now = areaValues();
      const moved = visibleEntries().find(
        (d) => now.has(d.id) && before.get(d.id) !== now.get(d.id),
      );
      before = now;
      const area = moved ? areaOf(moved) : null;
      if (area === null) return;
      setPulse(area);
      if (pulseTimer.current !== null) clearTimeout(pulseTimer.current);
      pulseTimer.current = setTimeout(() => setPulse(null), PULSE_MS);
    });
  }, []);
  useEffect(
    () => () => {
      if (pulseTimer.current !== null) clearTimeout(pulseTimer.current);
    },
    [],
  );
  useEffect(() => {
    const onResize = () => setInnerHeight(window.innerHeight);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const entries = visibleEntries();
  const changedIds = changedSince(snapshot, entries);
  const layoutChanged = JSON.stringify(layout) !== JSON.stringify(layoutCopy);
  const changedCount = changedIds.length + (layoutChanged ? 1 : 0);
  // The header counts what the changed dots mark: the settings that differ from their defaults.
  const changedFromDefault = entries.filter(isChanged).length;

  const close = useCallback(() => onClose?.(), [onClose]);
  const discard = useCallback(() => {
    restoreSnapshot(snapshot, visibleEntries());
    saveLayout(layoutCopy);
    setLayout(layoutCopy);
  }, [snapshot, layoutCopy]);

  const requestClose = useCallback(() => {
    if (changedCount === 0) {
      close();
      return;
    }
    void choiceDialog<"apply" | "discard" | "cancel">({
      title: tr("Apply changes?"),
      message: tr("You changed settings in this window."),
      options: [
        { value: "apply", label: tr("Apply") },
        { value: "discard", label: tr("Discard"), tone: "danger" },
        { value: "cancel", label: tr("Cancel") },
      ],
    }).then((choice) => {
      if (choice === "apply") {
        setSnapshot(takeSnapshot(visibleEntries()));
        close();
      } else if (choice === "discard") {
        discard();
        close();
      }
    });
  }, [changedCount, close, discard]);

  useEffect(() => {
    if (!onClose) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || dialogOpen()) return;
      e.preventDefault();
      // Escape first leaves a group opened for editing.
      if (editing && openGroup !== null) setOpenGroup(null);
      else requestClose();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener(SETTINGS_CLOSE_EVENT, requestClose);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(SETTINGS_CLOSE_EVENT, requestClose);
    };
  }, [onClose, requestClose, editing, openGroup]);

  const russian = getLang() === "ru";
  const searching = query.trim() !== "";
  const ctx: RowContext = {
    snapshot,
    onSpot: (area, row) => setSpot(area === null ? null : { area, row }),
    onChanged: rerender,
  };

  const chooseSection = (id: SectionId) => {
    setSection(id);
    setFavOnly(false);
    setOpenGroup(null);
    setQuery("");
  };
  const [seenRequest, setSeenRequest] = useState(requestId);
  if (requestId !== seenRequest) {
    setSeenRequest(requestId);
    chooseSection(initialSection ?? section);
  }

  /** Saves a section's edited groups at once; Discard puts the copy taken at opening back. */
  const editGroups = (next: LGroup[]) => {
    const saved: Layout = { ...layout, sections: { ...layout.sections, [section]: next } };
    setLayout(saved);
    saveLayout(saved);
  };

  // ---- middle column ----
  const favourites = new Set(getFavourites());
  const defsById = new Map(sectionSettings(section).map((d) => [d.id, d]));
  const arranged = applyLayout(layout.sections[section], registryGroups(section));
  let groups = arranged;
  // While editing, the favourites filter hides no group and no row.
  if (favOnly && !editing) {
    groups = groups
      .map((g) => ({ ...g, rows: g.rows.filter((r) => favourites.has(r)) }))
      .filter((g) => g.rows.length > 0);
  }
  const groupDefs = (g: LGroup): SettingDef[] =>
    g.rows.map((r) => defsById.get(r)).filter((d): d is SettingDef => d !== undefined);
  const withRows = groups.filter((g) => groupDefs(g).length > 0);
  const shapes = withRows.map((g) => shapeOf(`${section}/${g.id}`, groupDefs(g)));
  const budget = foldBudget(innerHeight);
  const open = openCards(shapes, cardStates, budget);
  const foldableKeys = shapes
    .filter((c) => c.foldable)
    .map((c) => c.key)
    .join("|");

  // When the column still scrolls after a paint, fold the last open card other than the one the
  // trader opened last, one per frame, until it fits.
  const openKey = shapes.map((c) => (open.has(c.key) ? c.key : "")).join("|");
  useLayoutEffect(() => {
    if (searching) return;
    const frame = requestAnimationFrame(() => {
      const el = body.current?.parentElement;
      if (!el || el.scrollHeight - el.clientHeight <= 2) return;
      const keys = openKey.split("|").filter((k) => k !== "" && k !== lastOpened);
      const foldable = new Set(foldableKeys.split("|"));
      const victim = keys.reverse().find((k) => foldable.has(k));
      if (victim !== undefined) setCardStates((m) => new Map(m).set(victim, false));
    });
    return () => cancelAnimationFrame(frame);
  }, [searching, openKey, lastOpened, foldableKeys]);

  const aboutButtons = (
    <div className="ht-settings-about">
      <Button size="sm" variant="secondary" onClick={onLogout}>
        {tr("Log out")}
      </Button>
      <Button
        size="sm"
        variant="danger"
        onClick={() => {
          void confirmDialog({
            title: tr("Reset all settings?"),
            message: tr(
              "Every setting goes back to its Halvern default. API keys, the virtual account, the window layout and the trade journal are not touched.",
            ),
            confirmLabel: tr("Reset all"),
            tone: "danger",
          }).then((yes) => {
            if (!yes) return;
            resetAllSettings();
            setSnapshot(takeSnapshot(visibleEntries()));
          });
        }}
      >
        {tr("Reset all settings")}
      </Button>
    </div>
  );

  const editedGroup = editing ? arranged.find((g) => g.id === openGroup) : undefined;
  let middle: ReactNode;
  if (searching) {
    const found = searchSettings(query);
    middle = (
      <>
        {found.length === 0 && <div className="ht-settings-empty">{tr("Nothing matches.")}</div>}
        {found.slice(0, SEARCH_LIMIT).map((d) => (
          <GroupRow key={d.id} def={d} ctx={ctx} />
        ))}
        {found.length > SEARCH_LIMIT && (
          <div className="ht-settings-more">
            {tr("{n} more — narrow the search", { n: String(found.length - SEARCH_LIMIT) })}
          </div>
        )}
      </>
    );
  } else if (editing) {
    middle = editedGroup ? (
      <>
        <GroupEditRows
          group={editedGroup}
          groups={arranged}
          defsOf={groupDefs}
          onChange={editGroups}
          ctx={ctx}
        />
        {section === "system" && editedGroup.id === "About" && aboutButtons}
      </>
    ) : (
      <SettingsGroupList
        groups={arranged}
        defsOf={groupDefs}
        onChange={editGroups}
        onOpen={setOpenGroup}
      />
    );
  } else if (withRows.length <= 1) {
    const only = withRows[0];
    middle = only ? (
      <>
        <GroupRows defs={groupDefs(only)} ctx={ctx} />
        {section === "system" && only.id === "About" && aboutButtons}
      </>
    ) : (
      <div className="ht-settings-empty">
        {favOnly ? tr("No pinned settings here.") : tr("Nothing to configure.")}
      </div>
    );
  } else {
    middle = withRows.map((g) => {
      const defs = groupDefs(g);
      const shape = shapeOf(`${section}/${g.id}`, defs);
      const isOpen = !shape.foldable || open.has(shape.key);
      const dirty = defs.some(isChanged);
      return (
        <section
          key={g.id}
          className="ht-setcard"
          data-group={g.id}
          data-open={isOpen ? "true" : "false"}
        >
          {shape.foldable ? (
            <button
              type="button"
              className="ht-setcard__hd"
              aria-expanded={isOpen}
              onClick={() => {
                if (isOpen) {
                  setCardStates((m) => new Map(m).set(shape.key, false));
                } else {
                  setCardStates(
                    (m) => new Map([...m, ...openOneCard(shapes, open, shape.key, budget)]),
                  );
                  setLastOpened(shape.key);
                }
              }}
            >
              <span>{isOpen ? "▾" : "▸"}</span>
              <span>{tr(g.title)}</span>
              {!isOpen && <span className="ht-setcard__count">{defs.length}</span>}
              {dirty && (
                <span className="ht-settings__dot" aria-label={tr("changed from default")} />
              )}
            </button>
          ) : (
            <div className="ht-setcard__hd ht-setcard__hd--plain">{tr(g.title)}</div>
          )}
          {isOpen && <GroupRows defs={defs} ctx={ctx} />}
          {isOpen && section === "system" && g.id === "About" && !favOnly && aboutButtons}
        </section>
      );
    });
  }

  // ---- preview column ----
  const preview = sectionPreview(section);
  const candidate = pulse ?? spot?.area ?? null;
  const lit = preview && candidate !== null && preview.areas.includes(candidate) ? candidate : null;
  const spotRow = spot?.row ?? null;

  // The lit region carries data-lit (and data-pulse while pulsing); with the glow on, the leader
  // line is measured once the frame is laid out.
  useLayoutEffect(() => {
    const el = previewBody.current;
    if (el) {
      for (const region of el.querySelectorAll<HTMLElement>("[data-area]")) {
        const on = region.dataset.area === lit;
        region.toggleAttribute("data-lit", on);
        region.toggleAttribute("data-pulse", on && pulse === lit);
      }
    }
    const frame = requestAnimationFrame(() => {
      const region =
        glow && lit !== null ? el?.querySelector<HTMLElement>(`[data-area="${lit}"]`) : null;
      if (!region || !spotRow) {
        setLeader(null);
        return;
      }
      setLeader(leaderPath(spotRow.getBoundingClientRect(), region.getBoundingClientRect()));
    });
    return () => cancelAnimationFrame(frame);
  }, [lit, pulse, glow, spotRow, zoom]);

  const previewNode = preview ? (
    <div className="ht-preview">
      <div className="ht-preview__hd">{tr("Live preview")}</div>
      <div
        ref={previewBody}
        className="ht-preview__body"
        data-lit={lit ?? undefined}
        style={{
          transform: `scale(${zoom})`,
          transformOrigin: "top left",
          width: `${100 / Number(zoom)}%`,
        }}
      >
        {preview.render(show)}
      </div>
    </div>
  ) : undefined;

  const previewControls = preview && (
    <>
      {QUICK.map(([key, label]) => (
        <Button
          key={key}
          size="sm"
          variant={show[key] ? "primary" : "ghost"}
          aria-pressed={show[key]}
          onClick={() => {
            const next = { ...show, [key]: !show[key] };
            setShow(next);
            saveShow(next);
          }}
        >
          {tr(label)}
        </Button>
      ))}
      <Segmented
        label={tr("Preview zoom")}
        value={zoom}
        options={ZOOMS.map((z) => ({ value: z, label: `${Number(z) * 100}%` }))}
        onChange={setZoom}
      />
      <Button
        size="sm"
        variant={glow ? "primary" : "ghost"}
        aria-pressed={glow}
        data-tip={tr("Highlight in the preview the thing a setting changes")}
        onClick={() => {
          setGlow(!glow);
          saveGlow(!glow);
        }}
      >
        {tr("Glow state")}
      </Button>
    </>
  );

  const dirtyHere = sectionDirtyCount(section);
  const heading = searching ? (
    <span>{tr("Search: “{q}”", { q: query.trim() })}</span>
  ) : editedGroup ? (
    <span>
      <IconButton label={tr("Back")} onClick={() => setOpenGroup(null)}>
        ‹
      </IconButton>
      {sectionLabel(section, russian)} / {tr(editedGroup.title)}
    </span>
  ) : (
    <span>{sectionLabel(section, russian)}</span>
  );

  const nav = (
    <>
      {SECTIONS.map((s) => (
        <SettingsNavItem
          key={s.id}
          icon={ICONS[s.id]}
          label={russian ? s.labelRu : tr(s.label)}
          active={s.id === section && !searching}
          changed={sectionDirtyCount(s.id) > 0}
          onClick={() => chooseSection(s.id)}
        />
      ))}
      <SettingsNavItem
        icon={<IconStar size={16} />}
        label={`★ ${tr("Favourites")}`}
        active={favOnly}
        onClick={() => setFavOnly(!favOnly)}
      />
    </>
  );

  return (
    <SettingsLayout
      title={tr("Settings")}
      subtitle="Halvern Terminal"
      query={query}
      onQuery={setQuery}
      changed={changedFromDefault}
      doneLabel={changedCount > 0 ? tr("Apply") : undefined}
      onDone={() => {
        setSnapshot(takeSnapshot(visibleEntries()));
        close();
      }}
      preview={previewNode}
      ratio
      flyout={
        leader !== null && (
          <svg className="ht-leader" aria-hidden="true">
            <path d={leader} stroke="#8b5cf6" strokeWidth={6} opacity={0.25} fill="none" />
            <path d={leader} stroke="#8b5cf6" strokeWidth={1.6} fill="none" />
          </svg>
        )
      }
      headerExtra={
        <>
          {previewControls}
          <Button
            size="sm"
            variant={editing ? "primary" : "secondary"}
            onClick={() => {
              setEditing(!editing);
              setOpenGroup(null);
            }}
          >
            {editing ? tr("Done editing") : tr("Customize layout")}
          </Button>
          {editing && (
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                const empty = emptyLayout();
                setLayout(empty);
                saveLayout(empty);
                setOpenGroup(null);
              }}
            >
              {tr("Reset layout")}
            </Button>
          )}
          <ProfilesMenu />
          {changedCount > 0 && onClose && (
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                discard();
                close();
              }}
            >
              {tr("Discard")}
            </Button>
          )}
        </>
      }
      nav={nav}
    >
      <div ref={body} className="ht-settings-mid" data-section={section}>
        <div className="ht-settings-mid__hd">
          {heading}
          {!searching && dirtyHere > 0 && (
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                void confirmDialog({
                  title: tr("Reset this section?"),
                  message: tr("Every setting of «{s}» goes back to its Halvern default.", {
                    s: sectionLabel(section, russian),
                  }),
                  confirmLabel: tr("Reset section"),
                  tone: "danger",
                }).then((yes) => {
                  if (yes) resetSection(section);
                  rerender();
                });
              }}
            >
              {tr("Reset section")}
            </Button>
          )}
        </div>
        {middle}
      </div>
    </SettingsLayout>
  );
}
