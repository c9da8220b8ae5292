// The runtime's exit: it never ends the process. An extension's entry module
// sets the handler that decides what an exit call does in the realm.
import { ErrorCtor, NumberCtor, TypeErrorCtor } from "./primordials.js";

let exitHandler = null;
let exitCode = 0;

export function setExitHandler(handler) {
  if (handler !== null && typeof handler !== "function") throw new TypeErrorCtor("The exit handler must be a function");
  exitHandler = handler;
}

export function exit(code) {
  if (code !== undefined) exitCode = NumberCtor(code) | 0;
  if (exitHandler) return exitHandler(exitCode);
  throw new ErrorCtor("Exiting is not available in scripts");
}

export function getExitCode() {
  return exitCode;
}

export function setExitCode(code) {
  exitCode = NumberCtor(code) | 0;
}
