// A trivial relay in Node with `ws`, for context in the relay benchmark: two
// sockets per room ("/ws/a" and "/ws/b"), every message passed to the other.
// Prints {"port": N} once it listens on 127.0.0.1.

import { WebSocketServer } from "ws";

const rooms = new Map(); // room -> {a, b}
const server = new WebSocketServer({ host: "127.0.0.1", port: 0, maxPayload: 16 * 1024 * 1024 });

server.on("connection", (ws, request) => {
  const url = new URL(request.url, "http://relay");
  const room = url.searchParams.get("r") ?? "";
  const side = url.pathname === "/ws/a" ? "a" : "b";
  const other = side === "a" ? "b" : "a";
  if (!rooms.has(room)) rooms.set(room, {});
  const sockets = rooms.get(room);
  sockets[side] = ws;
  ws.on("message", (data, isBinary) => sockets[other]?.send(data, { binary: isBinary }));
  ws.on("close", () => {
    if (sockets[side] === ws) delete sockets[side];
  });
});
server.on("listening", () => console.log(JSON.stringify({ port: server.address().port })));
