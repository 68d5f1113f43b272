// For the bots' page tests: a bot service on loopback whose answers each test writes, recording
// every write it receives, and the pages' service origin pointed at it before the modules under
// test load (the pages read their origins once, at load).

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { vi } from "vitest";

export interface ServiceRequest {
  method: string;
  url: string;
  body: Record<string, unknown>;
}

export interface ServiceAnswer {
  status?: number;
  body: unknown;
}

export type ServiceRoutes = (req: ServiceRequest) => ServiceAnswer;

export interface FakeBotService {
  writes: ServiceRequest[];
  setRoutes(routes: ServiceRoutes): void;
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
      res.writeHead(answer.status ?? 200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(answer.body));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const meta = document.createElement("meta");
  meta.name = "ht-origins";
  meta.content = JSON.stringify({
    "service.api": `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
  });
  document.head.querySelector('meta[name="ht-origins"]')?.remove();
  document.head.appendChild(meta);
  vi.resetModules();
  return {
    writes,
    setRoutes: (next) => {
      current = next;
    },
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
