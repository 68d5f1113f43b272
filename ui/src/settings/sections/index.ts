// The sections this module fills, registered once when the settings window's module loads.

import { registerPreviews } from "../preview/register";
import { registerSettings } from "../../prefs/settingsRegistry";
import { ALERT_SETTINGS } from "./alerts";
import { CONNECTION_SETTINGS } from "./connections";
import { DISPLAY_SETTINGS } from "./display";
import { KEYS_AND_MOUSE_SETTINGS } from "./keysAndMouse";
import { ORDERBOOK_SETTINGS } from "./orderbook";
import { SIGNAL_SERVER_SETTINGS } from "./SignalServerPane";
import { SYSTEM_SETTINGS } from "./system";
import { TRADING_SETTINGS } from "./trading";

registerSettings(DISPLAY_SETTINGS);
registerSettings(ORDERBOOK_SETTINGS);
registerSettings(TRADING_SETTINGS);
registerSettings(KEYS_AND_MOUSE_SETTINGS);
registerSettings(ALERT_SETTINGS);
registerSettings(SIGNAL_SERVER_SETTINGS);
// The key form leads the System section, ahead of its other rows.
registerSettings(CONNECTION_SETTINGS);
registerSettings(SYSTEM_SETTINGS);
registerPreviews();
