// A guest for transport tests only, in its own snapshot: each call line
// {"id", "js"} runs `js` as an async function body with the transport
// operations in `ops`, and is answered {"id", "ok", "value"} or
// {"id", "ok": false, "error", "name"}. A call {"id", "end": true} ends the
// guest at once, so that the session ends behind the lines queued before.
import { op_rx, op_tx, op_emit, op_packages_dir, op_refuse_node_imports } from "ext:core/ops";

const ops = { rx: op_rx, tx: op_tx, emit: op_emit, packagesDir: op_packages_dir, refuseNodeImports: op_refuse_node_imports };
const AsyncFunction = (async () => {}).constructor;

globalThis.__zvGuestStart = async function start() {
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
};
