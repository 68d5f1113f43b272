// The lock gate with its lock screen against a fake core: wrong, right and refused passwords.
import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { cleanup, fire, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { LockGate } from "../app/LockGate";

let fake: InstalledFakeIpc | null = null;

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

afterEach(() => {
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
