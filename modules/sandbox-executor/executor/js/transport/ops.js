// ext:zv_executor/ops.js: the guest's only door to the executor. The
// extension's operations come as its C++ declares them (rx, tx, emit, ...);
// the guest imports them from here, and no global carries them.
import executorOps from "ext:core/ops/zv_executor";
import { op_print } from "ext:core/ops";

export const transportOps = executorOps;
// The executor's standard error, for what the host's developer reads there.
export const printError = op_print;
