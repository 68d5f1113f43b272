// Where each chart control lives: per section of the rail list, a chip per control that shows it
// on the left rail or hides it, and while shown, the choice of the left rail or the top strip.
// Every choice writes the whole placement map, so a control never falls back to a default
// behind the trader's back.

import { useState, useSyncExternalStore } from "react";
import { Button, Segmented, tr } from "@halvern/ui";
import { CHART_TOOL_SECTIONS, type ChartToolPlace } from "../../prefs/chartTools";
import { getChartSettings, setChartSettings } from "../../prefs/chartSettings";
import { hubToggleStyle } from "../../terminal/SettingsHub";
import { subscribePanelSettings } from "../../prefs/panelSettings";

const chip = (active: boolean) => ({
  ...hubToggleStyle(active),
  padding: "1px 6px",
  borderRadius: "var(--r-ctrl)",
  cursor: "pointer",
});

export function ToolPlacementPane() {
  const toolbar = useSyncExternalStore(subscribePanelSettings, () => getChartSettings().toolbar);
  const [tab, setTab] = useState<string>(CHART_TOOL_SECTIONS[0]!.id);
  const section = CHART_TOOL_SECTIONS.find((s) => s.id === tab) ?? CHART_TOOL_SECTIONS[0]!;
  const place = (changes: Record<string, ChartToolPlace>) =>
    setChartSettings(null, { toolbar: { ...toolbar, ...changes } });
  const placeAll = (p: ChartToolPlace) =>
    place(Object.fromEntries(section.tools.map((t) => [t.id, p])));

  return (
    <div className="ht-toolplace">
      <div className="ht-toolplace__hd">
        <Segmented
          value={section.id}
          options={CHART_TOOL_SECTIONS.map((s) => ({ value: s.id, label: tr(s.label) }))}
          onChange={setTab}
          label={tr("Controls")}
        />
      </div>
      <div className="ht-toolplace__hint">{tr(section.hint)}</div>
      <div className="ht-toolplace__all">
        <Button size="sm" variant="ghost" onClick={() => placeAll("left")}>
          {tr("all left")}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => placeAll("top")}>
          {tr("all top")}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => placeAll("off")}>
          {tr("all off")}
        </Button>
      </div>
      <div className="ht-toolplace__grid">
        {section.tools.map((t) => {
          // A control missing from the map counts as hidden.
          const at = toolbar[t.id] ?? "off";
          const shown = at !== "off";
          return (
            <div key={t.id} className="ht-toolplace__row" data-tool={t.id} data-place={at}>
              <button
                type="button"
                className="ht-toolplace__name"
                style={{
                  ...chip(shown),
                  textDecoration: shown ? "none" : "line-through",
                  opacity: shown ? 1 : 0.55,
                }}
                aria-pressed={shown}
                onClick={() => place({ [t.id]: shown ? "off" : "left" })}
              >
                {tr(t.label)}
              </button>
              {shown &&
                (["left", "top"] as const).map((p) => (
                  <button
                    key={p}
                    type="button"
                    style={chip(at === p)}
                    aria-pressed={at === p}
                    aria-label={`${tr(t.label)}: ${p === "left" ? tr("left") : tr("top")}`}
                    onClick={() => place({ [t.id]: p })}
                  >
                    {p === "left" ? tr("left") : tr("top")}
                  </button>
                ))}
            </div>
          );
        })}
      </div>
    </div>
  );
}
