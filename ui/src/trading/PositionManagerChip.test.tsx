import { act } from "react";
import { cleanup, click, fire, render } from "@halvern/ui/testing";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DialogHost } from "../shared/dialogs";
import { connectServiceRequest } from "../shared/serviceRequest";
import { keyOwner, openLayers } from "./keyGate";
import { PositionManagerChip } from "./PositionManagerChip";
import { publishGuard } from "./positionGuard";
import type { ManagedState, ServerManage } from "./serverManage";
import type { SymbolTradingSession } from "./session/symbolSession";

afterEach(() => {
  cleanup();
  connectServiceRequest(null);
});

const handed: ManagedState = {
  symbol: "BTCUSDT",
  beAtR: 1,
  trailStepR: 0.5,
  ladder: [
    { r: 1.5, w: 0.4 },
    { r: 3, w: 0.3 },
    { r: 5, w: 0.3 },
  ],
  beDone: true,
  trailedToR: 2,
};

function setup(over: Partial<ServerManage>) {
  const push = vi.fn();
  const session = {
    getState: () => ({ symbol: "BTCUSDT" }),
    notif: { push },
  } as unknown as SymbolTradingSession;
  const guard: ServerManage = {
    available: true,
    known: true,
    managed: null,
    defaults: null,
    manage: vi.fn(async () => {}),
    release: vi.fn(async () => {}),
    ...over,
  };
  publishGuard(session, guard);
  render(
    <>
      <PositionManagerChip session={session} />
      <DialogHost />
    </>,
  );
  const chip = () =>
    document.querySelector<HTMLButtonElement>('[data-testid="position-manager-chip"]');
  return { guard, push, chip };
}

const settle = () => act(async () => {});
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>(".ht-modal__ft button")];
const setValue = (input: HTMLInputElement, value: string) => {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  set?.call(input, value);
  fire(input, new Event("input", { bubbles: true }));
};

describe("the Position Manager chip", () => {
  it("is not offered while the feature is not available", () => {
    const { chip } = setup({ available: false });
    expect(chip()).toBeNull();
  });

  it("hands over through the dialog, sending an empty field as 0 and keeping a refusal open", async () => {
    let fail = true;
    const manage = vi.fn(async () => {
      if (fail) throw new Error("no stop rests on BTCUSDT");
    });
    const { chip } = setup({ manage });
    expect(chip()?.title).toBe(
      "Hand this position to the Position Manager (kept by the server, 24/7)",
    );
    click(chip());
    expect(document.querySelector(".ht-modal__title")?.textContent).toBe(
      "Position Manager · BTCUSDT",
    );
    expect(document.querySelector(".ht-modal")?.textContent).toContain(
      "1.5R·40% / 3R·30% / 5R·30%",
    );
    const [be, trail] = [...document.querySelectorAll<HTMLInputElement>('input[type="number"]')];
    expect([be?.value, trail?.value, be?.step, be?.max]).toEqual(["1", "1", "0.25", "20"]);
    act(() => setValue(be!, ""));
    click(buttons()[1]);
    expect(buttons().every((b) => b.disabled)).toBe(true);
    await settle();
    expect(manage).toHaveBeenLastCalledWith({ beAtR: 0, trailStepR: 1, ladder: null });
    expect(document.querySelector(".ht-modal")?.textContent).toContain("no stop rests on BTCUSDT");
    fail = false;
    click(document.querySelector<HTMLInputElement>('input[type="checkbox"]'));
    click(buttons()[1]);
    await settle();
    expect(manage).toHaveBeenLastCalledWith({
      beAtR: 0,
      trailStepR: 1,
      ladder: handed.ladder,
    });
    expect(document.querySelector(".ht-modal")).toBeNull();
  });

  it("asks before it stops a handed-over position, and a failed stop becomes a warning", async () => {
    const release = vi.fn(async () => {
      throw new Error("service unreachable");
    });
    const { chip, push } = setup({ managed: handed, release });
    expect(chip()?.title).toBe(
      "Position Manager on: BE at 1R (done), trail every 0.5R (at 2R), 3 takes. Click to stop.",
    );
    click(chip());
    await settle();
    expect(document.querySelector(".ht-modal")?.textContent).toContain(
      "Stop the Position Manager on BTCUSDT? Its orders stay on Binance as they are.",
    );
    click(buttons()[1]);
    await settle();
    expect(release).toHaveBeenCalledTimes(1);
    expect(push).toHaveBeenCalledWith(
      { kind: "warn", title: "Position Manager", detail: "service unreachable", symbol: "BTCUSDT" },
      6000,
    );
  });

  it("lists the service guards' last actions with their times, and holds the keys while open", async () => {
    const at = new Date(2026, 11, 15, 14, 3, 7).getTime();
    const request = vi.fn(async () => ({
      actions: [
        { t: at, symbol: "BTCUSDT", kind: "close", text: "closed 1 at market at 97: limit" },
        { t: at - 86_400_000, symbol: "ETHUSDT", kind: "stop", text: "trail: stop moved 95 → 105" },
      ],
    }));
    connectServiceRequest(request);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(at + 60_000);
    try {
      setup({});
      click(document.querySelector('[data-testid="guard-actions-chip"]'));
      await settle();
    } finally {
      vi.useRealTimers();
    }
    expect(request).toHaveBeenCalledWith("/position-guard/actions", undefined);
    const rows = [...document.querySelectorAll(".ht-guard-actions__row")].map((r) => r.textContent);
    expect(rows).toEqual([
      "14:03:07 BTCUSDT closed 1 at market at 97: limit",
      "12-14 14:03 ETHUSDT trail: stop moved 95 → 105",
    ]);
    expect(keyOwner(openLayers())).toBe("dialog");
    act(() => {
      fire(document, new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(document.querySelector('[data-testid="guard-actions-panel"]')).toBeNull();
    expect(keyOwner(openLayers())).toBe("hotkeys");
  });

  it("shows why the actions could not be read", async () => {
    connectServiceRequest(() => Promise.reject(new Error("service 502")));
    setup({});
    click(document.querySelector('[data-testid="guard-actions-chip"]'));
    await settle();
    expect(document.querySelector('[data-testid="guard-actions-panel"]')?.textContent).toContain(
      "service 502",
    );
  });
});
