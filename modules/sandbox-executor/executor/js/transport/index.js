// ext:zv_executor/transport, the extension's entry module: evaluated once
// when the startup snapshot is built. It hands the transport operations
// to the guest, makes every exit call throw and exports the guest's start.
import { op_rx, op_tx, op_emit, op_packages_dir, op_refuse_node_imports, op_ring_bytes } from "ext:core/ops";
import { start } from "ext:zv_executor/guest.js";
import { setExitHandler } from "ext:runtime/os";

globalThis.__zvTransportOps = {
  rx: op_rx,
  tx: op_tx,
  emit: op_emit,
  packagesDir: op_packages_dir,
  refuseNodeImports: op_refuse_node_imports,
  ringBytes: op_ring_bytes,
};

setExitHandler(() => {
  throw new Error("process.exit() and the runtime's exit call are not available in scripts");
});

export { start };
