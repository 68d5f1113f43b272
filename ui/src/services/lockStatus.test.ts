// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { askLockStatusEarly, keyringOutage, takeLockStatus } from "./lockStatus";

let fake: InstalledFakeIpc | null = null;
afterEach(() => fake?.uninstall());

const asked = () => fake?.calls.filter((c) => c.command === "lock_status").length;

describe("the lock gate's questions", () => {
  it("takes the answer asked for at start once, and asks the core again on a retry", async () => {
    let unlocked = false;
    fake = installFakeIpc({ lock_status: () => ({ enabled: true, unlocked }) });
    askLockStatusEarly();
    unlocked = true;
    expect(await takeLockStatus()).toEqual({ enabled: true, unlocked: false });
    expect(await takeLockStatus()).toEqual({ enabled: true, unlocked: true });
    expect(asked()).toBe(2);
  });

  it("hands a refusal asked for at start to the gate", async () => {
    fake = installFakeIpc({
      lock_status: () => {
        throw "system keyring unavailable: no Secret Service";
      },
    });
    askLockStatusEarly();
    const refusal = await takeLockStatus().catch((e: unknown) => e);
    expect(keyringOutage(refusal)).toBe("no Secret Service");
  });
});
