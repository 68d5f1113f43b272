// Search runs on every keystroke over the whole registry. The goal is at most 2 ms a keystroke;
// the reference beside it is the least any search must do: one lower-cased substring test per
// entry's label. The registry is taken ten times over, about the size it has once every section
// registers its rows.

import { bench, describe } from "vitest";
import "../sections";
import {
  allSettings,
  assembleRegistry,
  searchSettings,
  type SettingDef,
} from "../../prefs/settingsRegistry";

const copies: SettingDef[][] = Array.from({ length: 10 }, (_, i) =>
  allSettings().map((d) => ({ ...d, id: `${d.id}.${i}` })),
);
const registry = assembleRegistry(copies);
const labels = registry.map((d) => d.label.toLowerCase());
// A trader typing "margin mode" one key at a time.
const keystrokes = Array.from("margin mode", (_, i) => "margin mode".slice(0, i + 1));

describe(`search over ${registry.length} entries, one keystroke`, () => {
  let k = 0;
  bench("searchSettings", () => {
    searchSettings(keystrokes[k++ % keystrokes.length] ?? "", registry);
  });
  bench("reference: label substring test", () => {
    const q = keystrokes[k++ % keystrokes.length] ?? "";
    labels.filter((l) => l.includes(q));
  });
});
