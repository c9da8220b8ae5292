// Stand-in for the guest bundle (ext:zv_executor/guest.js) until the real one
// lands: its start function takes the transport operations and answers every
// call line with {"id","ok":false} until the session connection closes.
const started = { ops: null };

export function start() {
  const ops = globalThis.__zvTransportOps;
  delete globalThis.__zvTransportOps;
  const names = ["rx", "tx", "emit", "packagesDir", "refuseNodeImports"];
  if (ops === null || typeof ops !== "object" || !names.every((n) => typeof ops[n] === "function")) {
    throw new Error("The executor snapshot is missing its transport ops");
  }
  started.ops = ops;
  return (async () => {
    for (;;) {
      let line;
      try {
        line = await ops.rx();
      } catch (error) {
        return `receive: ${error}`;
      }
      let call;
      try {
        call = JSON.parse(line);
      } catch {
        return "receive: a line that is not a call";
      }
      if (call === null || typeof call !== "object" || typeof call.id !== "number") {
        return "receive: a line that is not a call";
      }
      try {
        ops.tx(JSON.stringify({ id: call.id, ok: false, error: "The guest is not built yet" }));
      } catch (error) {
        return `send: ${error}`;
      }
    }
  })();
}

globalThis.__zvGuestStart = start;
