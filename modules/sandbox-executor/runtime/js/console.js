// The realm's own console: it writes to standard error, never to the rings.
import { op_hrtime, op_print } from "ext:core/ops";
import { defineGlobal, setDescriber } from "./core.js";
import {
  ArrayBufferIsView,
  ArrayIsArray,
  ArrayPrototypeIncludes,
  ArrayPrototypeJoin,
  ArrayPrototypePush,
  DateCtor,
  DatePrototypeGetTime,
  DatePrototypeToISOString,
  ErrorCtor,
  JSONStringify,
  FunctionPrototypeToString,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  NumberCtor,
  NumberIsNaN,
  ObjectGetPrototypeOf,
  ObjectKeys,
  ObjectPrototypeToString,
  PromiseCtor,
  RegExpCtor,
  RegExpPrototypeTest,
  SetCtor,
  StringCtor,
  StringPrototypeSlice,
  SymbolPrototypeToString,
} from "./primordials.js";

function quote(s) {
  return `'${s.replace(/\\/g, "\\\\").replace(/'/g, "\\'").replace(/\n/g, "\\n")}'`;
}

export function inspect(value, depth = 2, seen = []) {
  switch (typeof value) {
    case "string": return seen.length ? quote(value) : value;
    case "bigint": return `${value}n`;
    case "symbol": return SymbolPrototypeToString(value);
    case "function": return `[${RegExpPrototypeTest(/^class\s/, FunctionPrototypeToString(value)) ? "class" : "Function"} ${value.name || "(anonymous)"}]`;
    case "object": break;
    case "number": return Object.is(value, -0) ? "-0" : StringCtor(value);
    default: return StringCtor(value);
  }
  if (value === null) return "null";
  if (ArrayPrototypeIncludes(seen, value)) return "[Circular]";
  if (value instanceof ErrorCtor) return value.stack || `${value.name}: ${value.message}`;
  if (value instanceof DateCtor) return NumberIsNaN(DatePrototypeGetTime(value)) ? "Invalid Date" : DatePrototypeToISOString(value);
  if (value instanceof RegExpCtor) return StringCtor(value);
  if (value instanceof PromiseCtor) return "Promise {}";
  if (depth < 0) return ArrayIsArray(value) ? "[Array]" : "[Object]";
  const inner = [...seen, value];
  const show = (v) => inspect(v, depth - 1, inner);
  let items;
  let open = "{", close = "}", prefix = "";
  if (ArrayIsArray(value)) {
    items = value.map(show);
    open = "[";
    close = "]";
  } else if (value instanceof MapCtor) {
    items = [...value].map(([k, v]) => `${show(k)} => ${show(v)}`);
    prefix = `Map(${value.size}) `;
  } else if (value instanceof SetCtor) {
    items = [...value].map(show);
    prefix = `Set(${value.size}) `;
  } else if (ArrayBufferIsView(value) && !(value instanceof DataView)) {
    items = Array.from(value.subarray(0, 100), (v) => show(v));
    if (value.length > 100) ArrayPrototypePush(items, `... ${value.length - 100} more items`);
    prefix = `${value.constructor?.name ?? "TypedArray"}(${value.length}) `;
    open = "[";
    close = "]";
  } else {
    items = ObjectKeys(value).map((k) => `${RegExpPrototypeTest(/^[A-Za-z_$][\w$]*$/, k) ? k : quote(k)}: ${show(value[k])}`);
    const proto = ObjectGetPrototypeOf(value);
    const name = proto === null ? "[Object: null prototype]" : proto.constructor?.name;
    if (name && name !== "Object") prefix = `${name} `;
    else if (ObjectPrototypeToString(value) === "[object Module]") prefix = "[Module] ";
  }
  if (items.length === 0) return `${prefix}${open}${close}`;
  const line = `${prefix}${open} ${ArrayPrototypeJoin(items, ", ")} ${close}`;
  return line.length <= 72 ? line : `${prefix}${open}\n  ${ArrayPrototypeJoin(items, ",\n").replace(/\n/g, "\n  ")}\n${close}`;
}

export function format(...args) {
  let first = args[0];
  let rest = 1;
  let out = "";
  if (typeof first === "string") {
    out = first.replace(/%[sdifjoOc%]/g, (m) => {
      if (m === "%%") return "%";
      if (rest >= args.length) return m;
      const a = args[rest++];
      switch (m) {
        case "%s": return typeof a === "string" ? a : inspect(a, 1);
        case "%d": return typeof a === "bigint" ? `${a}n` : StringCtor(NumberCtor(a));
        case "%i": return typeof a === "bigint" ? `${a}n` : StringCtor(parseInt(a, 10));
        case "%f": return StringCtor(parseFloat(a));
        case "%j": try { return JSONStringify(a); } catch { return "[Circular]"; }
        case "%c": return "";
        default: return inspect(a, 4);
      }
    });
  } else {
    rest = 0;
  }
  for (let i = rest; i < args.length; i++) out += (out || i > 0 ? " " : "") + inspect(args[i]);
  return out;
}

setDescriber((value) => inspect(value));

let indent = "";
const counts = new Map();
const timers = new Map();
const write = (...args) => op_print(indent + format(...args).replace(/\n/g, `\n${indent}`));

export const console = {
  log: write, info: write, debug: write, warn: write, error: write, trace: (...args) => write("Trace:", ...args),
  dir: (value) => write(inspect(value)),
  dirxml: write,
  table: (data) => write(data),
  assert: (ok, ...args) => { if (!ok) write("Assertion failed", ...args); },
  count: (label = "default") => { MapPrototypeSet(counts, label, (MapPrototypeGet(counts, label) ?? 0) + 1); write(`${label}: ${MapPrototypeGet(counts, label)}`); },
  countReset: (label = "default") => { MapPrototypeDelete(counts, label); },
  group: (...args) => { if (args.length) write(...args); indent += "  "; },
  groupCollapsed: (...args) => { if (args.length) write(...args); indent += "  "; },
  groupEnd: () => { indent = StringPrototypeSlice(indent, 2); },
  time: (label = "default") => { MapPrototypeSet(timers, label, op_hrtime()); },
  timeLog: (label = "default", ...args) => { if (MapPrototypeHas(timers, label)) write(`${label}: ${(op_hrtime() - MapPrototypeGet(timers, label)).toFixed(3)}ms`, ...args); },
  timeEnd: (label = "default") => { if (MapPrototypeHas(timers, label)) { write(`${label}: ${(op_hrtime() - MapPrototypeGet(timers, label)).toFixed(3)}ms`); MapPrototypeDelete(timers, label); } },
  clear: () => {},
};
defineGlobal("console", console);
