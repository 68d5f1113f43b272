// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { askSessionEarly, readSession } from "./sessionRead";

let fake: InstalledFakeIpc | null = null;
afterEach(() => fake?.uninstall());

const asks = () => fake?.calls.filter((c) => c.command === "get_session").length;

describe("the main window's session read", () => {
  it.each([
    ["asked early and answered: the first read takes it, the next asks again", true, [1, 2]],
    ["asked early and refused: the first read asks again", false, [2, 3]],
  ])("%s", async (_, answers, counts) => {
    let n = 0;
    fake = installFakeIpc({
      get_session: () => {
        n += 1;
        if (!answers && n === 1) throw new Error("locked");
        return { token: `t${n}` };
      },
    });
    askSessionEarly();
    await expect(readSession()).resolves.toEqual({ token: answers ? "t1" : "t2" });
    expect(asks()).toBe(counts[0]);
    await readSession();
    expect(asks()).toBe(counts[1]);
  });
});
