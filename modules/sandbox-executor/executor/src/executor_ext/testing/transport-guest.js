// A guest for transport tests only, in its own snapshot: each call line
// {"id", "js"} runs `js` as an async function body with the transport
// operations in `ops`, and is answered {"id", "ok", "value"} or
// {"id", "ok": false, "error", "name"}. A call {"id", "end": true} ends the
// guest at once, so that the session ends behind the lines queued before.
import { transportOps as ops } from "ext:zv_executor/ops.js";

const AsyncFunction = (async () => {}).constructor;

export async function start() {
  for (;;) {
    let line;
    try {
      line = await ops.rx();
    } catch (error) {
      return `receive: ${error.message}`;
    }
    const call = JSON.parse(line);
    if (call.end) return "end";
    let answer;
    try {
      const value = await new AsyncFunction("ops", call.js)(ops);
      answer = { id: call.id, ok: true, value };
    } catch (error) {
      answer = { id: call.id, ok: false, error: String(error && error.message), name: error && error.name };
    }
    try {
      ops.tx(JSON.stringify(answer));
    } catch (error) {
      return `send: ${error.message}`;
    }
  }
}
