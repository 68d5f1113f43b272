import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { portFromText } from "./SignalServerPane";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  localStorage.clear();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// A fresh module pair over a fake core.
async function load() {
  localStorage.clear();
  fake = installFakeIpc({ start_signal_server: () => null, stop_signal_server: () => null });
  vi.resetModules();
  const pane = await import("./SignalServerPane");
  const server = await import("../../terminal/signalServer");
  return { pane, server };
}

describe("the port field's text", () => {
  it.each([
    ["9000", 9000],
    [" 9001 ", 9001],
    ["80", 1024],
    ["70000", 65535],
    ["9000.6", 9001],
    ["abc", 8788],
    ["", 8788],
  ])("%j gives %i", (text, port) => {
    expect(portFromText(text)).toBe(port);
  });
});

describe("the signal server pane", () => {
  it("shows the status, commits fields on Enter and says what the secret is for", async () => {
    const { pane, server } = await load();
    server.startSignalServer();
    const def = pane.SIGNAL_SERVER_SETTINGS[0];
    const { container } = render(def?.render?.() ?? null);
    const status = () =>
      container.querySelector('[data-testid="signal-server-status"]')?.textContent;
    expect(status()).toBe("stopped");
    expect(container.textContent).not.toMatch(/not available/i);
    expect(container.textContent).toContain("Orders need a secret of at least 16 characters");

    const port = container.querySelector<HTMLInputElement>('input[aria-label="Port"]');
    typeInto(port, "abc");
    expect(fake?.calls).toEqual([]);
    key(port, "Enter");
    const secret = container.querySelector<HTMLInputElement>('input[aria-label="Shared secret"]');
    expect(secret?.type).toBe("password");
    typeInto(secret, "k1");
    fire(secret, new FocusEvent("focusout", { bubbles: true }));
    click(container.querySelector('[aria-label="Signal server"]'));
    await act(flush);
    expect(server.getSignalServer()).toEqual({
      enabled: true,
      port: 8788,
      secret: "k1",
      allowOrders: false,
    });
    expect(fake?.calls.at(-1)).toEqual({
      command: "start_signal_server",
      args: { port: 8788, secret: "k1" },
    });
    expect(container.textContent).toContain("X-Signal-Secret");

    act(() => fake?.emit("signalServerStatus", { running: true, port: 8788 }));
    expect(status()).toBe("listening on :8788");
    act(() => fake?.emit("signalServerError", "bind :8788 failed: Address already in use"));
    expect(status()).toBe("error: bind :8788 failed: Address already in use");

    act(() => def?.reset?.());
    expect(server.getSignalServer()).toEqual(server.DEFAULT_SIGNAL_SERVER);
  });

  it("generates a secret, shows it once in the clear to copy, and masks it afterwards", async () => {
    const { pane, server } = await load();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const def = pane.SIGNAL_SERVER_SETTINGS[0];
    const first = render(def?.render?.() ?? null);
    const generate = [...first.container.querySelectorAll("button")].find(
      (b) => b.textContent === "Generate",
    );
    click(generate ?? null);
    await act(flush);
    const secret = server.getSignalServer().secret;
    expect(secret).toMatch(/^[A-Za-z0-9]{24}$/);
    const shown = first.container.querySelector('[data-testid="signal-secret-value"]');
    expect(shown?.textContent).toBe(secret);
    const copy = [...first.container.querySelectorAll("button")].find(
      (b) => b.textContent === "Copy",
    );
    click(copy ?? null);
    await act(flush);
    expect(writeText).toHaveBeenCalledWith(secret);
    expect(first.container.textContent).toContain("Copied");

    // Opened again, the pane shows the secret only masked.
    cleanup();
    const again = render(def?.render?.() ?? null);
    expect(again.container.querySelector('[data-testid="signal-secret-once"]')).toBeNull();
    expect(again.container.textContent).not.toContain(secret);
    const field = again.container.querySelector<HTMLInputElement>(
      'input[aria-label="Shared secret"]',
    );
    expect(field?.type).toBe("password");
  });
});
