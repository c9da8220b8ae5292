// Dynamic variables: named generators of fresh values that templates and the
// `zv` functions resolve. The catalogue itself is dynamic-variable-catalogue.js.
//
//   createDynamicVariable({name, label, description, example, category,
//     generate, args?}) → a frozen definition; `args` are argument records
//     {name, description, type, optional, defaultValue?, example, order},
//     kept sorted by `order`.
//   validateArgs(args, given) → the given arguments coerced by the records.
//   toInt(value, fallback), toBool(value), givenText(value): the generators'
//     own conversions.
//   new DynamicVariableResolver(definitions): canResolve(name),
//     resolve(name, ...args), list() → fresh metadata copies.

import {
  ErrorCtor,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  MathFloor,
  NumberCtor,
  NumberIsFinite,
  ObjectFreeze,
  ReflectApply,
  arrayPush,
  errorMessageOf,
  nullProtoArray,
  textOf,
} from '#primordials';
import { jsonText } from '../../base/json-text.js';

const ZERO_VALUES = ObjectFreeze({ __proto__: null, number: 0, boolean: false, string: '' });
const NO_ARGUMENTS = ObjectFreeze(nullProtoArray());

function coerce(type, value) {
  if (type === 'number') {
    // a symbol has no numeric value
    const n = typeof value === 'symbol' ? NaN : NumberCtor(value);
    return NumberIsFinite(n) ? n : 0;
  }
  if (type === 'boolean') return value === true || value === 'true';
  return textOf(value);
}

/**
 * The arguments of a call, one per record of `args` (sorted by order): a
 * missing, undefined or null one takes the record's default, else undefined
 * when it is optional, else its type's zero value; any other is coerced to
 * the record's type. Arguments beyond the records are dropped.
 */
export function validateArgs(args, given) {
  const out = nullProtoArray();
  for (let i = 0; i < args.length; i++) {
    const record = args[i];
    const raw = i < given.length ? given[i] : undefined;
    let value;
    if (raw !== undefined && raw !== null) value = coerce(record.type, raw);
    else if (record.defaultValue !== undefined) value = coerce(record.type, record.defaultValue);
    else if (record.optional) value = undefined;
    else value = ZERO_VALUES[record.type];
    arrayPush(out, value);
  }
  return out;
}

/** A finite number, or a text of one, floored; anything else gives the fallback. */
export function toInt(value, fallback) {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? NumberCtor(value) : NaN;
  return NumberIsFinite(n) ? MathFloor(n) : fallback;
}

export function toBool(value) {
  return value === true || value === 'true';
}

/** The text of a generator argument, or undefined when it is empty (not given). */
export function givenText(value) {
  let text;
  if (value === null || value === undefined) text = '';
  else if (typeof value === 'string') text = value;
  else if (typeof value === 'number' || typeof value === 'boolean') text = '' + value;
  else {
    try {
      text = jsonText(value);
    } catch {
      text = undefined;
    }
  }
  return typeof text === 'string' && text !== '' ? text : undefined;
}

function argumentRecord(init, order) {
  const record = { __proto__: null, name: init.name, description: init.description, type: init.type, optional: init.optional !== false };
  if (init.defaultValue !== undefined) record.defaultValue = init.defaultValue;
  record.example = init.example;
  record.order = init.order === undefined ? order : init.order;
  return ObjectFreeze(record);
}

export function createDynamicVariable(init) {
  const definition = {
    __proto__: null,
    name: init.name,
    label: init.label,
    description: init.description,
    example: init.example,
    category: init.category,
    generate: init.generate,
  };
  if (init.args !== undefined) {
    const args = nullProtoArray();
    for (let i = 0; i < init.args.length; i++) arrayPush(args, argumentRecord(init.args[i], i));
    // few records: an insertion sort by order
    for (let i = 1; i < args.length; i++) {
      const record = args[i];
      let j = i - 1;
      for (; j >= 0 && args[j].order > record.order; j--) args[j + 1] = args[j];
      args[j + 1] = record;
    }
    definition.args = ObjectFreeze(args);
  }
  return ObjectFreeze(definition);
}

// Entries are object literals with fixed keys: cheap enough to make for every
// call, and nothing planted on Object.prototype is reached while they are.
function argumentMetadata(record) {
  return record.defaultValue === undefined
    ? { name: record.name, description: record.description, type: record.type, optional: record.optional, example: record.example, order: record.order }
    : {
      name: record.name,
      description: record.description,
      type: record.type,
      optional: record.optional,
      defaultValue: record.defaultValue,
      example: record.example,
      order: record.order,
    };
}

function metadataOf(definition) {
  const { name, label, description, example, category } = definition;
  if (definition.args === undefined) return { name, label, description, example, category };
  const args = nullProtoArray();
  for (let i = 0; i < definition.args.length; i++) arrayPush(args, argumentMetadata(definition.args[i]));
  return { name, label, description, example, category, args };
}

export class DynamicVariableResolver {
  #definitions = nullProtoArray();
  #byName = new MapCtor();

  constructor(definitions) {
    for (let i = 0; i < definitions.length; i++) {
      const definition = definitions[i];
      arrayPush(this.#definitions, definition);
      MapPrototypeSet(this.#byName, definition.name, definition);
    }
  }

  /** Whether the catalogue holds exactly this name (with its "$"). */
  canResolve(name) {
    return typeof name === 'string' && MapPrototypeHas(this.#byName, name);
  }

  /**
   * A freshly generated value; a name the catalogue does not hold gives the
   * token it came from. A generator's failure becomes an error of this realm
   * that names the variable, so nothing of the generator reaches a script.
   */
  resolve(name, ...given) {
    const definition = typeof name === 'string' ? MapPrototypeGet(this.#byName, name) : undefined;
    if (definition === undefined) return `{{${textOf(name)}}}`;
    const values = definition.args === undefined ? NO_ARGUMENTS : validateArgs(definition.args, given);
    try {
      return ReflectApply(definition.generate, undefined, values);
    } catch (error) {
      throw new ErrorCtor(`zv.${name}: ${errorMessageOf(error)}`);
    }
  }

  /** The metadata of every definition in catalogue order, copied for each call. */
  list() {
    const out = nullProtoArray();
    for (let i = 0; i < this.#definitions.length; i++) arrayPush(out, metadataOf(this.#definitions[i]));
    return out;
  }
}

ObjectFreeze(DynamicVariableResolver.prototype);
ObjectFreeze(DynamicVariableResolver);
