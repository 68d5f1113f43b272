// The main window's session owner hands the session token to the service client and connects
// the client for the window's other requests.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { serviceRequest } from "../shared/serviceRequest";
import { Root } from "../Root";
import { API_ORIGIN, getApiToken, setApiToken } from "../services/api";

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
  setApiToken(null);
  vi.unstubAllGlobals();
});

it("sets the token from get_session and authChanged and clears it on sign-out", async () => {
  fake = installFakeIpc({
    lock_status: () => ({ enabled: false, unlocked: true }),
    get_session: () => ({ token: "t0", user: { id: "1", nickname: "Ann" } }),
    logout: () => null,
  });
  render(<Root route={{ kind: "main" }} />);
  await settle();
  expect(getApiToken()).toBe("t0");

  const installed = fake;
  act(() => installed.emit("authChanged", { ok: true, session: { token: "t1", user: null } }));
  expect(getApiToken()).toBe("t1");
  act(() => installed.emit("authChanged", { ok: false }));
  expect(getApiToken()).toBeNull();
});

it("connects the service client once the main window mounts", async () => {
  fake = installFakeIpc({
    lock_status: () => ({ enabled: false, unlocked: true }),
    get_session: () => null,
  });
  // Nothing leaves the machine: the request stops at a recording stand-in for the network.
  const urls: string[] = [];
  vi.stubGlobal("fetch", (url: string) => {
    urls.push(url);
    return Promise.resolve(new Response(null, { status: 204 }));
  });
  render(<Root route={{ kind: "main" }} />);
  await settle();
  await expect(serviceRequest("/me")).resolves.toBeUndefined();
  expect(urls).toEqual([`${API_ORIGIN}/me`]);
});
