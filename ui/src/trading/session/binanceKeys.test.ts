// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { dropBinanceKeys, loadBinanceKeys } from "./binanceKeys";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  dropBinanceKeys();
});

describe("the window's Binance key loader", () => {
  it("shares one load in flight, forgets a false answer and keeps a true one", async () => {
    let stored = false;
    fake = installFakeIpc({ load_api_keys: () => stored });
    const loads = () => fake?.calls.filter((c) => c.command === "load_api_keys").length;
    expect(await Promise.all([loadBinanceKeys("BTCUSDT"), loadBinanceKeys("ETHUSDT")])).toEqual([
      false,
      false,
    ]);
    expect(loads()).toBe(1);
    stored = true;
    expect(await loadBinanceKeys("BTCUSDT")).toBe(true);
    expect(await loadBinanceKeys("BTCUSDT")).toBe(true);
    expect(loads()).toBe(2);
  });

  it("forgets a credential-store failure and passes it on", async () => {
    fake = installFakeIpc({ load_api_keys: () => Promise.reject("keyring is locked") });
    await expect(loadBinanceKeys("BTCUSDT")).rejects.toBe("keyring is locked");
    await expect(loadBinanceKeys("BTCUSDT")).rejects.toBe("keyring is locked");
    expect(fake.calls).toHaveLength(2);
  });
});
