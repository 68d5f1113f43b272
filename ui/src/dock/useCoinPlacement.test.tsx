import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fire, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import type { CoinPlacement } from "./coinPlacement";
import type { PanelId } from "../terminal/layout/tree";
import { PlacementCue, useCoinPlacement, usePlacementView } from "./useCoinPlacement";

let fake: InstalledFakeIpc;
beforeEach(() => {
  fake = installFakeIpc({
    start_global_cursor_watch: () => null,
    stop_global_cursor_watch: () => null,
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

// A page with a ladder and a positions row, each with its own handlers, as the dock wraps them.
function Page(props: {
  onPanel: (id: PanelId, what: string) => void;
  opened: (id: PanelId, symbol: string) => void;
  grab: (p: CoinPlacement) => void;
}) {
  const placement = useCoinPlacement({
    label: "main",
    tree: () => ({ type: "stack", id: "r", panels: ["ladder", "positions"], active: "ladder" }),
    openSymbolInPanel: props.opened,
  });
  props.grab(placement);
  const view = usePlacementView(placement);
  return (
    <div>
      {(["ladder", "positions"] as const).map((id) => (
        <div key={id} data-panel-id={id}>
          <button
            id={`${id}-row`}
            onPointerDown={() => props.onPanel(id, "pointerdown")}
            onMouseDown={() => props.onPanel(id, "mousedown")}
            onClick={() => props.onPanel(id, "click")}
          />
        </div>
      ))}
      <div id="menu" onClick={() => props.onPanel("watchlist", "click")} />
      {view.placing && <PlacementCue symbol={view.placing.symbol} />}
    </div>
  );
}

function mount() {
  const seen: string[] = [];
  const opened: string[] = [];
  let placement: CoinPlacement | null = null;
  const r = render(
    <Page
      onPanel={(id, what) => seen.push(`${id}:${what}`)}
      opened={(id, symbol) => opened.push(`${id}:${symbol}`)}
      grab={(p) => (placement = p)}
    />,
  );
  const press = (sel: string) => {
    const el = r.container.querySelector(sel) as HTMLElement;
    fire(el, new MouseEvent("pointerdown", { bubbles: true }));
    fire(el, new MouseEvent("mousedown", { bubbles: true }));
    fire(el, new MouseEvent("click", { bubbles: true }));
  };
  return { r, seen, opened, press, placement: () => placement as unknown as CoinPlacement };
}

const emitted = () =>
  fake.calls.filter((c) => c.command === "event:emit").map((c) => c.args.payload);

describe("coin placement in the page", () => {
  it("shows the cue while armed and keeps the press that places from the panel", () => {
    const { r, seen, opened, press, placement } = mount();
    act(() => placement().begin("SOLUSDT"));
    expect(r.container.querySelector(".ht-placecursor")?.textContent).toBe("+ SOLUSDT");
    expect(r.container.querySelector(".ht-placepill")?.textContent).toBe(
      "Click a chart or ladder to open SOLUSDT · Esc to cancel",
    );
    act(() => press("#positions-row"));
    expect(seen).toEqual([]);
    expect(opened).toEqual([]);
    expect(r.container.querySelector(".ht-placepill")).toBeNull();
    // The placement is over: the next press is the panel's again.
    press("#positions-row");
    expect(seen).toEqual(["positions:pointerdown", "positions:mousedown", "positions:click"]);
    expect(emitted()).toEqual([{ symbol: "SOLUSDT" }, null]);
    const watch = fake.calls.map((c) => c.command).filter((c) => c.endsWith("_cursor_watch"));
    expect(watch.slice(-2)).toEqual(["start_global_cursor_watch", "stop_global_cursor_watch"]);
  });

  it("opens the coin in the ladder pressed, and ends on Escape", () => {
    const { r, seen, opened, press, placement } = mount();
    act(() => placement().begin("SOLUSDT"));
    act(() => press("#ladder-row"));
    expect(opened).toEqual(["ladder:SOLUSDT"]);
    act(() => placement().begin("ETHUSDT"));
    // A press outside every panel leaves the coin armed.
    press("#menu");
    expect(seen).toEqual(["watchlist:click"]);
    expect(placement().getView().placing).toEqual({ symbol: "ETHUSDT" });
    act(() => fire(window, new KeyboardEvent("keydown", { key: "Escape" })));
    expect(r.container.querySelector(".ht-placecursor")).toBeNull();
    expect(opened).toEqual(["ladder:SOLUSDT"]);
    expect(emitted().at(-1)).toBeNull();
  });

  it("ends the coin with the dock", () => {
    const { r, placement } = mount();
    act(() => placement().begin("SOLUSDT"));
    r.unmount();
    expect(emitted()).toEqual([{ symbol: "SOLUSDT" }, null]);
  });
});
