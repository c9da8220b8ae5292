// structuredClone through the engine's value serializer.
import { defineGlobal, native } from "./core.js";
import { DOMException } from "./events.js";

const makeError = (message) => new DOMException(message, "DataCloneError");

export function structuredClone(value, options = undefined) {
  if (arguments.length === 0) throw new TypeError("structuredClone needs a value");
  const transfer = options?.transfer === undefined ? undefined : [...options.transfer];
  return native.clone(value, transfer, makeError);
}
defineGlobal("structuredClone", structuredClone);
