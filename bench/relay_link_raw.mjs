// The baseline computer of bench/relay_link.mjs, in a process of its own like the service's:
// echoes every frame as it is and answers a 2-byte "go" ([id, 0x47]) with N pre-made frames of
// random bytes (as incompressible as sealed pieces), nothing sealed or opened.
//
//   node bench/relay_link_raw.mjs WS_URL ROOM CREDENTIAL PIECES FRAME_BYTES    (prints "ready")
import { randomFillSync } from "node:crypto";
import WebSocket from "ws";

const [wsUrl, room, credential, pieces, frameBytes] = process.argv.slice(2);
const piece = randomFillSync(Buffer.alloc(Number(frameBytes)));
const ws = new WebSocket(`${wsUrl}/ws/mac?r=${room}&m=${credential}`, { perMessageDeflate: false, maxPayload: 64 << 20 });
ws.on("message", (data, isBinary) => {
  if (!isBinary) return;
  if (data.length === 2 && data[1] === 0x47) {
    piece[0] = data[0];
    for (let i = 0; i < Number(pieces); i++) ws.send(piece);
  } else {
    ws.send(data);
  }
});
ws.once("open", () => console.log("ready"));
ws.once("close", () => process.exit(0));
ws.once("error", (err) => {
  console.error(err.message);
  process.exit(1);
});
process.stdin.resume().on("end", () => process.exit(0));
