// The runtime's floor for the relay benchmark: a Durable Object that only
// forwards bytes between two sockets of a room ("/ws/a" and "/ws/b"), with
// the same Hibernation API the relay uses. Whatever the relay costs beyond
// this is the relay's own work.

import { DurableObject } from "cloudflare:workers";

export default {
  async fetch(request, env) {
    const url = new URL(request.url);
    const room = url.searchParams.get("r") ?? "";
    if (url.pathname !== "/ws/a" && url.pathname !== "/ws/b") return new Response("not found", { status: 404 });
    return env.ROOMS.get(env.ROOMS.idFromName(room)).fetch(request);
  },
};

export class Room extends DurableObject {
  async fetch(request) {
    const side = new URL(request.url).pathname === "/ws/a" ? "a" : "b";
    const [client, server] = Object.values(new WebSocketPair());
    this.ctx.acceptWebSocket(server, [side]);
    return new Response(null, { status: 101, webSocket: client });
  }

  webSocketMessage(ws, message) {
    const other = this.ctx.getTags(ws)[0] === "a" ? "b" : "a";
    for (const peer of this.ctx.getWebSockets(other)) peer.send(message);
  }
}
