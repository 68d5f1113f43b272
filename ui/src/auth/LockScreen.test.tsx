// The lock gate with its lock screen against a fake core: wrong, right and refused passwords, the
// warning before signing out of a locked terminal, and the keyring screen while the core cannot
// read the system keyring.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadTranslations, setLang } from "@halvern/ui";
import { cleanup, click, fire, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { LockGate } from "../app/LockGate";
import { LockScreen } from "./LockScreen";

let fake: InstalledFakeIpc | null = null;

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

afterEach(() => {
  setLang("en");
  cleanup();
  fake?.uninstall();
  fake = null;
});

async function submit(password: string) {
  const input = document.querySelector("input[type=password]");
  act(() => typeInto(input, password));
  act(() =>
    fire(document.querySelector("form"), new Event("submit", { bubbles: true, cancelable: true })),
  );
  await settle();
}

it.each([
  { reply: false, shown: "Wrong password", opens: false },
  { reply: "Too many attempts - wait 30 s", shown: "Too many attempts - wait 30 s", opens: false },
  { reply: true, shown: "content", opens: true },
])("a check answering $reply shows $shown", async (c) => {
  const tried: unknown[] = [];
  fake = installFakeIpc({
    lock_status: () => ({ enabled: true, unlocked: false }),
    lock_verify: (args) => {
      tried.push(args);
      // The core answers a failure with its text alone.
      if (typeof c.reply === "string") throw c.reply;
      return c.reply;
    },
  });
  render(
    <LockGate>
      <div>content</div>
    </LockGate>,
  );
  await settle();
  expect(document.body.textContent).toContain("The terminal is locked");
  await submit("secret1");
  expect(tried).toEqual([{ password: "secret1" }]);
  expect(document.body.textContent).toContain(c.shown);
  expect(document.body.textContent?.includes("The terminal is locked")).toBe(!c.opens);
  if (c.reply === false) {
    expect((document.querySelector("input[type=password]") as HTMLInputElement).value).toBe("");
  }
});

it("does not check an empty password", async () => {
  let calls = 0;
  fake = installFakeIpc({
    lock_status: () => ({ enabled: true, unlocked: false }),
    lock_verify: () => ++calls,
  });
  render(<LockGate>content</LockGate>);
  await settle();
  await submit("");
  expect(calls).toBe(0);
});

describe("signing out of the locked terminal", () => {
  const buttonNamed = (name: string) =>
    [...document.querySelectorAll("button")].find((b) => b.textContent === name);

  // The lock screen with `logout` answering as given; `reload` stands for the page's reload.
  async function locked(logout: () => unknown) {
    const reload = vi.fn();
    const calls: string[] = [];
    fake = installFakeIpc({
      logout: () => {
        calls.push("logout");
        return logout();
      },
    });
    render(<LockScreen onUnlocked={() => {}} reload={reload} />);
    await settle();
    return { reload, calls };
  }

  it.each([
    {
      lang: "en" as const,
      forgot: "Forgot password? Sign out",
      warning: "also forgets the exchange API keys stored on this computer",
      confirm: "Sign out and forget the keys",
      cancel: "Cancel",
    },
    {
      lang: "ru" as const,
      forgot: "Забыли пароль? Выйти из аккаунта",
      warning: "забудет API-ключи бирж, сохранённые на этом компьютере",
      confirm: "Выйти и забыть ключи",
      cancel: "Отмена",
    },
  ])("says in $lang that the keys go before it signs out", async (c) => {
    setLang(c.lang);
    await loadTranslations();
    const { reload, calls } = await locked(() => null);
    expect(document.body.textContent).not.toContain(c.warning);
    act(() => click(buttonNamed(c.forgot)));
    expect(document.querySelector('[role="note"]')?.textContent).toContain(c.warning);
    expect(calls).toEqual([]);

    // Cancel goes back without signing out.
    act(() => click(buttonNamed(c.cancel)));
    expect(document.body.textContent).not.toContain(c.warning);
    expect(calls).toEqual([]);

    act(() => click(buttonNamed(c.forgot)));
    act(() => click(buttonNamed(c.confirm)));
    await settle();
    expect(calls).toEqual(["logout"]);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("stays locked and shows the core's reason when the password had to stay", async () => {
    setLang("ru");
    await loadTranslations();
    const { reload } = await locked(() => {
      throw "signed out, but the terminal password stays because the stored exchange keys could not be forgotten: keyring delete failed: no answer";
    });
    act(() => click(buttonNamed("Забыли пароль? Выйти из аккаунта")));
    act(() => click(buttonNamed("Выйти и забыть ключи")));
    await settle();
    expect(reload).not.toHaveBeenCalled();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      "выход выполнен, но пароль терминала остался, потому что сохранённые ключи бирж не удалось забыть: keyring delete failed: no answer",
    );
    expect(document.body.textContent).toContain("Терминал заблокирован");
  });
});

describe("while the core cannot read the system keyring", () => {
  const OUTAGE = "system keyring unavailable: Could not connect: No such file or directory";
  const text = () => document.body.textContent ?? "";
  const button = (name: string) =>
    [...document.querySelectorAll("button")].find((b) => b.textContent === name);

  // The gate's first question meets the outage; a Retry gets `retried`.
  function start(retried: () => unknown) {
    let asked = 0;
    fake = installFakeIpc({
      lock_status: () => {
        asked += 1;
        if (asked === 1) throw OUTAGE;
        return retried();
      },
    });
    render(
      <LockGate>
        <div>content</div>
      </LockGate>,
    );
    return () => asked;
  }

  it("says why with what to start, and Continue without trading opens the window", async () => {
    start(() => ({ enabled: false, unlocked: true }));
    await settle();
    expect(text()).toContain("The system keyring is unavailable");
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      "Could not connect: No such file or directory",
    );
    expect(text()).toContain("gnome-keyring");
    expect(text()).not.toContain("content");
    act(() => click(button("Continue without trading")));
    expect(text()).toContain("content");
    expect(text()).not.toContain("The system keyring is unavailable");
  });

  it.each([
    {
      retried: () => {
        throw "system keyring unavailable: keyring did not answer";
      },
      shown: "keyring did not answer",
    },
    { retried: () => ({ enabled: true, unlocked: false }), shown: "The terminal is locked" },
    { retried: () => ({ enabled: false, unlocked: true }), shown: "content" },
  ])("asks again on Retry and shows $shown", async (c) => {
    const asked = start(c.retried);
    await settle();
    act(() => click(button("Retry")));
    await settle();
    expect(asked()).toBe(2);
    expect(text()).toContain(c.shown);
  });
});
