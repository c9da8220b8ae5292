// structuredClone through the engine's value serializer.
import { op_clone } from "ext:core/ops";
import { defineGlobal } from "./core.js";
import { DOMException } from "./events.js";
import { TypeErrorCtor } from "./primordials.js";

const makeError = (message) => new DOMException(message, "DataCloneError");

export function structuredClone(value, options = undefined) {
  if (arguments.length === 0) throw new TypeErrorCtor("structuredClone needs a value");
  const transfer = options?.transfer === undefined ? undefined : [...options.transfer];
  return op_clone(value, transfer, makeError);
}
defineGlobal("structuredClone", structuredClone);
