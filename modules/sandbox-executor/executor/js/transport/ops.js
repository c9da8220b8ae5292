// ext:zv_executor/ops.js: the transport operations, the guest's only door to
// the executor. The guest imports them from here; no global carries them.
import { op_rx, op_tx, op_emit, op_packages_dir, op_refuse_node_imports, op_ring_bytes, op_ring_count, op_run_admission } from "ext:core/ops";

export const transportOps = Object.freeze({
  __proto__: null,
  rx: op_rx,
  tx: op_tx,
  emit: op_emit,
  packagesDir: op_packages_dir,
  refuseNodeImports: op_refuse_node_imports,
  runAdmission: op_run_admission,
  ringBytes: op_ring_bytes,
  ringCount: op_ring_count,
});
