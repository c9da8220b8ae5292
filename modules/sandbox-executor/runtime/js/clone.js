// structuredClone through the engine's value serializer.
import { op_clone } from "ext:core/ops";
import { defineGlobal } from "./core.js";
import { DOMException } from "./events.js";

const makeError = (message) => new DOMException(message, "DataCloneError");

export function structuredClone(value, options = undefined) {
  if (arguments.length === 0) throw new TypeError("structuredClone needs a value");
  const transfer = options?.transfer === undefined ? undefined : [...options.transfer];
  return op_clone(value, transfer, makeError);
}
defineGlobal("structuredClone", structuredClone);
