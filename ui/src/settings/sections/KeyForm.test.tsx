import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../../shared/ipcFake";
import { connectServiceRequest } from "../../shared/serviceRequest";
import { dropBinanceKeys } from "../../trading/session/binanceKeys";
import { KeyForm } from "./KeyForm";

const sounds = vi.hoisted(() => ({ playEvent: vi.fn() }));
vi.mock("../../services/soundPlayback", () => sounds);

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  connectServiceRequest(null);
  dropBinanceKeys();
  sounds.playEvent.mockClear();
});

// A core holding no key at the start; the service cannot be reached.
function mount(handlers: FakeHandlers = {}) {
  fake = installFakeIpc({
    load_api_keys: () => false,
    load_venue_api_keys: () => false,
    local_key_hint: () => null,
    set_api_keys: () => null,
    set_venue_api_keys: () => null,
    forget_api_keys: () => null,
    forget_venue_api_keys: () => null,
    ...handlers,
  });
  return render(<KeyForm />).container;
}

const byText = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent?.includes(text));
const field = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll("label")]
    .find((l) => l.textContent?.startsWith(label))
    ?.querySelector("input") ?? null;
const status = (root: HTMLElement) => root.querySelector('[role="status"]');
const calls = (command: string) => fake?.calls.filter((c) => c.command === command) ?? [];

describe("the exchange-key form", () => {
  it("opens on testnet, warns of a real account without it, and hides the secrets", () => {
    const root = mount();
    const testnet = root.querySelector<HTMLInputElement>('input[type="checkbox"]');
    expect(testnet?.checked).toBe(true);
    expect(root.textContent).not.toContain("These keys will trade a REAL account.");
    click(testnet);
    expect(root.textContent).toContain("These keys will trade a REAL account.");
    click(byText(root, "OKX"));
    expect(field(root, "API key")?.getAttribute("autocomplete")).toBe("off");
    expect(field(root, "API key")?.type).toBe("text");
    for (const hidden of ["API secret", "API passphrase"]) {
      expect(field(root, hidden)?.type).toBe("password");
      expect(field(root, hidden)?.getAttribute("autocomplete")).toBe("new-password");
    }
    expect(byText(root, "Hyperliquid")?.disabled).toBe(true);
  });

  it("empties the fields on a venue switch, so one venue's passphrase never reaches another", async () => {
    const root = mount({ test_venue_api_keys: () => 10 });
    click(byText(root, "OKX"));
    typeInto(field(root, "API key"), "okx-key");
    typeInto(field(root, "API passphrase"), "okx-pass");
    click(byText(root, "Bybit"));
    expect(field(root, "API key")?.value).toBe("");
    typeInto(field(root, "API key"), "by-key");
    typeInto(field(root, "API secret"), "by-secret");
    click(byText(root, "Save"));
    await vi.waitFor(() => expect(status(root)?.textContent).toBe("Saved to the OS keychain"));
    expect(calls("set_venue_api_keys").map((c) => c.args)).toEqual([
      { venue: "bybit", apiKey: "by-key", apiSecret: "by-secret", passphrase: null, testnet: true },
    ]);
  });

  it("forgets a key the venue refuses and shows the venue's text as an error", async () => {
    const root = mount({ test_api_keys: () => Promise.reject("binance: -2015 Invalid API-key") });
    typeInto(field(root, "API key"), "k");
    typeInto(field(root, "API secret"), "s");
    click(byText(root, "Save"));
    await vi.waitFor(() =>
      expect(status(root)?.textContent).toBe("Error: binance: -2015 Invalid API-key"),
    );
    expect(status(root)?.hasAttribute("data-error")).toBe(true);
    expect(calls("forget_api_keys")).toHaveLength(1);
  });

  it.each<[string, FakeHandlers, string, string]>([
    [
      "a balance",
      { test_venue_api_keys: () => 1234.5 },
      "OK, USDT balance: 1,234.50",
      "testPassed",
    ],
    [
      "the venue's refusal",
      { test_venue_api_keys: () => Promise.reject("bybit: 10003 API key is invalid.") },
      "Error: bybit: 10003 API key is invalid.",
      "testFailed",
    ],
  ])("tests the stored key: %s with its cue", async (_, handlers, text, cue) => {
    const root = mount(handlers);
    click(byText(root, "Bybit"));
    click(byText(root, "Test connection"));
    await vi.waitFor(() => expect(status(root)?.textContent).toBe(text));
    expect(sounds.playEvent.mock.calls).toEqual([[cue]]);
    expect(calls("test_venue_api_keys").map((c) => c.args)).toEqual([{ venue: "bybit" }]);
  });
});
