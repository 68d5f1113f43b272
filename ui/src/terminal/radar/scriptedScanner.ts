/// <reference types="node" />
// Test support: a scripted market-scanner stream on loopback. It speaks enough of RFC 6455 for
// the pages' stream clients (handshake, server text frames, the client's close), sends what the
// test tells it, and can drop every connection at once. The test files that use it run in Node's
// environment with the standard WebSocket client that Node itself ships (jsdom's wrapper hands
// Node's event target events of its own realm, which Node refuses).

import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { WebSocket as NodeWebSocket } from "undici";
import { vi } from "vitest";
import { acceptWebSocket, textFrame } from "../../shared/loopbackWebSocket";

/** Gives the page code under test the standard WebSocket client. */
export function installWebSocket(): void {
  vi.stubGlobal("WebSocket", NodeWebSocket);
}

export class ScriptedScanner {
  /** Request of every connection so far, oldest first. */
  readonly requests: IncomingMessage[] = [];
  private sockets = new Set<Socket>();
  private server: Server;
  private port = 0;

  private constructor() {
    this.server = createServer((_req, res) => {
      res.statusCode = 426;
      res.end();
    });
    this.server.on("upgrade", (req: IncomingMessage, socket: Socket) => {
      const key = req.headers["sec-websocket-key"];
      if (typeof key !== "string") {
        socket.destroy();
        return;
      }
      acceptWebSocket(socket, key);
      this.requests.push(req);
      this.sockets.add(socket);
      socket.on("close", () => this.sockets.delete(socket));
      socket.on("error", () => this.sockets.delete(socket));
    });
  }

  static async start(): Promise<ScriptedScanner> {
    const scanner = new ScriptedScanner();
    await new Promise<void>((resolve) => scanner.server.listen(0, "127.0.0.1", resolve));
    scanner.port = (scanner.server.address() as AddressInfo).port;
    return scanner;
  }

  get url(): string {
    return `ws://127.0.0.1:${this.port}/ws`;
  }

  /** Connections open right now. */
  get open(): number {
    return this.sockets.size;
  }

  /** Sends a JSON value (or raw text) to every open connection. */
  send(message: unknown): void {
    const text = typeof message === "string" ? message : JSON.stringify(message);
    for (const socket of this.sockets) socket.write(textFrame(text));
  }

  /** Cuts every connection without a closing handshake, as a lost network would. */
  dropAll(): void {
    for (const socket of this.sockets) socket.destroy();
    this.sockets.clear();
  }

  async stop(): Promise<void> {
    this.dropAll();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }
}

/** Waits until `check` holds, polling every 5 ms; fails after `timeoutMs`. */
export async function until(check: () => boolean, what: string, timeoutMs = 3000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
