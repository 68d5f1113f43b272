import { afterEach, describe, expect, it } from "vitest";
import { cleanup, click, fire, key, render } from "../testing";
import {
  dragNavWidth,
  dragPreviewWidth,
  SettingsLayout,
  type SettingsWidths,
} from "./SettingsLayout";
import { ThemeGrid } from "./ThemeGrid";

afterEach(cleanup);

const base = { title: "Settings", query: "", onQuery: () => {}, nav: null };

describe("the settings layout", () => {
  it("clamps a dragged navigation to 140–320 px and a preview to 70 % of the layout", () => {
    expect(dragNavWidth(190, -400)).toBe(140);
    expect(dragNavWidth(190, 900)).toBe(320);
    expect(dragNavWidth(190, 30)).toBe(220);
    expect(dragPreviewWidth(500, -2000, 1000)).toBe(700);
    expect(dragPreviewWidth(500, 2000, 1000)).toBe(240);
  });

  it("reports widths from the press's start while the first handle is dragged", () => {
    const seen: SettingsWidths[] = [];
    const { container } = render(
      <SettingsLayout
        {...base}
        preview={<div />}
        widths={{ nav: 200, preview: 400 }}
        onWidths={(w) => seen.push(w)}
      />,
    );
    const handles = container.querySelectorAll('[role="separator"]');
    expect(handles).toHaveLength(2);
    fire(handles[0], new MouseEvent("pointerdown", { bubbles: true, clientX: 100, button: 0 }));
    fire(window, new MouseEvent("pointermove", { clientX: 130 }));
    fire(window, new MouseEvent("pointermove", { clientX: -500 }));
    fire(window, new MouseEvent("pointerup", {}));
    fire(window, new MouseEvent("pointermove", { clientX: 160 }));
    expect(seen).toEqual([
      { nav: 230, preview: 400 },
      { nav: 140, preview: 400 },
    ]);
  });

  it("shows the count with its own label, highlighted only when not 0, and a Done button", () => {
    let done = 0;
    const { container, rerender } = render(
      <SettingsLayout {...base} changed={3} countLabel="{n} edited" onDone={() => (done += 1)} />,
    );
    const count = () => container.querySelector(".ht-settings__count");
    expect(count()?.textContent).toBe("3 edited");
    expect(count()?.getAttribute("data-n")).toBe("true");
    rerender(<SettingsLayout {...base} changed={0} onDone={() => (done += 1)} />);
    expect(count()?.textContent).toBe("0 changed from default");
    expect(count()?.getAttribute("data-n")).toBeNull();
    click(container.querySelector(".ht-btn"));
    expect(done).toBe(1);
    expect(container.querySelector(".ht-settings")?.getAttribute("data-preview")).toBe("false");
  });

  it("sends Ctrl+F to the search field", () => {
    const { container } = render(<SettingsLayout {...base} />);
    key(document.body, "f", { ctrlKey: true });
    expect(document.activeElement).toBe(container.querySelector(".ht-settings__hd input"));
  });
});

describe("the theme picker", () => {
  it("presses the active theme and reports a pick", () => {
    let picked = "";
    const { container } = render(<ThemeGrid active="graphite" onPick={(id) => (picked = id)} />);
    const items = [...container.querySelectorAll(".ht-themegrid__item")];
    expect(items.filter((b) => b.getAttribute("aria-pressed") === "true")).toHaveLength(1);
    click(items[1]);
    expect(picked).not.toBe("");
    expect(items[0]?.querySelectorAll(".ht-themegrid__sw > span")).toHaveLength(5);
  });
});
