// The order-book settings a ladder panel opens over itself: its presets, the volume-filter rules,
// and the one-click arming of ladder orders.

import { IconBolt, IconLayers, IconSettings, NumberField, Toggle, tr } from "@halvern/ui";
import { SettingsHub, type HubCategory } from "../SettingsHub";
import { usePanelSettings } from "../../prefs/panelSettings";
import { LadderPresetBar } from "./LadderPresetBar";
import { VolumeFiltersEditor } from "./VolumeFiltersEditor";

function ArmSettings() {
  const [trade, patch] = usePanelSettings("trade");
  return (
    <div className="ht-ladpreset">
      <label className="ht-ladpreset__row">
        <Toggle
          checked={trade.oneClickArm}
          onChange={(on) => patch({ oneClickArm: on })}
          label={tr("Require ARM for one-click")}
        />
        <span>{tr("Require ARM for one-click")}</span>
      </label>
      <label className="ht-ladpreset__row">
        <span>{tr("ARM timeout, s")}</span>
        <NumberField
          value={trade.oneClickArmTimeoutSec}
          min={0}
          step={1}
          precision={0}
          onChange={(v) => patch({ oneClickArmTimeoutSec: v })}
        />
      </label>
    </div>
  );
}

export function LadderSettings({ symbol, onClose }: { symbol: string; onClose: () => void }) {
  const categories: HubCategory[] = [
    {
      id: "presets",
      label: tr("Presets"),
      icon: <IconLayers />,
      render: () => <LadderPresetBar symbol={symbol} />,
    },
    {
      id: "filters",
      label: tr("Volume filters"),
      icon: <IconSettings />,
      render: () => <VolumeFiltersEditor />,
    },
    {
      id: "arm",
      label: tr("One-click"),
      icon: <IconBolt />,
      render: () => <ArmSettings />,
    },
  ];
  return <SettingsHub title={tr("Order book")} categories={categories} onClose={onClose} />;
}
