import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { choiceDialog, confirmDialog, DialogHost, promptDialog } from "./dialogs";
import { ErrorBoundary } from "./ErrorBoundary";
import { HoldHintLayer, placeHint, useHoldHint } from "./holdHint";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const title = () => document.querySelector(".ht-modal__title")?.textContent ?? null;
const footerButtons = () => [
  ...document.querySelectorAll<HTMLButtonElement>(".ht-modal__ft button"),
];

async function settle() {
  await act(async () => {});
}

describe("the dialog queue", () => {
  it("shows a second confirm only after the first is answered, each promise with its answer", async () => {
    render(<DialogHost />);
    let first: boolean | null = null;
    let second: boolean | null = null;
    act(() => {
      void confirmDialog({ title: "Close BTC?" }).then((v) => (first = v));
      void confirmDialog({ title: "Close ETH?", tone: "danger", confirmLabel: "Close it" }).then(
        (v) => (second = v),
      );
    });
    expect(document.querySelectorAll(".ht-modal")).toHaveLength(1);
    expect(title()).toBe("Close BTC?");
    click(footerButtons()[1]);
    await settle();
    expect(first).toBe(true);
    expect(title()).toBe("Close ETH?");
    expect(footerButtons().map((b) => [b.textContent, b.className])).toEqual([
      ["Cancel", "ht-btn ht-btn--ghost"],
      ["Close it", "ht-btn ht-btn--danger"],
    ]);
    click(footerButtons()[0]);
    await settle();
    expect(second).toBe(false);
    expect(document.querySelector(".ht-modal")).toBeNull();
  });

  it.each([
    [false, "Close"],
    [true, "BUY market"],
  ])(
    "a confirm asked to focus its send button (%s) has %s focused first",
    async (focusConfirm, label) => {
      render(<DialogHost />);
      act(() => {
        void confirmDialog({
          title: "Market BUY — send it?",
          confirmLabel: "BUY market",
          focusConfirm,
        });
      });
      await settle();
      const focused = document.activeElement as HTMLElement | null;
      const shown = focused?.getAttribute("aria-label") ?? focused?.textContent;
      key(document.body, "Escape");
      await settle();
      expect(shown).toBe(label);
    },
  );

  it.each([
    ["confirm", () => confirmDialog({ title: "T" }), false],
    ["choice", () => choiceDialog({ title: "T", options: [{ value: 1, label: "One" }] }), null],
    ["prompt", () => promptDialog({ title: "T" }), null],
  ])("Escape on a %s resolves %s", async (_, open, expected) => {
    render(<DialogHost />);
    let answer: unknown = "pending";
    act(() => {
      void open().then((v) => (answer = v));
    });
    key(document.body, "Escape");
    await settle();
    expect(answer).toBe(expected);
  });

  it("resolves a choice with the picked value", async () => {
    render(<DialogHost />);
    let answer: unknown = null;
    act(() => {
      void choiceDialog({
        title: "Unsaved changes",
        options: [
          { value: "save", label: "Save" },
          { value: "drop", label: "Discard", tone: "danger" },
        ],
      }).then((v) => (answer = v));
    });
    expect(footerButtons()[1]?.className).toBe("ht-btn ht-btn--danger");
    click(footerButtons()[1]);
    await settle();
    expect(answer).toBe("drop");
  });

  it("gives a prompt's field the focus, disables submit for blanks and treats Enter there as cancel", async () => {
    render(<DialogHost />);
    let answer: unknown = "pending";
    act(() => {
      void promptDialog({ title: "Timeframe" }).then((v) => (answer = v));
    });
    const input = document.querySelector<HTMLInputElement>(".ht-modal input")!;
    expect(document.activeElement).toBe(input);
    typeInto(input, "   ");
    expect(footerButtons()[1]?.disabled).toBe(true);
    key(input, "Enter");
    await settle();
    expect(answer).toBeNull();
  });

  it("submits a prompt's untouched initial text, trimmed text otherwise", async () => {
    render(<DialogHost />);
    let a: unknown = null;
    let b: unknown = null;
    act(() => {
      void promptDialog({ title: "Share", initial: "7" }).then((v) => (a = v));
      void promptDialog({ title: "Name" }).then((v) => (b = v));
    });
    click(footerButtons()[1]);
    await settle();
    expect(a).toBe("7");
    const input = document.querySelector<HTMLInputElement>(".ht-modal input")!;
    expect(input.value).toBe("");
    typeInto(input, "  scalp layout ");
    key(input, "Enter");
    await settle();
    expect(b).toBe("scalp layout");
  });
});

describe("hold hints", () => {
  function Control({ text }: { text: string }) {
    const handlers = useHoldHint(text);
    return (
      <button type="button" {...handlers}>
        split
      </button>
    );
  }

  const press = (el: Element | null) =>
    fire(el, new PointerEvent("pointerdown", { bubbles: true, clientX: 100, clientY: 50 }));
  const hintText = () => document.querySelector('[role="tooltip"]')?.textContent ?? null;

  it("shows after 2 s of holding, not at 1.9 s, and hides 4 s later", () => {
    vi.useFakeTimers();
    const { container } = render(
      <>
        <Control text="Drag to resize; Shift snaps" />
        <HoldHintLayer />
      </>,
    );
    press(container.querySelector("button"));
    act(() => vi.advanceTimersByTime(1900));
    expect(hintText()).toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(hintText()).toBe("Drag to resize; Shift snaps");
    act(() => vi.advanceTimersByTime(3999));
    expect(hintText()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(hintText()).toBeNull();
  });

  it("hides on release and on a drag", () => {
    vi.useFakeTimers();
    const { container } = render(
      <>
        <Control text="hint" />
        <HoldHintLayer />
      </>,
    );
    const button = container.querySelector("button");
    press(button);
    act(() => vi.advanceTimersByTime(2000));
    fire(button, new PointerEvent("pointerup", { bubbles: true }));
    expect(hintText()).toBeNull();
    press(button);
    fire(button, new PointerEvent("pointermove", { bubbles: true, buttons: 1 }));
    act(() => vi.advanceTimersByTime(5000));
    expect(hintText()).toBeNull();
  });

  it.each([
    [100, 50, 1000, 800, { left: 112, top: 64 }],
    [-50, -50, 1000, 800, { left: 8, top: 8 }],
    [990, 790, 1000, 800, { left: 740, top: 756 }],
    [10, 10, 200, 40, { left: -60, top: -4 }],
  ])("a press at %i,%i in %i×%i places the hint at %j", (x, y, w, h, place) => {
    expect(placeHint(x, y, w, h)).toEqual(place);
  });
});

describe("ErrorBoundary", () => {
  let crash = true;
  function Chart() {
    if (crash) throw new Error("bad candle");
    return <div id="chart">chart</div>;
  }

  it("shows the crash card with its label and renders the panel again on Reload", () => {
    crash = true;
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <ErrorBoundary label="chart">
        <Chart />
      </ErrorBoundary>,
    );
    expect(container.textContent).toContain("The chart panel crashed");
    expect(container.textContent).toContain("bad candle");
    expect(logged.mock.calls.some((c) => c[0] === "[ErrorBoundary chart]")).toBe(true);
    crash = false;
    click(container.querySelector("button"));
    expect(container.querySelector("#chart")).not.toBeNull();
  });

  it("covers the window without a label, and clears on a new reset key", () => {
    crash = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container, rerender } = render(
      <ErrorBoundary fullscreen resetKey="terminal">
        <Chart />
      </ErrorBoundary>,
    );
    const card = container.querySelector<HTMLElement>('[role="alert"]')!;
    expect(card.textContent).toContain("Something broke while rendering");
    expect(card.style.position).toBe("fixed");
    crash = false;
    rerender(
      <ErrorBoundary fullscreen resetKey="bots">
        <Chart />
      </ErrorBoundary>,
    );
    expect(container.querySelector("#chart")).not.toBeNull();
  });
});
