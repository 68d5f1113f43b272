import { afterEach, describe, expect, it, vi } from "vitest";
import { act, useSyncExternalStore } from "react";
import { cleanup, click, render } from "@halvern/ui/testing";
import { NotificationLane } from "./NotificationLane";
import { NotificationBell } from "../app/NotificationBell";
import {
  clearNotifHistory,
  createNotifStore,
  pushGlobal,
  unseenNotifCount,
  useGlobalToasts,
  type Notif,
} from "./notifications";

afterEach(() => {
  cleanup();
  clearNotifHistory();
  vi.useRealTimers();
});

const notif = (i: number, extra: Partial<Notif> = {}): Notif => ({
  id: `:${i}`,
  kind: "fill",
  title: `Card ${i}`,
  detail: "",
  createdAt: Date.now(),
  ttlMs: 4000,
  ...extra,
});

const titles = () =>
  [...document.querySelectorAll(".ht-toast__title")].map((el) => el.textContent ?? "");

describe("notification lane", () => {
  it("a window lane shows the newest three and the win badge on a won trade", () => {
    const items = [1, 2, 3, 4].map((i) => notif(i));
    render(<NotificationLane items={items} onDismiss={() => {}} />);
    expect(titles()).toEqual(["Card 2", "Card 3", "Card 4"]);
    act(() => {
      window.dispatchEvent(
        new CustomEvent("ht:trade-won", { detail: { rp: 12.5, symbol: "ETHUSDT" } }),
      );
    });
    expect(document.querySelector(".ht-win-badge")?.textContent).toBe("+$12.50 · ETHUSDT");
  });

  it("a card a panel lane shows is left out of the window's lane, and comes back once the panel goes", () => {
    const store = createNotifStore();
    const Both = ({ panel }: { panel: boolean }) => {
      const local = useSyncExternalStore(store.subscribe, store.getItems);
      const global = useGlobalToasts();
      return (
        <>
          {panel && <NotificationLane items={local} onDismiss={() => {}} anchor="panel" />}
          <NotificationLane items={global} onDismiss={() => {}} />
        </>
      );
    };
    const { rerender } = render(<Both panel />);
    act(() => {
      store.push({ kind: "fill", title: "Order placed", detail: "BUY 0.004" });
    });
    expect(titles()).toEqual(["Order placed"]);
    expect(document.querySelector(".ht-toast-lane--panel .ht-toast")).not.toBeNull();
    rerender(<Both panel={false} />);
    expect(titles()).toEqual(["Order placed"]);
    expect(document.querySelector(".ht-toast-lane--window .ht-toast")).not.toBeNull();
  });

  it("an empty panel lane draws nothing", () => {
    const { container } = render(
      <NotificationLane items={[]} onDismiss={() => {}} anchor="panel" />,
    );
    expect(container.innerHTML).toBe("");
  });

  it("the close button dismisses without running the card's own click", () => {
    const onClick = vi.fn();
    const onDismiss = vi.fn();
    render(<NotificationLane items={[notif(1, { onClick })]} onDismiss={onDismiss} />);
    click(document.querySelector(".ht-toast__close"));
    expect(onDismiss).toHaveBeenCalledWith(":1");
    expect(onClick).not.toHaveBeenCalled();
    click(document.querySelector(".ht-toast"));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("a card that arrives late starts fading at once", () => {
    vi.useFakeTimers();
    render(
      <NotificationLane
        items={[notif(1, { createdAt: Date.now() - 3500 })]}
        onDismiss={() => {}}
      />,
    );
    act(() => {
      vi.advanceTimersByTime(0);
    });
    expect(document.querySelector(".ht-toast")?.getAttribute("data-fading")).toBe("true");
  });
});

describe("notification bell", () => {
  it("opening marks everything seen, and Clear empties the history", () => {
    pushGlobal({ kind: "reject", title: "Order rejected", detail: "" });
    render(<NotificationBell />);
    expect(unseenNotifCount()).toBe(1);
    click(document.querySelector('[aria-label="Notifications"]'));
    expect(unseenNotifCount()).toBe(0);
    expect(document.querySelector(".ht-notif-row__title")?.textContent).toBe("Order rejected");
    expect(document.querySelector(".ht-notif-row__age")?.textContent).toBe("0s ago");
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "Clear"));
    expect(document.querySelector(".ht-notif-pop__empty")?.textContent).toBe(
      "No notifications yet",
    );
  });
});
