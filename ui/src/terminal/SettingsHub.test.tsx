import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render } from "@halvern/ui/testing";
import { setPanelSettings } from "../prefs/panelSettings";
import { HubIcon } from "./hubIcons";
import { hubToggleStyle, SettingsHub, type HubCategory } from "./SettingsHub";

const cat = (id: string, extra: Partial<HubCategory> = {}): HubCategory => ({
  id,
  label: `Label ${id}`,
  icon: <HubIcon name="clusters" />,
  render: () => <p>controls of {id}</p>,
  ...extra,
});

/** A 2-D context that only records what was asked of it. */
function recordingContext() {
  const calls: string[] = [];
  const ctx = new Proxy(
    {},
    {
      get:
        (_t, name) =>
        (...args: unknown[]) =>
          calls.push(`${String(name)}(${args.join(",")})`),
    },
  );
  return { ctx, calls };
}

let recording: ReturnType<typeof recordingContext>;

beforeEach(() => {
  recording = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => recording.ctx as unknown as CanvasRenderingContext2D,
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("SettingsHub", () => {
  it("opens on the initial category and switches from the rail", () => {
    render(
      <SettingsHub
        title="Radar"
        categories={[cat("a", { hint: "Hint a" }), cat("b")]}
        initial="b"
        onClose={() => {}}
      />,
    );
    expect(document.body.textContent).toContain("controls of b");
    const rail = [...document.querySelectorAll<HTMLButtonElement>(".ht-hub__cat")];
    expect(rail.map((b) => b.getAttribute("aria-current"))).toEqual([null, "true"]);
    click(rail[0]);
    expect(document.body.textContent).toContain("controls of a");
    expect(document.querySelector(".ht-hub__hint")?.textContent).toBe("Hint a");
  });

  it("falls back to the first category for an unknown initial one", () => {
    render(
      <SettingsHub
        title="Radar"
        categories={[cat("a"), cat("b")]}
        initial="zzz"
        onClose={() => {}}
      />,
    );
    expect(document.body.textContent).toContain("controls of a");
  });

  it.each([
    ["Escape", () => key(document.body, "Escape")],
    [
      "the Done button",
      () => click([...document.querySelectorAll("button")].find((b) => b.textContent === "Done")),
    ],
    [
      "the scrim",
      () =>
        fire(document.querySelector(".ht-scrim"), new MouseEvent("mousedown", { bubbles: true })),
    ],
  ])("closes on %s", (_name, act) => {
    const onClose = vi.fn();
    render(<SettingsHub title="Radar" categories={[cat("a")]} onClose={onClose} />);
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open for a press inside the dialog", () => {
    const onClose = vi.fn();
    render(<SettingsHub title="Radar" categories={[cat("a")]} onClose={onClose} />);
    fire(document.querySelector(".ht-hub__body"), new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("paints the preview when the category opens and on every settings change, surviving a throwing painter", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let fail = false;
    const preview = vi.fn((ctx: CanvasRenderingContext2D, w: number, h: number) => {
      if (fail) throw new Error("bad painter");
      ctx.fillRect(0, 0, w, h);
    });
    render(
      <SettingsHub
        title="Radar"
        categories={[cat("a", { preview }), cat("b")]}
        onClose={() => {}}
      />,
    );
    expect(preview).toHaveBeenCalledTimes(1);
    expect(preview.mock.calls[0]?.slice(1)).toEqual([340, 150]);
    expect(recording.calls).toContain("clearRect(0,0,340,150)");
    fail = true;
    act(() => setPanelSettings("radar", { limit: 50 }));
    expect(preview).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalled();
    expect(document.querySelector(".ht-hub")).not.toBeNull();
    click(document.querySelectorAll<HTMLButtonElement>(".ht-hub__cat")[1]);
    expect(document.querySelector("canvas")).toBeNull();
  });
});

describe("hubToggleStyle", () => {
  it("marks the active pill with the accent and the others with the low colour", () => {
    expect(hubToggleStyle(true)).toMatchObject({ color: "var(--acc)", background: "var(--w-acc)" });
    expect(hubToggleStyle(false)).toMatchObject({ color: "var(--low)", background: "transparent" });
  });
});
