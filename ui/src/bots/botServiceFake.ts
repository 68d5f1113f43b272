// For the bots' page tests: a bot service on loopback whose answers each test writes, recording
// every write it receives, and the pages' service origin pointed at it before the modules under
// test load (the pages read their origins once, at load). Its "/bots-ws" accepts the pages' live
// channel and sends the frames a test gives it, over a real socket.

import { createServer, type Server } from "node:http";
import type { Duplex } from "node:stream";
import type { AddressInfo } from "node:net";
import { vi } from "vitest";
import { acceptWebSocket, textFrame } from "../shared/loopbackWebSocket";

export interface ServiceRequest {
  method: string;
  url: string;
  body: Record<string, unknown>;
}

export interface ServiceAnswer {
  status?: number;
  body: unknown;
  /** The answer, read when the request arrived, is sent once this settles. */
  heldUntil?: Promise<void>;
}

export type ServiceRoutes = (req: ServiceRequest) => ServiceAnswer;

export interface FakeBotService {
  writes: ServiceRequest[];
  setRoutes(routes: ServiceRoutes): void;
  /** Sends one frame to every open live channel. */
  frame(msg: unknown): void;
  /** The live channels connected and not yet closed. */
  channels(): number;
  close(): Promise<void>;
}

/** Starts the service and points the pages at it; later dynamic imports see its origin. */
export async function startFakeBotService(routes: ServiceRoutes): Promise<FakeBotService> {
  let current = routes;
  const writes: ServiceRequest[] = [];
  const server: Server = createServer((req, res) => {
    let text = "";
    req.on("data", (c: Buffer) => (text += c.toString()));
    req.on("end", () => {
      const request: ServiceRequest = {
        method: req.method ?? "",
        url: req.url ?? "",
        body: text === "" ? {} : (JSON.parse(text) as Record<string, unknown>),
      };
      if (request.method !== "GET") writes.push(request);
      const answer = current(request);
      const sent = JSON.stringify(answer.body);
      void (answer.heldUntil ?? Promise.resolve()).then(() => {
        res.writeHead(answer.status ?? 200, { "Content-Type": "application/json" });
        res.end(sent);
      });
    });
  });
  const sockets = new Set<Duplex>();
  server.on("upgrade", (req, socket: Duplex) => {
    const key = req.headers["sec-websocket-key"];
    if (!(req.url ?? "").startsWith("/bots-ws?") || typeof key !== "string") {
      socket.destroy();
      return;
    }
    acceptWebSocket(socket, key);
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const meta = document.createElement("meta");
  meta.name = "ht-origins";
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  // The public market routes the bot screens read (the 24-hour tickers) answer here too.
  meta.content = JSON.stringify({ "service.api": origin, "binance.futures.rest": origin });
  document.head.querySelector('meta[name="ht-origins"]')?.remove();
  document.head.appendChild(meta);
  vi.resetModules();
  return {
    writes,
    setRoutes: (next) => {
      current = next;
    },
    frame: (msg) => {
      for (const socket of sockets) socket.write(textFrame(JSON.stringify(msg)));
    },
    channels: () => sockets.size,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
