// Entry module of the realm test snapshot: publishes the test operation the
// way an extension's entry module publishes its own, the realm's require for
// the module tests and the codecs of system work.
import { op_test_count } from "ext:core/ops";
import { setExitHandler } from "ext:runtime/os";
import { createRequire } from "ext:runtime/require";
import { systemCodecs } from "ext:runtime/codecs";

globalThis.__testOps = { count: op_test_count, createRequire, codecs: systemCodecs };
setExitHandler(() => {
  throw new Error("process.exit() and the runtime's exit call are not available in scripts");
});

export const name = "zv_test";
