import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { telegramState } from "../../services/telegram";
import { LINK_POLL_MS, TelegramLinkRow, isStartLink } from "./TelegramLinkRow";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(() => Promise.resolve());
};

const START = `https://t.me/halvern_alerts_bot?start=${"a1".repeat(32)}`;

describe("the service's answers", () => {
  const NOTES = { alerts: false, halts: true };
  it.each([
    [{ available: true, bot: "@b", linked: true, chat: "@me", notes: NOTES }, true],
    [{ available: false, bot: null, linked: false, chat: null, notes: NOTES }, true],
    [{ available: true, bot: "@b", linked: true, chat: "@me" }, false],
    [{ available: true, linked: true, notes: { alerts: 1, halts: true } }, false],
    [{ available: "yes", linked: false, notes: NOTES }, false],
    [null, false],
  ])("%j reads as a state: %s", (value, reads) => {
    expect(telegramState(value) !== null).toBe(reads);
  });

  it.each([
    [START, true],
    ["https://t.me/halvern_alerts_bot?start=abc_-9", true],
    ["http://t.me/halvern_alerts_bot?start=abc", false],
    ["https://t.me.evil.example/halvern_alerts_bot?start=abc", false],
    ["https://t.me/halvern_alerts_bot?start=abc&x=1", false],
    ["https://t.me/halvern_alerts_bot?start=" + "a".repeat(65), false],
    ["javascript:alert(1)", false],
    [42, false],
  ])("%j is a start link to open: %s", (url, opens) => {
    expect(isStartLink(url)).toBe(opens);
  });
});

// The service's "/telegram" routes as a script: the state it holds, and each call made.
function serviceOf(
  initial: Record<string, unknown>,
  link: Record<string, unknown> = { url: START },
  notes: Record<string, unknown> = {},
) {
  const state = { notes: { alerts: false, halts: false }, ...initial };
  const calls: string[] = [];
  vi.stubGlobal("fetch", (url: string, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    const path = new URL(url).pathname;
    calls.push(`${method} ${path}`);
    let body: unknown = state;
    let status = 200;
    if (path === "/telegram/link" && method === "POST") {
      body = link;
      if ("error" in link) status = 503;
    }
    if (path === "/telegram/notes" && method === "PUT") {
      if ("error" in notes) {
        status = 500;
        body = notes;
      } else {
        Object.assign(state.notes as object, JSON.parse(String(init?.body)));
        body = state.notes;
      }
    }
    if (path === "/telegram/link" && method === "DELETE") {
      Object.assign(state, { linked: false, chat: null });
      return Promise.resolve(new Response(null, { status: 204 }));
    }
    return Promise.resolve(
      new Response(JSON.stringify(body), {
        status,
        headers: { "Content-Type": "application/json" },
      }),
    );
  });
  return { state, calls };
}

describe("the Telegram link row", () => {
  it("says what to set up when the service has no bot", async () => {
    serviceOf({ available: false, bot: null, linked: false, chat: null });
    const { container } = render(<TelegramLinkRow />);
    await flush();
    expect(container.textContent).toContain("HALVERN_SERVICE_TELEGRAM_TOKEN");
    expect(container.querySelector("button")).toBeNull();
  });

  it("opens the bot's start link, shows the chat once linked and unlinks it", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const service = serviceOf({
      available: true,
      bot: "@halvern_alerts_bot",
      linked: false,
      chat: null,
    });
    fake = installFakeIpc({ open_external: () => null });
    const { container } = render(<TelegramLinkRow />);
    await flush();
    click(container.querySelector("button"));
    await flush();
    expect(fake.calls).toEqual([{ command: "open_external", args: { url: START } }]);
    expect(container.textContent).toContain("Press Start");

    Object.assign(service.state, { linked: true, chat: "@trader" });
    await act(() => vi.advanceTimersByTime(LINK_POLL_MS));
    await flush();
    expect(container.querySelector('[data-testid="telegram-chat"]')?.textContent).toBe(
      "Linked to @trader",
    );

    click(container.querySelector("button"));
    await flush();
    expect(service.calls).toContain("DELETE /telegram/link");
    expect(container.textContent).toContain("Link Telegram");
  });

  it.each([
    [{ error: "telegram_unreachable" }, "cannot reach Telegram"],
    [{ url: "https://evil.example/?start=x" }, "not a Telegram link"],
  ])("opens nothing when the link is refused or not Telegram's: %j", async (link, text) => {
    serviceOf({ available: true, bot: "@halvern_alerts_bot", linked: false, chat: null }, link);
    fake = installFakeIpc({ open_external: () => null });
    const { container } = render(<TelegramLinkRow />);
    await flush();
    click(container.querySelector("button"));
    await flush();
    expect(fake.calls).toEqual([]);
    expect(container.querySelector(".ht-pane__msg")?.textContent).toContain(text);
  });

  it.each([
    [{}, "Telegram alert notifications", { alerts: true, halts: false }, null],
    [{}, "Telegram bot halt notifications", { alerts: false, halts: true }, null],
    [
      { error: "cannot keep the notes" },
      "Telegram alert notifications",
      null,
      "cannot keep the notes",
    ],
  ])(
    "a linked chat's note switch is kept by the service (%j, %s)",
    async (answer, label, kept, failure) => {
      const service = serviceOf(
        { available: true, bot: "@halvern_alerts_bot", linked: true, chat: "@trader" },
        undefined,
        answer,
      );
      const { container } = render(<TelegramLinkRow />);
      await flush();
      const toggle = container.querySelector(`[aria-label="${label}"]`);
      expect(toggle).not.toBeNull();
      click(toggle);
      await flush();
      expect(service.calls).toContain("PUT /telegram/notes");
      if (kept !== null) expect(service.state.notes).toEqual(kept);
      expect(container.querySelector(`[aria-label="${label}"]`)?.getAttribute("aria-checked")).toBe(
        String(kept !== null),
      );
      expect(container.querySelector(".ht-pane__msg")?.textContent ?? null).toBe(
        failure === null ? null : `Error: ${failure}`,
      );
    },
  );

  it("shows no note switches before a chat is linked", async () => {
    serviceOf({ available: true, bot: "@halvern_alerts_bot", linked: false, chat: null });
    const { container } = render(<TelegramLinkRow />);
    await flush();
    expect(container.querySelector('[aria-label="Telegram alert notifications"]')).toBeNull();
  });
});
