// ext:zv_executor/transport, the extension's entry module: evaluated once
// when the startup snapshot is built. It makes every exit call throw and
// exports the guest's start, which the executor calls at every boot, and the
// transport operations (for the executor's own tests).
import { start } from "ext:zv_executor/guest.js";
import { transportOps as ops } from "ext:zv_executor/ops.js";
import { setExitHandler } from "ext:runtime/os";

setExitHandler(() => {
  // eslint-disable-next-line zv/captured-builtins -- the extension's entry module imports only ext: modules, and no captures are offered there
  throw new Error("process.exit() and the runtime's exit call are not available in scripts");
});

export { ops, start };
