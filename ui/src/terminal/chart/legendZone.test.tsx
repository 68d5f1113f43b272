import { afterEach, describe, expect, it } from "vitest";
import { useRef, useState } from "react";
import { cleanup, fire, render } from "@halvern/ui/testing";
import { inLegendZone, useLegendZone } from "./legendZone";

afterEach(cleanup);

describe("the legend zone", () => {
  // A legend reaching x 150 and y 60 of the plot box: the zone is 280 wide (150 + 40 is less)
  // and 100 high.
  it.each([
    ["the top left corner", 0, 0, true],
    ["over the legend", 100, 30, true],
    ["at the zone's far corner", 280, 100, true],
    ["just right of the zone", 281, 50, false],
    ["just below the zone", 50, 101, false],
    ["left of the plot box", -1, 10, false],
    ["above the plot box", 10, -1, false],
  ])("%s (%i, %i): %s", (_what, x, y, inside) => {
    expect(inLegendZone(x, y, 150, 60)).toBe(inside);
  });

  it("a wide legend widens the zone past 280 px", () => {
    expect(inLegendZone(399, 10, 360, 20)).toBe(true);
    expect(inLegendZone(401, 10, 360, 20)).toBe(false);
  });
});

function rect(left: number, top: number, width: number, height: number): DOMRect {
  return { left, top, width, height, right: left + width, bottom: top + height } as DOMRect;
}

/** A chart root at (100, 50) with a 600 × 400 plot box and a legend 150 × 60 inside it. */
function Harness() {
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const legend = useRef<HTMLDivElement>(null);
  const shown = useLegendZone(root, box, legend);
  return (
    <div ref={setRoot} data-shown={String(shown)}>
      <div
        ref={(el) => {
          box.current = el;
          if (el) el.getBoundingClientRect = () => rect(100, 50, 600, 400);
        }}
      >
        <div
          ref={(el) => {
            legend.current = el;
            if (el) el.getBoundingClientRect = () => rect(100, 50, 150, 60);
          }}
        />
      </div>
      <div className="overlay" />
    </div>
  );
}

describe("following the pointer", () => {
  it("shows near the legend, also through an overlay, and hides on leaving", () => {
    const { container } = render(<Harness />);
    const root = container.firstElementChild!;
    const at = (target: Element, x: number, y: number) =>
      fire(target, new MouseEvent("pointermove", { bubbles: true, clientX: x, clientY: y }));
    const shown = () => root.getAttribute("data-shown");
    at(root, 200, 80);
    expect(shown()).toBe("true");
    at(root, 500, 300);
    expect(shown()).toBe("false");
    at(root.querySelector(".overlay")!, 300, 120);
    expect(shown()).toBe("true");
    // Right of the plot box (over the price axis) is outside it.
    at(root, 120 + 600, 60);
    expect(shown()).toBe("false");
    at(root, 200, 80);
    fire(root, new MouseEvent("pointerleave"));
    expect(shown()).toBe("false");
  });
});
