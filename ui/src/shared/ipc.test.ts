// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { emit, invoke, listen, NO_BRIDGE } from "./ipc";
import { createFakeIpc, fakeIpcInitScript, installFakeIpc, type InstalledFakeIpc } from "./ipcFake";

let fake: InstalledFakeIpc | undefined;
afterEach(() => {
  fake?.uninstall();
  fake = undefined;
});

describe("invoke", () => {
  it("resolves with the reply and rejects with the core's message string unchanged", async () => {
    fake = installFakeIpc({
      lock_verify: ({ password }) => password === "secret!",
      open_external: () => {
        throw "only http(s) URLs are allowed";
      },
      get_leverage: () => Promise.reject(new Error("binance 400 Bad Request: x (code=Some(-1))")),
    });
    await expect(invoke("lock_verify", { password: "secret!" })).resolves.toBe(true);
    await expect(invoke("open_external", { url: "ftp://x" })).rejects.toBe(
      "only http(s) URLs are allowed",
    );
    await expect(invoke("get_leverage", { symbol: "BTCUSDT" })).rejects.toBe(
      "binance 400 Bad Request: x (code=Some(-1))",
    );
    await expect(invoke("Lock_verify")).rejects.toBe("Command Lock_verify not found");
  });

  it("sends arguments and receives replies as JSON, as the real bridge does", async () => {
    const held = { nested: { a: 1 } };
    fake = installFakeIpc({ echo: () => held, nothing: () => undefined });
    const reply = await invoke<typeof held>("echo", { symbol: "BTCUSDT", venue: undefined });
    expect(reply).toEqual(held);
    expect(reply).not.toBe(held);
    await expect(invoke("nothing")).resolves.toBeNull();
    expect(fake.calls).toEqual([
      { command: "echo", args: { symbol: "BTCUSDT" } },
      { command: "nothing", args: {} },
    ]);
  });

  it("turns whatever a broken transport throws into a message string", async () => {
    window.__htIpc = {
      invoke: () => {
        throw new Error("channel closed");
      },
      listen: () => () => {},
    };
    await expect(invoke("get_session")).rejects.toBe("channel closed");
    window.__htIpc = {
      invoke: () => Promise.reject(new Error("channel lost")),
      listen: () => () => {},
    };
    await expect(invoke("get_session")).rejects.toBe("channel lost");
    delete window.__htIpc;
    await expect(invoke("get_session")).rejects.toBe(NO_BRIDGE);
  });
});

describe("listen and emit", () => {
  it("delivers each payload to every registration until it unlistens", () => {
    fake = installFakeIpc({});
    const seen: unknown[] = [];
    const stopA = listen<{ px: number }>("bookDelta", (p) => seen.push(["a", p.px]));
    const stopB = listen<{ px: number }>("bookDelta", (p) => seen.push(["b", p.px]));
    fake.emit("bookDelta", { px: 1 });
    stopA();
    stopA();
    fake.emit("bookDelta", { px: 2 });
    fake.emit("tapeTrade", { px: 3 });
    stopB();
    fake.emit("bookDelta", { px: 4 });
    expect(seen).toEqual([
      ["a", 1],
      ["b", 1],
      ["b", 2],
    ]);
  });

  it("reaches this window's own listeners and refuses names the bus refuses", async () => {
    fake = installFakeIpc({});
    const handler = vi.fn();
    listen("dock:moveTo", handler);
    await emit("dock:moveTo", { to: "main", nan: Number.NaN });
    expect(handler).toHaveBeenCalledWith({ to: "main", nan: null });
    await expect(emit("bad name")).rejects.toBe(
      "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name",
    );
    await expect(emit("símbolo-ü/1_x:y")).resolves.toBeUndefined();
  });

  it("listening without a bridge does nothing and can still be undone", () => {
    delete window.__htIpc;
    const stop = listen("deep-link", () => {});
    expect(() => stop()).not.toThrow();
  });
});

describe("the browser-test init script", () => {
  it("is self-contained: it installs a working fake from its text alone", async () => {
    const script = fakeIpcInitScript(`{ installer_language: () => "ru" }`);
    const target = {} as { __htIpc?: Window["__htIpc"]; __htFakeIpc?: Window["__htFakeIpc"] };
    new Function("window", script)(target);
    await expect(target.__htIpc?.invoke("installer_language", {})).resolves.toBe("ru");
    const got: unknown[] = [];
    target.__htIpc?.listen("deep-link", (p) => got.push(p));
    target.__htFakeIpc?.emit("deep-link", ["halvern://symbol/BTCUSDT"]);
    expect(got).toEqual([["halvern://symbol/BTCUSDT"]]);
    expect(target.__htFakeIpc?.calls).toEqual([{ command: "installer_language", args: {} }]);
  });

  it("a test's own handler replaces the fake's event operation", async () => {
    const fakeIpc = createFakeIpc({ "event:emit": () => Promise.reject("not allowed") });
    await expect(fakeIpc.transport.invoke("event:emit", { event: "x" })).rejects.toBe(
      "not allowed",
    );
  });
});
