// The terminal password dialog against a fake core: its own checks of the new password, what it
// sends in each mode, and a refusal of the core that keeps it open.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { PasswordModal, type PasswordMode } from "./PasswordModal";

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
  vi.useRealTimers();
});

function fields(): HTMLInputElement[] {
  return [...document.querySelectorAll<HTMLInputElement>("input[type=password]")];
}

function button(label: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

function open(mode: PasswordMode) {
  const calls: { cmd: string; args: unknown }[] = [];
  const closed = vi.fn();
  const done = vi.fn();
  const record = (cmd: string) => (args: unknown) => {
    calls.push({ cmd, args });
    if ((args as { current?: unknown }).current === "wrong") throw "Current password is wrong";
    return null;
  };
  fake = installFakeIpc({ lock_set: record("lock_set"), lock_clear: record("lock_clear") });
  render(<PasswordModal mode={mode} onClose={closed} onDone={done} />);
  return { calls, closed, done };
}

it.each([
  { next: "12345", repeat: "12345", error: "Password must be at least 6 characters" },
  { next: "123456", repeat: "123457", error: "The two passwords do not match" },
])("checks the new password before asking the core: $error", async (c) => {
  const { calls, closed } = open("set");
  const [next, repeat] = fields();
  expect(fields()).toHaveLength(2);
  expect(document.activeElement).toBe(next);
  typeInto(next, c.next);
  typeInto(repeat, c.repeat);
  click(button("Save"));
  await settle();
  expect(document.querySelector("[role=alert]")?.textContent).toBe(c.error);
  expect(calls).toEqual([]);
  expect(closed).not.toHaveBeenCalled();
});

it("sets a password with no current one and changes it with the current one", async () => {
  const set = open("set");
  expect(document.body.textContent).toContain("Signing out removes it.");
  const [next, repeat] = fields();
  typeInto(next, "пароль");
  typeInto(repeat, "пароль");
  key(repeat, "Enter");
  await settle();
  expect(set.calls).toEqual([{ cmd: "lock_set", args: { current: null, next: "пароль" } }]);
  expect(set.done).toHaveBeenCalledOnce();
  expect(set.closed).toHaveBeenCalledOnce();
  cleanup();
  fake?.uninstall();

  const change = open("change");
  const [current, next2, repeat2] = fields();
  expect(document.activeElement).toBe(current);
  typeInto(current, "old-one");
  typeInto(next2, "new-one");
  typeInto(repeat2, "new-one");
  click(button("Save"));
  await settle();
  expect(change.calls).toEqual([
    { cmd: "lock_set", args: { current: "old-one", next: "new-one" } },
  ]);
  expect(change.closed).toHaveBeenCalledOnce();
});

it("keeps the dialog open with the core's text when it refuses", async () => {
  const { calls, closed, done } = open("change");
  const [current, next, repeat] = fields();
  typeInto(current, "wrong");
  typeInto(next, "new-one");
  typeInto(repeat, "new-one");
  click(button("Save"));
  await settle();
  expect(calls).toHaveLength(1);
  expect(document.querySelector("[role=alert]")?.textContent).toBe("Current password is wrong");
  expect(closed).not.toHaveBeenCalled();
  expect(done).not.toHaveBeenCalled();
});

it("removes the password only after the hold, with the current password", async () => {
  vi.useFakeTimers();
  const { calls, closed } = open("remove");
  expect(fields()).toHaveLength(1);
  const remove = button("Remove password");
  expect(remove.disabled).toBe(true);
  typeInto(fields()[0], "old-one");
  expect(remove.disabled).toBe(false);
  act(() => {
    remove.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
  });
  expect(calls).toEqual([]);
  await act(async () => {
    await vi.runAllTimersAsync();
  });
  expect(calls).toEqual([{ cmd: "lock_clear", args: { current: "old-one" } }]);
  expect(closed).toHaveBeenCalledOnce();
});
