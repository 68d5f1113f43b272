// Around a terminal dock in a unit test: the window's coin, a fake core that answers the calls a
// dock's trading session makes, and no network.

import { vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";

export function installDockSession(): InstalledFakeIpc {
  localStorage.setItem("ht.lastSymbol", "BTCUSDT");
  localStorage.setItem("ht.symbolTabs", '["BTCUSDT"]');
  const fake = installFakeIpc({
    subscribe_symbol: () => null,
    unsubscribe_symbol: () => null,
    load_api_keys: () => true,
    watch_position: () => null,
    get_leverage: () => 20,
    set_margin_type: () => null,
    exchange_links: () => [],
  });
  vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("offline"));
  return fake;
}
