// @vitest-environment jsdom
/// <reference types="node" />
// The service client against a real HTTP server on loopback: headers, errors, 204, the expired
// session event and the health flag.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

type Handler = (req: IncomingMessage, res: ServerResponse) => void;
let handler: Handler = (_req, res) => res.end();
let server: Server;
let origin = "";

vi.mock("../shared/origins", () => ({
  get API_ORIGIN() {
    return origin;
  },
}));

const { api, ApiError, getApiToken, setApiToken, subscribeApiSession } = await import("./api");
const health = await import("./apiHealth");

beforeAll(async () => {
  server = createServer((req, res) => handler(req, res));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
afterEach(() => {
  setApiToken(null);
  health.reportApiOk();
});

function answer(status: number, body: string, statusText?: string): Handler {
  return (_req, res) => {
    res.statusCode = status;
    if (statusText) res.statusMessage = statusText;
    res.end(body);
  };
}

describe("api", () => {
  it("sends JSON with the bearer token, replacing the caller's content type", async () => {
    let seen: IncomingMessage | undefined;
    handler = (req, res) => {
      seen = req;
      res.end('{"user":{"id":"1"}}');
    };
    setApiToken("tok");
    const reply = await api("/me?x=1", { headers: { "Content-Type": "text/plain", "X-A": "b" } });
    expect(reply).toEqual({ user: { id: "1" } });
    expect(seen?.url).toBe("/me?x=1");
    expect(seen?.method).toBe("GET");
    expect(seen?.headers["content-type"]).toBe("application/json");
    expect(seen?.headers.authorization).toBe("Bearer tok");
    expect(seen?.headers["x-a"]).toBe("b");
  });

  it.each([
    { status: 500, body: '{"error":"broken"}', message: "broken" },
    { status: 500, body: '{"error":null}', message: "Server Error" },
    { status: 502, body: "<html>bad gateway</html>", message: "Server Error" },
    { status: 404, body: "", message: "Server Error" },
  ])("rejects status $status with body $body as ApiError '$message'", async (c) => {
    handler = answer(c.status, c.body, "Server Error");
    const error = await api("/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as InstanceType<typeof ApiError>).status).toBe(c.status);
    expect((error as Error).message).toBe(c.message);
  });

  it("resolves 204 to nothing and rejects a 200 that is not JSON with a parse error", async () => {
    handler = answer(204, "");
    await expect(api("/logout", { method: "POST" })).resolves.toBeUndefined();
    handler = answer(200, "not json");
    const error = await api("/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SyntaxError);
  });

  it("drops the token and raises one session-expired event for concurrent 401s", async () => {
    handler = answer(401, '{"error":"unauthorized"}');
    const expired = vi.fn();
    window.addEventListener("ht:session-expired", expired);
    setApiToken("tok");
    const results = await Promise.allSettled([api("/a"), api("/b")]);
    window.removeEventListener("ht:session-expired", expired);
    expect(results.every((r) => r.status === "rejected" && r.reason instanceof ApiError)).toBe(
      true,
    );
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getApiToken()).toBeNull();
  });

  it("raises no event for a 401 without a token, nor for a token already replaced", async () => {
    const expired = vi.fn();
    window.addEventListener("ht:session-expired", expired);
    handler = answer(401, "{}");
    await expect(api("/a")).rejects.toBeInstanceOf(ApiError);

    let release: () => void = () => {};
    const arrived = new Promise<void>((resolve) => {
      handler = (req, res) => {
        release = () => answer(401, "{}")(req, res);
        resolve();
      };
    });
    setApiToken("old");
    const late = api("/slow").catch((e: unknown) => e);
    await arrived;
    setApiToken("new");
    release();
    expect(await late).toBeInstanceOf(ApiError);
    window.removeEventListener("ht:session-expired", expired);
    expect(expired).not.toHaveBeenCalled();
    expect(getApiToken()).toBe("new");
  });
});

describe("session listeners", () => {
  it("hear of each new token, not of the same one again nor of a cleared one", () => {
    const heard = vi.fn();
    const unsubscribe = subscribeApiSession(heard);
    for (const token of ["a", "a", null, "b", "b", undefined, "c"]) setApiToken(token);
    expect(heard).toHaveBeenCalledTimes(3);
    unsubscribe();
    setApiToken("d");
    expect(heard).toHaveBeenCalledTimes(3);
  });
});

describe("health flag", () => {
  it("goes down after two transport failures in a row and up again on any answer", async () => {
    const listener = vi.fn();
    const stop = health.subscribeApiHealth(listener);
    const live = origin;
    origin = "http://127.0.0.1:1"; // nothing listens there
    await expect(api("/a")).rejects.toBeTruthy();
    expect(health.getApiHealth()).toBe("ok");
    await expect(api("/a")).rejects.toBeTruthy();
    expect(health.getApiHealth()).toBe("down");
    await expect(api("/a")).rejects.toBeTruthy();
    expect(listener).toHaveBeenCalledTimes(1);
    origin = live;
    handler = answer(500, "{}");
    await expect(api("/a")).rejects.toBeInstanceOf(ApiError);
    expect(health.getApiHealth()).toBe("ok");
    expect(listener).toHaveBeenCalledTimes(2);
    stop();
  });

  it("one failure followed by an answer keeps it ok without calling listeners", () => {
    const listener = vi.fn();
    const stop = health.subscribeApiHealth(listener);
    health.reportApiNetworkFail();
    health.reportApiOk();
    health.reportApiNetworkFail();
    expect(health.getApiHealth()).toBe("ok");
    expect(listener).not.toHaveBeenCalled();
    stop();
  });
});
