// The System section's first row: the exchange-key form.

import type { SettingDef } from "../../prefs/settingsRegistry";
import { KeyForm } from "./KeyForm";

export const CONNECTION_SETTINGS: readonly SettingDef[] = [
  {
    id: "system.connections",
    section: "system",
    group: "Connections",
    label: "Exchange API keys",
    labelRu: "Ключи API",
    help: "Stored in the OS keychain, never in localStorage.",
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <KeyForm />,
  },
];
