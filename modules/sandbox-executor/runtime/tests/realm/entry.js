// Entry module of the realm test snapshot: publishes the test operation the
// way an extension's entry module publishes its own.
import ops from "ext:core/ops";
import { setExitHandler } from "ext:runtime/os";

globalThis.__testOps = { count: ops.op_test_count };
setExitHandler(() => {
  throw new Error("process.exit() and the runtime's exit call are not available in scripts");
});
