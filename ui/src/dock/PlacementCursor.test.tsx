import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fire, render } from "@halvern/ui/testing";
import { PlacementCursor } from "./PlacementCursor";

afterEach(() => cleanup());

const move = (clientX: number, clientY: number) =>
  fire(window, new MouseEvent("pointermove", { clientX, clientY }));

describe("the placement cursor", () => {
  it("shows the coin 14 px right of and 16 px below the pointer once it moves, and stops following when gone", () => {
    const { container, unmount } = render(<PlacementCursor symbol="SOLUSDT" />);
    const chip = container.querySelector(".ht-placecursor") as HTMLElement;
    expect(chip.textContent).toBe("+ SOLUSDT");
    expect(chip.style.visibility).toBe("hidden");
    move(100, 50);
    expect(chip.style.transform).toBe("translate(114px, 66px)");
    expect(chip.style.visibility).toBe("visible");
    move(7, 3);
    expect(chip.style.transform).toBe("translate(21px, 19px)");
    unmount();
    move(500, 500);
    expect(chip.style.transform).toBe("translate(21px, 19px)");
  });
});
