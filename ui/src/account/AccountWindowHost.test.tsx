import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { connectServiceRequest } from "../shared/serviceRequest";
import { dropBinanceKeys } from "../trading/session/binanceKeys";
import { AccountWindowHost } from "./AccountWindowHost";

let fake: InstalledFakeIpc | null = null;
const requests: Array<{ path: string; method: string; body?: unknown }> = [];

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  connectServiceRequest(null);
  dropBinanceKeys();
  requests.length = 0;
});

const ME = { user: { id: "7", nickname: "Ann", role: "USER", avatar: null, method: null } };

// The service answers from `routes` by "METHOD /path"; a missing route is a 404 refusal.
function service(routes: Record<string, (body: unknown) => unknown>): void {
  connectServiceRequest(async (path, init) => {
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    requests.push({ path, method, body });
    const route = routes[`${method} ${path}`];
    if (!route) throw new Error("not found");
    return route(body);
  });
}

function mount(onClose = vi.fn()) {
  fake = installFakeIpc({
    lock_status: () => ({ enabled: false, unlocked: true }),
    load_api_keys: () => false,
    load_venue_api_keys: () => false,
  });
  render(
    <AccountWindowHost
      onClose={onClose}
      onLogout={() => undefined}
      onOpenJournal={() => undefined}
    />,
  );
  return onClose;
}

const text = () => document.body.textContent ?? "";
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === label) ?? null;

describe("the account window's host", () => {
  it.each([
    { failure: new Error("unauthorized"), shown: "unauthorized" },
    { failure: new Error(""), shown: "Could not load profile" },
  ])("shows the error box instead of the window when /me fails ($shown)", async (c) => {
    service({
      "GET /me": () => {
        throw c.failure;
      },
    });
    const onClose = mount();
    await vi.waitFor(() => expect(document.querySelector(".ht-acct__failed")).not.toBeNull());
    expect(text()).toContain(c.shown);
    expect(document.querySelector(".ht-acct")).toBeNull();
    const scrim = document.querySelector(".ht-scrim");
    scrim?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).toHaveBeenCalled();
  });

  it("counts only the journal's own trades and replaces the window with the box when a change is refused", async () => {
    service({
      "GET /me": () => ME,
      "GET /trades?days=365&limit=200": () => ({
        trades: [
          { pnlUsd: 5, pnlPct: 1 },
          { pnlUsd: -3, pnlPct: -2, source: "paper" },
          { pnlUsd: -1, pnlPct: -1, source: "terminal" },
        ],
      }),
      "PATCH /me": () => {
        throw new Error("Nickname must be 1 to 32 characters");
      },
      "GET /bot-keys": () => [],
    });
    mount();
    await vi.waitFor(() => expect(text()).toContain("TRADES2"));
    expect(text()).toContain("W / L1 / 1");
    click(document.querySelector('[aria-label="Edit nickname"]'));
    typeInto(document.querySelector('[aria-label="Nickname"]'), "Bob");
    click(button("Save"));
    await vi.waitFor(() => expect(text()).toContain("Nickname must be 1 to 32 characters"));
    expect(requests.find((r) => r.method === "PATCH")?.body).toEqual({ nickname: "Bob" });
    expect(document.querySelector(".ht-acct")).toBeNull();
  });

  it("puts a Binance testnet key into its own slot on the service, never on this PC", async () => {
    const keys: unknown[] = [];
    service({
      "GET /me": () => ME,
      "GET /bot-keys": () => keys,
      "POST /bot-keys": (body) => {
        keys.push({ id: "9", exchange: "BINANCE", label: "testnet", testnet: true, keyHint: "TK" });
        return { id: "9", body };
      },
    });
    mount();
    await vi.waitFor(() => expect(button("Exchange API")).not.toBeNull());
    click(button("Exchange API"));
    const card = () => document.querySelector('.ht-acct__card[data-venue="binance"]');
    click(card()?.querySelector("button") ?? null);
    click(card()?.querySelector('[role="switch"]') ?? null);
    const fields = [...(card()?.querySelectorAll("input:not([role])") ?? [])];
    typeInto(fields[0], "TK1");
    typeInto(fields[1], "TS1");
    click(button("Connect & verify"));
    await vi.waitFor(() => expect(card()?.textContent).toContain("Testnet key (bots): TK"));
    expect(requests.find((r) => r.method === "POST")).toMatchObject({
      path: "/bot-keys",
      body: {
        label: "testnet",
        apiKey: "TK1",
        apiSecret: "TS1",
        exchange: "BINANCE",
        testnet: true,
      },
    });
    expect(fake?.calls.map((c) => c.command)).not.toContain("set_api_keys");
  });

  it("says on the card when the service kept its copy of a key the trader disconnected", async () => {
    service({
      "GET /me": () => ME,
      "GET /bot-keys": () => [
        { id: "3", exchange: "BINANCE", label: "account", testnet: false, keyHint: "AK••01" },
      ],
      "DELETE /account-key/BINANCE": () => {
        throw new Error("the service is down");
      },
    });
    mount();
    await vi.waitFor(() => expect(button("Exchange API")).not.toBeNull());
    click(button("Exchange API"));
    const card = () => document.querySelector('.ht-acct__card[data-venue="binance"]');
    await vi.waitFor(() => expect(card()?.textContent).toContain("Active"));
    click(button("Disconnect"));
    await vi.waitFor(() => expect(card()?.textContent).toContain("the service is down"));
    expect(fake?.calls.map((c) => c.command)).toContain("forget_api_keys");
  });
});
