// Built-ins captured when the snapshot is built, before any script runs:
// the realm's own bookkeeping (timers, listeners) goes through these, so a
// script that replaces a prototype method never sees the realm's internal
// objects nor changes how they behave.
const { bind, call } = Function.prototype;
const uncurry = bind.bind(call);

export const ReflectApply = Reflect.apply;
export const ArrayPrototypePush = uncurry(Array.prototype.push);
export const ArrayPrototypePop = uncurry(Array.prototype.pop);
export const ArrayPrototypeSlice = uncurry(Array.prototype.slice);
export const ArrayPrototypeSplice = uncurry(Array.prototype.splice);
export const MapPrototypeGet = uncurry(Map.prototype.get);
export const MapPrototypeSet = uncurry(Map.prototype.set);
export const MapPrototypeDelete = uncurry(Map.prototype.delete);
export const WeakMapPrototypeGet = uncurry(WeakMap.prototype.get);
export const WeakMapPrototypeSet = uncurry(WeakMap.prototype.set);
export const SafeMap = Map;
export const SafeWeakMap = WeakMap;
export const MathMax = Math.max;
export const NumberCtor = Number;
export const TypeErrorCtor = TypeError;
export const ObjectSetPrototypeOf = Object.setPrototypeOf;

// An array without a prototype: writing its elements never reaches a setter
// or a species constructor that a script put on Array or Array.prototype.
export function SafeArray() {
  return ObjectSetPrototypeOf([], null);
}
