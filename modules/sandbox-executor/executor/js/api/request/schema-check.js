// Checks values against a zod schema without running zod. zod writes its output
// with plain assignments on fresh objects and arrays, so a setter that a script
// planted on the realm's Object.prototype or Array.prototype would catch every
// value that a later run parses. The checker built here reads only own members
// and defines its output's members, so nothing passes through the prototypes.
//
// Only the schema kinds that the guest's schemas use are understood; any other
// kind throws while the checker is built, which happens in the snapshot build.

import {
  ArrayIsArray,
  ErrorCtor,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  NumberIsFinite,
  ObjectHasOwn,
  ObjectKeys,
  defineData,
  ownValue,
} from '#primordials';
import { isRecord } from '../../base/plain-data.js';

const NumberIsSafeInteger = Number.isSafeInteger;

// Returned by a checker for a value that does not validate; never an output.
const INVALID = Symbol('invalid');

function defOf(schema) {
  return schema._zod.def;
}

function unsupported(what) {
  throw new ErrorCtor(`schema check: unsupported ${what}`);
}

function compileChecks(checks, kind) {
  const tests = [];
  for (let i = 0; i < (checks?.length ?? 0); i++) {
    const def = defOf(checks[i]);
    const { value, inclusive } = def;
    switch (def.check) {
      case 'custom': {
        const fn = def.fn;
        tests[tests.length] = (input) => !!fn(input);
        break;
      }
      case 'greater_than':
        tests[tests.length] = inclusive ? (input) => input >= value : (input) => input > value;
        break;
      case 'less_than':
        tests[tests.length] = inclusive ? (input) => input <= value : (input) => input < value;
        break;
      case 'number_format':
        if (def.format !== 'safeint') unsupported(`number format ${def.format}`);
        tests[tests.length] = (input) => NumberIsSafeInteger(input);
        break;
      default:
        unsupported(`${kind} check ${def.check}`);
    }
  }
  return tests;
}

function withChecks(typeTest, tests) {
  return (input) => {
    if (!typeTest(input)) return INVALID;
    for (let i = 0; i < tests.length; i++) if (!tests[i](input)) return INVALID;
    return input;
  };
}

function oneOf(values) {
  const allowed = new MapCtor();
  for (let i = 0; i < values.length; i++) MapPrototypeSet(allowed, values[i], true);
  return (input) => (MapPrototypeHas(allowed, input) ? input : INVALID);
}

// The values a union option accepts for the discriminator.
function discriminatorValues(schema, key) {
  const def = defOf(schema);
  if (def.type === 'union') {
    const values = [];
    for (let i = 0; i < def.options.length; i++) {
      const own = discriminatorValues(def.options[i], key);
      for (let j = 0; j < own.length; j++) values[values.length] = own[j];
    }
    return values;
  }
  if (def.type !== 'object' || !ObjectHasOwn(def.shape, key)) unsupported(`discriminator ${key}`);
  const member = defOf(def.shape[key]);
  if (member.type === 'literal') return member.values;
  if (member.type === 'enum') return objectValues(member.entries);
  return unsupported(`discriminator kind ${member.type}`);
}

function objectValues(entries) {
  const keys = ObjectKeys(entries);
  const values = [];
  for (let i = 0; i < keys.length; i++) values[i] = entries[keys[i]];
  return values;
}

function compileObject(def) {
  if (def.catchall !== undefined) unsupported('object catchall');
  const keys = ObjectKeys(def.shape);
  const members = [];
  for (let i = 0; i < keys.length; i++) {
    const memberDef = defOf(def.shape[keys[i]]);
    members[i] = { key: keys[i], check: compile(def.shape[keys[i]]), optional: memberDef.type === 'optional' };
  }
  return (input) => {
    if (!isRecord(input)) return INVALID;
    const output = {};
    for (let i = 0; i < members.length; i++) {
      const { key, check, optional } = members[i];
      const present = ObjectHasOwn(input, key);
      const value = check(present ? input[key] : undefined);
      if (value === INVALID) return INVALID;
      // an absent optional member stays absent, as in zod's own output
      if (value === undefined && optional && !present) continue;
      defineData(output, key, value);
    }
    return output;
  };
}

function compileUnion(def) {
  if (typeof def.discriminator !== 'string') unsupported('union without a discriminator');
  const key = def.discriminator;
  const byValue = new MapCtor();
  for (let i = 0; i < def.options.length; i++) {
    const check = compile(def.options[i]);
    const values = discriminatorValues(def.options[i], key);
    for (let j = 0; j < values.length; j++) MapPrototypeSet(byValue, values[j], check);
  }
  return (input) => {
    if (!isRecord(input)) return INVALID;
    const value = ownValue(input, key);
    return MapPrototypeHas(byValue, value) ? MapPrototypeGet(byValue, value)(input) : INVALID;
  };
}

function compileArray(def) {
  const element = compile(def.element);
  return (input) => {
    if (!ArrayIsArray(input)) return INVALID;
    const output = [];
    for (let i = 0; i < input.length; i++) {
      const value = element(ownValue(input, i));
      if (value === INVALID) return INVALID;
      defineData(output, i, value);
    }
    return output;
  };
}

const CHECKED_KINDS = { __proto__: null, string: true, number: true, boolean: true };

function compile(schema) {
  const def = defOf(schema);
  if (def.checks?.length && !CHECKED_KINDS[def.type]) unsupported(`checks on a ${def.type} schema`);
  switch (def.type) {
    case 'object':
      return compileObject(def);
    case 'union':
      return compileUnion(def);
    case 'array':
      return compileArray(def);
    case 'string':
      return withChecks((input) => typeof input === 'string', compileChecks(def.checks, 'string'));
    case 'number':
      return withChecks((input) => typeof input === 'number' && NumberIsFinite(input), compileChecks(def.checks, 'number'));
    case 'boolean':
      return withChecks((input) => typeof input === 'boolean', compileChecks(def.checks, 'boolean'));
    case 'literal':
      return oneOf(def.values);
    case 'enum':
      return oneOf(objectValues(def.entries));
    case 'optional': {
      const inner = compile(def.innerType);
      return (input) => (input === undefined ? undefined : inner(input));
    }
    case 'nullable': {
      const inner = compile(def.innerType);
      return (input) => (input === null ? null : inner(input));
    }
    case 'default': {
      const inner = compile(def.innerType);
      const fallback = def.defaultValue;
      if (fallback !== null && typeof fallback === 'object') unsupported('default of an object');
      return (input) => (input === undefined ? fallback : inner(input));
    }
    default:
      return unsupported(`schema kind ${def.type}`);
  }
}

/**
 * A safe-parse function for the schema: `{ success: true, data }` with a fresh
 * copy (unlisted members dropped, defaults filled in), or `{ success: false }`.
 */
export function schemaChecker(schema) {
  const check = compile(schema);
  return (value) => {
    const data = check(value);
    return data === INVALID ? { __proto__: null, success: false } : { __proto__: null, success: true, data };
  };
}
