/// <reference types="node" />
// Test support: the server side of RFC 6455 that the pages' loopback stand-ins speak (the
// handshake's answer, server text frames, the answer to a client's close). It needs no WebSocket
// library, so it loads in either test environment.

import { createHash } from "node:crypto";
import type { Duplex } from "node:stream";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

/** Answers the upgrade request that sent `key`; the only client frame acted on afterwards is
 *  close (opcode 8), answered with a close that ends the connection. */
export function acceptWebSocket(socket: Duplex, key: string): void {
  const accept = createHash("sha1")
    .update(key + GUID)
    .digest("base64");
  socket.write(
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
  socket.on("data", (chunk: Buffer) => {
    if (chunk.length > 0 && ((chunk[0] as number) & 0x0f) === 0x8)
      socket.end(Buffer.from([0x88, 0]));
  });
}

export function textFrame(text: string): Buffer {
  const body = Buffer.from(text, "utf8");
  let head: Buffer;
  if (body.length < 126) {
    head = Buffer.from([0x81, body.length]);
  } else if (body.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 126;
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  return Buffer.concat([head, body]);
}
