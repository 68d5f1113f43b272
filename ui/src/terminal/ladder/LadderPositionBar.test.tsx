import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { DialogHost } from "../../shared/dialogs";
import { DEFAULT_RISK_CALC } from "../../trading/riskCalc";
import type { SessionState } from "../../trading/session/sessionState";
import { LadderPositionBar } from "./LadderPositionBar";
import { LeverageRejected } from "./LeverageRejected";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const settle = () => act(async () => undefined);

function state(over: Partial<SessionState> = {}): SessionState {
  return {
    symbol: "BTCUSDT",
    venue: "binance",
    mode: "real",
    position: { size: 2, entry: 100, unrealizedPnl: 0 },
    activeSl: 99,
    activeTp: 102,
    openOrders: [],
    lastTrade: { price: 101, ts: 0, qty: 1, symbol: "BTCUSDT" },
    leverage: null,
    leverageWarning: null,
    accountBalance: null,
    draft: { qty: 1, orderType: "LIMIT", price: null, sl: null, tp: null },
    riskCalc: { ...DEFAULT_RISK_CALC },
    autoQty: null,
    tpLegsVer: 0,
    slFlash: 0,
    venueEpoch: 0,
    trail: null,
    ...over,
  };
}

function bar(s: SessionState, onFlatten = vi.fn()) {
  const r = render(
    <>
      <LadderPositionBar
        symbol="BTCUSDT"
        state={s}
        tpLegs={null}
        tick={0.1}
        step={0.001}
        minRr={3}
        onFlatten={onFlatten}
      />
      <DialogHost />
    </>,
  );
  return { ...r, onFlatten };
}

const head = (root: HTMLElement) => root.querySelector(".ht-posbar__hd")?.textContent ?? "";

describe("the ladder's position card", () => {
  it.each([
    { name: "no position", s: state({ position: null }), shown: false, pnl: "" },
    { name: "this coin's last trade", s: state(), shown: true, pnl: "+$2.00" },
    {
      name: "another coin's last trade",
      s: state({ lastTrade: { price: 5, ts: 0, qty: 1, symbol: "ETHUSDT" } }),
      shown: true,
      pnl: "—",
    },
  ])("with $name", ({ s, shown, pnl }) => {
    const { container } = bar(s);
    expect(container.querySelector(".ht-posbar") !== null).toBe(shown);
    if (shown) {
      expect(head(container)).toContain("LONG: 2.000 @ 100.0");
      expect(head(container)).toContain(pnl);
    }
  });

  it("takes the single resting target as one leg of the whole size", () => {
    const { container } = bar(state());
    expect(container.querySelector('[title^="TP1: 102.0"]')?.getAttribute("title")).toBe(
      "TP1: 102.0 · 2.000 BTC",
    );
  });

  it("flattens only after the close is confirmed", async () => {
    const { container, onFlatten } = bar(state());
    click(container.querySelector('[aria-label="Close position at market"]'));
    await settle();
    expect(document.querySelector(".ht-modal__title")?.textContent).toBe("Close position?");
    expect(document.body.textContent).toContain("Close BTCUSDT at market now?");
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".ht-modal__ft button")];
    click(buttons[0]);
    await settle();
    expect(onFlatten).not.toHaveBeenCalled();
    click(container.querySelector('[aria-label="Close position at market"]'));
    await settle();
    click(document.querySelector<HTMLButtonElement>(".ht-modal__ft button:last-child"));
    await settle();
    expect(onFlatten).toHaveBeenCalledTimes(1);
  });
});

describe("the refused-leverage overlay", () => {
  const warning = { symbol: "BTCUSDT", requested: 125, message: "leverage 125 not allowed" };

  it("dismisses on a click outside its card or on Close, not inside the card", () => {
    const onDismiss = vi.fn();
    const { container } = render(<LeverageRejected warning={warning} onDismiss={onDismiss} />);
    expect(container.textContent).toContain("Default leverage rejected by the exchange");
    expect(container.textContent).not.toContain("125x requested");
    click(container.querySelector(".ht-levwarn__msg"));
    expect(onDismiss).not.toHaveBeenCalled();
    click(container.querySelector(".ht-levwarn"));
    click(container.querySelector(".ht-levwarn button"));
    expect(onDismiss).toHaveBeenCalledTimes(2);
  });

  it("names the symbol and the leverage on the dock's ladder and offers the setting", () => {
    const onDismiss = vi.fn();
    const onChangeSetting = vi.fn();
    const { container } = render(
      <LeverageRejected
        warning={warning}
        onDismiss={onDismiss}
        onChangeSetting={onChangeSetting}
      />,
    );
    expect(container.querySelector(".ht-levwarn__line")?.textContent).toBe(
      "BTCUSDT: 125x requested, the exchange refused — the current leverage for this symbol is unchanged.",
    );
    const change = [...container.querySelectorAll("button")].find(
      (b) => b.textContent === "Change the setting",
    );
    click(change);
    expect([onDismiss.mock.calls.length, onChangeSetting.mock.calls.length]).toEqual([1, 1]);
  });
});
