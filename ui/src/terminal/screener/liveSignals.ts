// The screener's signal stores as the watchlist reads them: hidden coins and colour groups, armed
// chart alerts, impulses from the scanner stream and detected bots.

import type { WatchSources } from "../WatchlistModel";
import { allAlerts } from "./alerts";
import { botFor, subscribeBots } from "./bots";
import { impulseFor, subscribeImpulses } from "./impulses";
import {
  GROUPS,
  groupColor,
  groupOf,
  hideSymbol,
  isBlacklisted,
  isGroupId,
  menuGroupChoice,
  setGroup,
  subscribeSymbolTags,
} from "./symbolTags";

export const LIVE_SIGNALS: WatchSources = {
  isHidden: isBlacklisted,
  armedAlerts: allAlerts,
  impulseFor,
  botFor,
  groupOf,
  groupOrder: GROUPS.map((g) => g.id),
  groupColor: (group) => groupColor(isGroupId(group) ? group : null),
  groupLabel: (group) => GROUPS.find((g) => g.id === group)?.label ?? group,
  hideSymbol,
  chooseGroup: (symbol, group) => {
    if (isGroupId(group)) setGroup(symbol, menuGroupChoice(symbol, group));
  },
  subscribe(listener) {
    // The impulse subscription also keeps the scanner stream open while the table lives.
    const offs = [
      subscribeImpulses(listener),
      subscribeBots(listener),
      subscribeSymbolTags(listener),
    ];
    return () => {
      for (const off of offs) off();
    };
  },
};
