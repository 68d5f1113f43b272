import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import { AccountWindow, type AccountWindowProps, type VenueKeyState } from "./AccountWindow";
import { statsFromPaper, statsFromTrades } from "./accountModel";

afterEach(cleanup);

describe("the track-record numbers", () => {
  it.each([
    {
      rows: [
        { pnlUsd: 5, pnlPct: 1 },
        { pnlUsd: -3, pnlPct: -2 },
        { pnlUsd: 0, pnlPct: 0 },
      ],
      want: {
        count: 3,
        wins: 1,
        losses: 1,
        winRate: expect.closeTo(33.333, 2),
        avgPnlPct: expect.closeTo(-0.333, 2),
      },
    },
    { rows: [], want: null },
  ])("closed rows $rows.length → $want", ({ rows, want }) => {
    expect(statsFromTrades(rows)).toEqual(want);
  });

  it("counts a paper trade without a positive entry or size at 0 %", () => {
    expect(
      statsFromPaper([
        { pnl: 10, entry: 0, qty: 1 },
        { pnl: -4, entry: 100, qty: 0 },
        { pnl: 20, entry: 100, qty: 2 },
      ]),
    ).toEqual({
      count: 3,
      wins: 2,
      losses: 1,
      winRate: expect.closeTo(66.667, 2),
      avgPnlPct: expect.closeTo(3.333, 2),
    });
  });
});

const BINANCE: VenueKeyState = {
  id: "binance",
  label: "Binance",
  sub: "USDT-M futures",
  status: "off",
  needsPassphrase: false,
  hasTestnet: true,
  where: [],
  canServer: true,
  separateTestnet: true,
};
const OKX: VenueKeyState = {
  ...BINANCE,
  id: "okx",
  label: "OKX",
  needsPassphrase: true,
  canServer: false,
  separateTestnet: false,
};

function props(over: Partial<AccountWindowProps> = {}): AccountWindowProps {
  return {
    me: { id: "7", nickname: "Ann", role: "USER", avatar: null },
    stats: { account: null, posted: null, loading: false },
    linked: [],
    venues: [BINANCE, OKX],
    onConnectVenue: () => Promise.resolve(),
    onOpenJournal: () => undefined,
    onSignOut: () => undefined,
    onClose: () => undefined,
    ...over,
  };
}

const text = () => document.querySelector(".ht-acct")?.textContent ?? "";
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === label) ?? null;
const card = (venue: string) => document.querySelector(`[data-venue="${venue}"]`);

describe("the account window", () => {
  it("shows the record's tiles: 5, −3 and 0 make 33 %", () => {
    render(
      <AccountWindow
        {...props({
          stats: {
            account: statsFromTrades([
              { pnlUsd: 5, pnlPct: 1 },
              { pnlUsd: -3, pnlPct: -2 },
              { pnlUsd: 0, pnlPct: 0 },
            ]),
            posted: null,
            loading: false,
          },
        })}
      />,
    );
    expect(text()).toContain("WIN RATE33%");
    expect(text()).toContain("AVG PNL−0.33%");
    expect(text()).toContain("W / L1 / 1");
    click(button("Posted"));
    expect(text()).toContain("No closed situations yet");
  });

  it.each([
    { typed: "   ", want: "Ann" },
    { typed: "  Bob  ", want: "Bob" },
  ])("renames with $want when the field holds '$typed'", ({ typed, want }) => {
    const onRename = vi.fn();
    render(<AccountWindow {...props({ onRename })} />);
    click(document.querySelector('[aria-label="Edit nickname"]'));
    typeInto(document.querySelector('[aria-label="Nickname"]'), typed);
    click(button("Save"));
    expect(onRename).toHaveBeenCalledWith(want);
  });

  it("offers Change and Remove with a password set, Set password without", () => {
    const security = { onSet: vi.fn(), onChange: vi.fn(), onRemove: vi.fn() };
    const view = render(
      <AccountWindow {...props({ security: { ...security, passwordSet: true } })} />,
    );
    expect(button("Change")).not.toBeNull();
    click(button("Remove"));
    expect(security.onRemove).toHaveBeenCalled();
    expect(button("Set password")).toBeNull();
    view.rerender(<AccountWindow {...props({ security: { ...security, passwordSet: false } })} />);
    expect(button("Change")).toBeNull();
    click(button("Set password"));
    expect(security.onSet).toHaveBeenCalled();
  });

  it("closes on Escape from either tab, but not from a dialog opened over it", () => {
    const onClose = vi.fn();
    render(<AccountWindow {...props({ onClose })} />);
    click(button("Exchange API"));
    key(document.body, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    const over = document.createElement("div");
    over.setAttribute("role", "dialog");
    const field = document.createElement("input");
    over.append(field);
    document.body.append(over);
    key(field, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    over.remove();
  });

  it("shows a key kept only on the service as active, with the one server line", () => {
    render(
      <AccountWindow
        {...props({
          initialTab: "api",
          venues: [{ ...BINANCE, status: "active", where: ["server"], keyHint: "AKEY••ZZ01" }],
        })}
      />,
    );
    const row = card("binance")?.textContent ?? "";
    expect(row).toContain("Active");
    expect(row).toContain("Key: Server (site & bots, IP");
    expect(row).not.toContain("This computer");
    expect(row).toContain("API key: AKEY••ZZ01");
  });

  it("hands over the trimmed key with the store choice, and shows a refusal under the fields", async () => {
    const onConnectVenue = vi
      .fn<AccountWindowProps["onConnectVenue"]>()
      .mockRejectedValueOnce(new Error("okx needs the API passphrase"))
      .mockResolvedValue(undefined);
    render(<AccountWindow {...props({ initialTab: "api", onConnectVenue })} />);
    click(card("okx")?.querySelector("button") ?? null);
    const inputs = () => [...(card("okx")?.querySelectorAll("input:not([role])") ?? [])];
    expect(inputs().map((i) => i.getAttribute("autocomplete"))).toEqual([
      "off",
      "new-password",
      "new-password",
    ]);
    const connect = () => button("Connect & verify");
    typeInto(inputs()[0], " K1 ");
    typeInto(inputs()[1], "S1");
    expect(connect()?.disabled).toBe(true); // the passphrase is still missing
    typeInto(inputs()[2], "P1");
    click(connect());
    await vi.waitFor(() => expect(text()).toContain("okx needs the API passphrase"));
    expect(onConnectVenue).toHaveBeenCalledWith("okx", {
      apiKey: "K1",
      apiSecret: "S1",
      passphrase: "P1",
      testnet: false,
    });
    click(connect());
    await vi.waitFor(() => expect(card("okx")?.querySelector("input")).toBeNull());
  });

  it("shows a saved key as its hint and bullets until the trader types over it", () => {
    render(
      <AccountWindow
        {...props({
          initialTab: "api",
          venues: [{ ...BINANCE, status: "active", where: ["local"], keyHint: "AKEY••ZZ01" }],
        })}
      />,
    );
    click(button("Edit"));
    const fields = () => [...(card("binance")?.querySelectorAll("input:not([role])") ?? [])];
    expect(fields().map((i) => (i as HTMLInputElement).value)).toEqual([
      "AKEY••ZZ01",
      "•".repeat(16),
    ]);
    expect(text()).toContain("Saved keys are below. Type over them to replace.");
    expect(button("Connect & verify")?.disabled).toBe(true);
    typeInto(fields()[1], "x");
    expect(fields().map((i) => (i as HTMLInputElement).value)).toEqual(["", "x"]);
    expect(text()).not.toContain("Saved keys are below.");
  });
});
