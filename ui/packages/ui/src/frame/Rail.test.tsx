import { afterEach, describe, expect, it } from "vitest";
import { cleanup, click, render } from "../testing";
import { Rail, railBadgeText } from "./Rail";

afterEach(cleanup);

describe("the section rail", () => {
  it.each([
    [100, "99+"],
    [99, "99"],
    [0, null],
    [undefined, null],
  ])("a badge of %s reads %s", (badge, text) => {
    expect(railBadgeText(badge)).toBe(text);
  });

  const groups = [
    {
      id: "v",
      label: "Views",
      items: [{ id: "terminal", label: "Terminal", icon: "T", badge: 3 }],
    },
    { id: "p", label: "Panels", items: [{ id: "radar", label: "Radar", icon: "R" }] },
  ];

  it("marks the current item, tips to the right and reports a selection", () => {
    let picked = "";
    const { container } = render(
      <Rail groups={groups} current="terminal" logo="L" onSelect={(id) => (picked = id)} />,
    );
    const buttons = container.querySelectorAll(".ht-rail__btn");
    expect(buttons[0]?.getAttribute("aria-current")).toBe("true");
    expect(buttons[1]?.getAttribute("aria-current")).toBeNull();
    expect(buttons[1]?.getAttribute("data-tip-pos")).toBe("right");
    expect(buttons[1]?.getAttribute("title")).toBeNull();
    click(buttons[1]);
    expect(picked).toBe("radar");
    expect(container.querySelectorAll(".ht-rail__glabel")).toHaveLength(2);
    expect(container.querySelector(".ht-rail__logo")).not.toBeNull();
  });

  it("shows no group labels and no logo when horizontal", () => {
    const { container } = render(
      <Rail groups={groups} current={null} logo="L" orientation="horizontal" onSelect={() => {}} />,
    );
    expect(container.querySelector(".ht-rail__glabel")).toBeNull();
    expect(container.querySelector(".ht-rail__logo")).toBeNull();
  });
});
