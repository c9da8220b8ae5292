// The JSON-schema validators behind the system's own `jsonSchema` checks: ajv
// instances with the standard formats, made from a class that scripts cannot
// reach, and compiled once per session for a schema and options whose JSON
// text was seen before.
//
// A fresh ajv instance builds its meta-schemas and compiles code at every
// check, milliseconds each. An instance kept for one (options, schema) text
// answers as a fresh one would: it only ever compiles that one schema, so a
// `$id` is never added twice; it compiles a private copy parsed from the
// text, so a script that changes its schema afterwards gets a new key rather
// than a stale validator; and only a compile that succeeded and logged
// nothing is kept. Schemas and options that are not plain JSON data (a
// function, a class instance, a cycle, a member left out of the keys) are
// compiled afresh at every check, as they always were.

import {
  ArrayIsArray,
  ErrorCtor,
  JSONParse,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeGet,
  MapPrototypeGetSize,
  MapPrototypeSet,
  ObjectCreate,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectGetOwnPropertyDescriptor,
  ObjectGetOwnPropertyNames,
  ObjectHasOwn,
  ObjectKeys,
  ObjectPrototype,
  ReflectApply,
  ReflectConstruct,
  ReflectGet,
  ReflectGetPrototypeOf,
  ReflectOwnKeys,
  defineData,
  nullProtoArray,
} from '#primordials';
import { jsonText } from '../../base/json-text.js';

/** Validators kept per session; the least recently used goes first. */
export const KEPT_VALIDATORS = 64;
// Deeper schemas are compiled afresh: their text is not worth the walk.
const TEXT_DEPTH = 64;
const NOT_DATA = undefined;

const realm = globalThis;
const ArrayPrototype = Array.prototype;
const MapPrototypeKeys = Map.prototype.keys;
const MapIteratorPrototypeNext = ReflectGetPrototypeOf(new MapCtor().keys()).next;

function firstKeyOf(map) {
  return ReflectApply(MapIteratorPrototypeNext, ReflectApply(MapPrototypeKeys, map, []), []).value;
}

/**
 * The JSON text of a value that is JSON data exactly: strings, finite numbers
 * other than -0, booleans, null, arrays without holes, and objects of the
 * realm's Object.prototype whose own string-keyed members are all enumerable
 * (what ajv reads of a schema). Anything else gives undefined. Only own
 * members are read, so no `toJSON` or anything planted on a prototype runs.
 */
export function exactDataText(value) {
  return textOf(value, nullProtoArray());
}

// `open` holds the containers being written, outermost first (an array of
// no prototype: an index a script planted on Array.prototype never runs).
function textOf(value, open) {
  switch (typeof value) {
    case 'string':
      return jsonText(value);
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      if (value !== value || value === Infinity || value === -Infinity || (value === 0 && 1 / value < 0)) return NOT_DATA;
      return '' + value;
    case 'object': {
      if (value === null) return 'null';
      const depth = open.length;
      if (depth >= TEXT_DEPTH) return NOT_DATA;
      for (let i = 0; i < depth; i++) if (open[i] === value) return NOT_DATA;
      open[depth] = value;
      const text = ArrayIsArray(value) ? arrayText(value, open) : objectText(value, open);
      open.length = depth;
      return text;
    }
    default:
      return NOT_DATA;
  }
}

function arrayText(value, open) {
  if (ReflectGetPrototypeOf(value) !== ArrayPrototype) return NOT_DATA;
  const length = value.length;
  let text = '[';
  for (let i = 0; i < length; i++) {
    // a hole would be read through the prototype
    if (!ObjectHasOwn(value, i)) return NOT_DATA;
    const item = textOf(value[i], open);
    if (item === NOT_DATA) return NOT_DATA;
    text += (i === 0 ? '' : ',') + item;
  }
  return text + ']';
}

function objectText(value, open) {
  if (ReflectGetPrototypeOf(value) !== ObjectPrototype) return NOT_DATA;
  const keys = ObjectKeys(value);
  // ajv reads a member that the keys leave out; symbols it never reads
  if (ObjectGetOwnPropertyNames(value).length !== keys.length) return NOT_DATA;
  let text = '{';
  for (let i = 0; i < keys.length; i++) {
    const item = textOf(value[keys[i]], open);
    if (item === NOT_DATA) return NOT_DATA;
    text += (i === 0 ? '' : ',') + jsonText(keys[i]) + ':' + item;
  }
  return text + '}';
}

// A constructor target whose prototype holds the class's methods as they were
// when the session's libraries were taken, frozen: a script that replaces a
// method of the shared class reaches no instance made through it.
function privateTargetOf(Ajv) {
  const proto = ObjectCreate(ObjectPrototype);
  for (let from = Ajv.prototype; from !== null && typeof from === 'object' && from !== ObjectPrototype;
    from = ReflectGetPrototypeOf(from)) {
    const keys = ReflectOwnKeys(from);
    for (let i = 0; i < keys.length; i++) {
      if (!ObjectHasOwn(proto, keys[i])) ObjectDefineProperty(proto, keys[i], ObjectGetOwnPropertyDescriptor(from, keys[i]));
    }
  }
  const target = function AjvInstance() {};
  ObjectDefineProperty(target, 'prototype', { __proto__: null, value: ObjectFreeze(proto) });
  return target;
}

// ajv's default logger is the realm's console; this one forwards to it and
// notes that something was logged, so that such a compile is never kept
// (a kept one would log only once).
function noticingLogger(noticed) {
  const host = ReflectGet(realm, 'console');
  if (host === null || typeof host !== 'object' || !host.log || !host.warn || !host.error) return undefined;
  const forward = (name) => (...args) => {
    noticed.logged = true;
    return ReflectApply(host[name], host, args);
  };
  return { log: forward('log'), warn: forward('warn'), error: forward('error') };
}

/** One instance with its schema: compiled on the first run. */
class SchemaValidator {
  #owner;
  #key;
  #schema;
  #validate;
  #noticed;
  instance;

  constructor(owner, instance, schema, key, noticed) {
    this.#owner = owner;
    this.instance = instance;
    this.#schema = schema;
    this.#key = key;
    this.#noticed = noticed;
  }

  /** Compiles when needed and validates; what ajv's own `validate` does, with the errors returned. */
  run(data) {
    let validate = this.#validate;
    if (validate === undefined) {
      validate = this.compile();
    }
    const valid = validate(data);
    // ajv keeps no errors of an asynchronous schema on the instance
    return { __proto__: null, valid, errors: '$async' in validate ? undefined : validate.errors };
  }

  /** The compiled function; ajv's own `compile`, kept once it succeeded quietly. */
  compile() {
    if (this.#validate !== undefined) return this.#validate;
    const validate = this.instance.compile(this.#schema);
    this.#validate = validate;
    if (this.#key !== undefined && !this.#noticed.logged) this.#owner.keep(this.#key, this);
    return validate;
  }

  errorsText(errors) {
    return this.instance.errorsText(errors);
  }
}

/**
 * The session's validators over the Ajv class and the formats plugin as the
 * libraries were taken. `validator(schema, options)` gives a SchemaValidator,
 * kept from an earlier check of the same texts when there was one.
 */
export class SchemaValidators {
  #target;
  #Ajv;
  #addFormats;
  #kept = new MapCtor();

  constructor(Ajv, addFormats) {
    this.#Ajv = Ajv;
    this.#target = typeof Ajv === 'function' && Ajv.prototype !== null && typeof Ajv.prototype === 'object'
      ? privateTargetOf(Ajv) : undefined;
    this.#addFormats = typeof addFormats === 'function' ? addFormats : undefined;
  }

  get loaded() {
    return typeof this.#Ajv === 'function';
  }

  validator(schema, options) {
    const optionsText = options === undefined ? 'undefined' : exactDataText(options);
    const schemaText = optionsText === NOT_DATA ? NOT_DATA : exactDataText(schema);
    const key = schemaText === NOT_DATA ? undefined : optionsText + '\n' + schemaText;
    if (key !== undefined) {
      const kept = MapPrototypeGet(this.#kept, key);
      if (kept !== undefined) {
        // most recently used last
        MapPrototypeDelete(this.#kept, key);
        MapPrototypeSet(this.#kept, key, kept);
        return kept;
      }
    }
    const noticed = { __proto__: null, logged: false };
    let instanceOptions = options;
    let compiled = schema;
    if (key !== undefined) {
      instanceOptions = options === undefined ? {} : JSONParse(optionsText);
      if (!ObjectHasOwn(instanceOptions, 'logger')) {
        const logger = noticingLogger(noticed);
        if (logger !== undefined) defineData(instanceOptions, 'logger', logger);
        else noticed.logged = true;
      }
      compiled = JSONParse(schemaText);
    }
    return new SchemaValidator(this, this.#instance(instanceOptions), compiled, key, noticed);
  }

  keep(key, validator) {
    if (MapPrototypeGetSize(this.#kept) >= KEPT_VALIDATORS) {
      MapPrototypeDelete(this.#kept, firstKeyOf(this.#kept));
    }
    MapPrototypeSet(this.#kept, key, validator);
  }

  // A new instance with the standard formats; formats that the options name
  // stay the options' own.
  #instance(options) {
    if (typeof this.#Ajv !== 'function') throw new ErrorCtor('The JSON schema validator did not load');
    const instance = this.#target === undefined
      ? ReflectConstruct(this.#Ajv, [options])
      : ReflectConstruct(this.#Ajv, [options], this.#target);
    const formats = instance.formats;
    if (this.#addFormats !== undefined && formats !== null && typeof formats === 'object') {
      const own = ObjectKeys(formats);
      const given = nullProtoArray();
      for (let i = 0; i < own.length; i++) given[i] = formats[own[i]];
      this.#addFormats(instance, { __proto__: null, keywords: false });
      for (let i = 0; i < own.length; i++) instance.addFormat(own[i], given[i]);
    }
    return instance;
  }
}
