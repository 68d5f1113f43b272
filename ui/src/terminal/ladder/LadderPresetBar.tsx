// The preset picker of the ladder settings: choose a saved ladder look for this coin, save the
// current one under a name (for this coin or for all), update or delete the chosen one.

import { useState } from "react";
import { Input, tr } from "@halvern/ui";
import { confirmDialog } from "../../shared/dialogs";
import { useLadderPresets } from "../../prefs/ladderPresets";
import { getPanelSettings } from "../../prefs/panelSettings";

export function LadderPresetBar({ symbol }: { symbol: string }) {
  const handle = useLadderPresets(symbol);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const [coinOnly, setCoinOnly] = useState(true);
  const selected = handle.presets.find((p) => p.id === handle.lastId) ?? null;
  const coin = symbol.replace("USDT", "");

  const choose = (id: string) => {
    if (id === "") {
      handle.recordLast(null);
      return;
    }
    handle.applyPreset(id);
    handle.recordLast(id);
  };
  const save = () => {
    if (name.trim() === "") return;
    handle.save(name.trim(), coinOnly, getPanelSettings("ladder"));
    setName("");
    setNaming(false);
  };
  const remove = async () => {
    if (!selected) return;
    const ok = await confirmDialog({
      title: `${tr("Delete preset ")}"${selected.name}"?`,
      confirmLabel: tr("Delete"),
      tone: "danger",
    });
    if (!ok) return;
    handle.remove(selected.id);
    handle.recordLast(null);
  };

  return (
    <div className="ht-ladpreset">
      <label className="ht-ladpreset__row">
        <span>{tr("Preset")}</span>
        <select value={selected?.id ?? ""} onChange={(e) => choose(e.target.value)}>
          <option value="">{tr("— default —")}</option>
          {handle.presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
              {p.symbol === null ? " ·all" : " ·coin"}
            </option>
          ))}
        </select>
      </label>
      {naming ? (
        <div className="ht-ladpreset__row">
          <Input
            autoFocus
            placeholder={tr("preset name")}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") save();
            }}
          />
          <button
            type="button"
            title={tr("Save for this coin only vs all coins")}
            onClick={() => setCoinOnly((c) => !c)}
          >
            {coinOnly ? coin : "all"}
          </button>
          <button type="button" onClick={save}>
            {tr("save")}
          </button>
          <button type="button" aria-label={tr("Cancel")} onClick={() => setNaming(false)}>
            ✕
          </button>
        </div>
      ) : (
        <div className="ht-ladpreset__row">
          <button type="button" onClick={() => setNaming(true)}>
            {tr("+ save as")}
          </button>
          <button
            type="button"
            disabled={!selected}
            onClick={() => selected && handle.update(selected.id, getPanelSettings("ladder"))}
          >
            {tr("update")}
          </button>
          <button type="button" disabled={!selected} onClick={() => void remove()}>
            {tr("delete")}
          </button>
        </div>
      )}
    </div>
  );
}
