// Globals that scripts for older script engines use without requiring
// anything: `CryptoJS`, `_` and `xml2Json`. Each library is loaded on the
// first read of its global, never at boot.
import { ObjectDefineProperty, ObjectHasOwn, ReflectApply, TypeErrorCtor } from '#primordials';

export const XML2JSON_PARSE_WARNING = 'xml2Json could not parse the XML.';

/** The `xml2Json` function over xml2js; `warn` takes the parse warning. */
export function xml2JsonOver(xml2js, warn) {
  const parseString = xml2js !== null && (typeof xml2js === 'object' || typeof xml2js === 'function') ? xml2js.parseString : undefined;
  if (typeof parseString !== 'function') throw new TypeErrorCtor('xml2js has no parseString');
  return function xml2Json(xml) {
    let result;
    const options = { __proto__: null, explicitArray: false, async: false, trim: true, mergeAttrs: false };
    ReflectApply(parseString, xml2js, [xml, options, (error, value) => {
      if (error) {
        try {
          warn(XML2JSON_PARSE_WARNING);
        } catch {
          // the warning is advisory
        }
      }
      result = value;
    }]);
    return result;
  };
}

function defineValue(target, name, value) {
  ObjectDefineProperty(target, name, { __proto__: null, value, writable: true, enumerable: false, configurable: true });
}

/**
 * A global whose value `produce` makes on its first read. A read while it is
 * being made gives undefined; a failed making is tried again at the next read;
 * an assignment before the first read keeps the assigned value.
 */
function defineLazy(target, name, produce) {
  if (ObjectHasOwn(target, name)) return;
  let producing = false;
  ObjectDefineProperty(target, name, {
    __proto__: null,
    get() {
      if (producing) return undefined;
      producing = true;
      let value;
      try {
        value = produce();
      } finally {
        producing = false;
      }
      defineValue(target, name, value);
      return value;
    },
    set(value) {
      defineValue(target, name, value);
    },
    enumerable: false,
    configurable: true,
  });
}

export function installConvenienceGlobals(target, require, warn) {
  const load = (id) => ReflectApply(require, undefined, [id]);
  defineLazy(target, 'CryptoJS', () => load('crypto-js'));
  defineLazy(target, '_', () => load('lodash'));
  defineLazy(target, 'xml2Json', () => xml2JsonOver(load('xml2js'), warn));
}
