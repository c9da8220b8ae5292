// The HTTP vocabulary that the assertion plugin adds to one chai: status
// classes and names, headers, bodies, JSON, response time and size, and
// JSON-schema validation with ajv, registered member group by member group.

import {
  ArrayIsArray,
  ObjectFreeze,
  ObjectGetPrototypeOf,
  ObjectHasOwn,
  ObjectPrototype,
  RegExpPrototypeExec,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringCtor,
  StringPrototypeToUpperCase,
  SymbolToStringTag,
  TypeErrorCtor,
  MathFloor,
  NumberCtor,
  ObjectPrototypeToString,
  isObjectLike,
} from '#primordials';
import { isScriptRequest, isScriptResponse } from './script-objects.js';

/** Status class properties and their class digit. */
export const STATUS_CLASSES = ObjectFreeze({ info: 1, success: 2, redirection: 3, clientError: 4, serverError: 5 });

/** Named status properties: the code and the accepted upper-case reasons, the first one shown. */
export const NAMED_STATUSES = ObjectFreeze({
  accepted: ObjectFreeze({ code: 202, reasons: ObjectFreeze(['ACCEPTED']) }),
  withoutContent: ObjectFreeze({ code: 204, reasons: ObjectFreeze(['NO CONTENT']) }),
  badRequest: ObjectFreeze({ code: 400, reasons: ObjectFreeze(['BAD REQUEST']) }),
  unauthorised: ObjectFreeze({ code: 401, reasons: ObjectFreeze(['UNAUTHORIZED', 'UNAUTHORISED']) }),
  unauthorized: ObjectFreeze({ code: 401, reasons: ObjectFreeze(['UNAUTHORIZED']) }),
  forbidden: ObjectFreeze({ code: 403, reasons: ObjectFreeze(['FORBIDDEN']) }),
  notFound: ObjectFreeze({ code: 404, reasons: ObjectFreeze(['NOT FOUND']) }),
  notAcceptable: ObjectFreeze({ code: 406, reasons: ObjectFreeze(['NOT ACCEPTABLE']) }),
  rateLimited: ObjectFreeze({ code: 429, reasons: ObjectFreeze(['TOO MANY REQUESTS']) }),
});

function isAjv(value) {
  return isObjectLike(value) && typeof value.validate === 'function' && typeof value.errorsText === 'function';
}

// An object that chai's type check calls "object" without asking anything a
// script could have planted: of Object.prototype, with no string tag on it or
// on that prototype. Anything else goes through chai's own check.
function isUntaggedPlainObject(value) {
  return value !== null && typeof value === 'object' && ObjectGetPrototypeOf(value) === ObjectPrototype &&
    !ArrayIsArray(value) && !ObjectHasOwn(value, SymbolToStringTag) && !ObjectHasOwn(ObjectPrototype, SymbolToStringTag);
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = ObjectGetPrototypeOf(value);
  return proto === null || ObjectGetPrototypeOf(proto) === null;
}

function firstLine(text) {
  const at = StringPrototypeIndexOf(text, '\n');
  return at < 0 ? text : StringPrototypeSlice(text, 0, at);
}

function jsonErrorText(error) {
  if (error === null || typeof error !== 'object') return StringCtor(error);
  if (error.name === 'JSONError' && typeof error.message === 'string' && error.message !== '') return firstLine(error.message);
  return error.name + ': ' + error.message;
}

/**
 * The vocabulary as one installed chai gets it: chai's classes and helpers,
 * the library entries, and the checks its members share. Each group of
 * members is registered by one method. A registered function is chai's (its
 * `this` is the script's assertion) and reaches the checks through the
 * instance it closes over; nothing a script can reach holds that instance.
 */
export class HttpVocabulary {
  #Assertion;
  #AssertionError;
  #flag;
  #inspect;
  #library;

  constructor(chai, utils, library) {
    const { Assertion, AssertionError } = chai;
    this.#Assertion = Assertion;
    this.#AssertionError = AssertionError;
    this.#flag = utils.flag;
    this.#inspect = utils.inspect;
    this.#library = library;
  }

  // chai's helpers are called with no receiver, so this instance never
  // reaches code outside the system.
  #flagged(assertion, name) {
    const flag = this.#flag;
    return flag(assertion, name);
  }

  #setFlag(assertion, name, value) {
    const flag = this.#flag;
    flag(assertion, name, value);
  }

  #fail(target, message) {
    let text = message;
    const at = StringPrototypeIndexOf(text, '#{this}');
    if (at >= 0) {
      const inspect = this.#inspect;
      text = StringPrototypeSlice(text, 0, at) + inspect(target) + StringPrototypeSlice(text, at + 7);
    }
    throw new this.#AssertionError(text);
  }

  #responseOf(assertion) {
    const target = this.#flagged(assertion, 'object');
    if (!isScriptResponse(target)) this.#fail(target, 'expecting a rezired response object but got #{this}');
    return target;
  }

  #needMethod(target, name) {
    if (typeof target[name] !== 'function') this.#fail(target, `expected #{this} to have a ${name}() method`);
  }

  #codeOf(target) {
    if (typeof target.code !== 'number') this.#fail(target, 'expected #{this} to have a numeric code');
    return target.code;
  }

  // --- recognition

  addKinds() {
    const vocabulary = this;
    const Assertion = this.#Assertion;
    Assertion.addProperty('reziredRequest', function () {
      this.assert(
        isScriptRequest(vocabulary.#flagged(this, 'object')),
        'expecting a rezired request object but got #{this}',
        'not expecting a rezired request object',
      );
    });
    Assertion.addProperty('reziredResponse', function () {
      this.assert(
        isScriptResponse(vocabulary.#flagged(this, 'object')),
        'expecting a rezired response object but got #{this}',
        'not expecting a rezired response object',
      );
    });
    Assertion.addProperty('reziredRequestOrResponse', function () {
      const target = vocabulary.#flagged(this, 'object');
      this.assert(
        isScriptRequest(target) || isScriptResponse(target),
        'expecting a rezired request or response object but got #{this}',
        'not expecting a rezired request or response object',
      );
    });
  }

  // --- status

  addStatuses() {
    const vocabulary = this;
    const Assertion = this.#Assertion;
    Assertion.addMethod('statusCodeClass', function (classCode) {
      const digit = NumberCtor(classCode);
      vocabulary.#assertClass(this, (found) => found === digit, digit + 'XX');
    });
    const classNames = ['info', 'success', 'redirection', 'clientError', 'serverError'];
    for (let i = 0; i < classNames.length; i++) {
      const digit = STATUS_CLASSES[classNames[i]];
      Assertion.addProperty(classNames[i], function () {
        vocabulary.#assertClass(this, (found) => found === digit, digit + 'XX');
      });
    }
    Assertion.addProperty('error', function () {
      vocabulary.#assertClass(this, (found) => found === 4 || found === 5, '4XX or 5XX');
    });

    const named = ['accepted', 'withoutContent', 'badRequest', 'unauthorised', 'unauthorized', 'forbidden',
      'notFound', 'notAcceptable', 'rateLimited'];
    for (let i = 0; i < named.length; i++) {
      const row = NAMED_STATUSES[named[i]];
      Assertion.addProperty(named[i], function () {
        vocabulary.#assertNamedStatus(this, row.code, row.reasons);
      });
    }
    Assertion.addProperty('ok', function () {
      const target = vocabulary.#flagged(this, 'object');
      if (isScriptResponse(target)) {
        vocabulary.#assertNamedStatus(this, 200, ['OK']);
        return;
      }
      this.assert(target, 'expected #{this} to be truthy', 'expected #{this} to be falsy');
    });

    Assertion.addMethod('status', function (codeOrReason) {
      const target = vocabulary.#responseOf(this);
      if (typeof codeOrReason === 'number') {
        vocabulary.#codeOf(target);
        vocabulary.#assertStatusCode(this, target, codeOrReason);
      } else {
        vocabulary.#assertStatusReason(this, target, codeOrReason);
      }
    });
    Assertion.addMethod('statusCode', function (code) {
      const target = vocabulary.#responseOf(this);
      vocabulary.#codeOf(target);
      vocabulary.#assertStatusCode(this, target, NumberCtor(code));
    });
    Assertion.addMethod('statusReason', function (reason) {
      vocabulary.#assertStatusReason(this, vocabulary.#responseOf(this), reason);
    });
  }

  #assertClass(assertion, matches, expected) {
    const target = this.#responseOf(assertion);
    const code = this.#codeOf(target);
    assertion.assert(
      matches(MathFloor(code / 100)),
      `expected response code to be ${expected} but found #{act}`,
      `expected response code to not be ${expected}`,
      expected,
      code,
    );
  }

  #assertStatusCode(assertion, target, expected) {
    assertion.assert(
      target.code === expected,
      'expected response to have status code #{exp} but got #{act}',
      'expected response to not have status code #{act}',
      expected,
      target.code,
    );
  }

  #assertStatusReason(assertion, target, expected) {
    this.#needMethod(target, 'reason');
    const actual = target.reason();
    assertion.assert(
      StringCtor(actual) === StringCtor(expected),
      'expected response to have status reason #{exp} but got #{act}',
      'expected response to not have status reason #{act}',
      expected,
      actual,
    );
  }

  #assertNamedStatus(assertion, code, reasons) {
    const target = this.#responseOf(assertion);
    this.#codeOf(target);
    this.#needMethod(target, 'reason');
    this.#needMethod(target, 'details');
    const reason = target.reason();
    const upper = StringPrototypeToUpperCase('' + reason);
    let known = false;
    for (let i = 0; i < reasons.length; i++) if (reasons[i] === upper) known = true;
    assertion.assert(
      known,
      'expected response to have status reason #{exp} but got #{act}',
      'expected response to not have status reason #{act}',
      reasons[0],
      reason,
    );
    const actual = target.details().code;
    assertion.assert(
      NumberCtor(actual) === code,
      'expected response to have status code #{exp} but got #{act}',
      'expected response to not have status code #{act}',
      code,
      actual,
    );
  }

  // --- headers

  addHeaders() {
    const vocabulary = this;
    this.#Assertion.addMethod('header', function (key, ...rest) {
      vocabulary.#assertHeader(this, key, rest);
    });
  }

  #assertHeader(assertion, key, rest) {
    const target = this.#flagged(assertion, 'object');
    const request = isScriptRequest(target);
    if (!request && !isScriptResponse(target)) {
      this.#fail(target, 'expecting a rezired request or response object but got #{this}');
    }
    const headers = target.headers;
    if (headers === null || typeof headers !== 'object') this.#fail(target, 'expected #{this} to have headers');
    const kind = request ? 'request' : 'response';
    const name = StringCtor(key);
    // eslint-disable-next-line zv/captured-builtins -- the message's header list: its own has(), as a script calls it
    const present = headers.has(key) === true;
    if (rest.length === 0) {
      assertion.assert(
        present,
        `expected ${kind} to have header with key '${name}'`,
        `expected ${kind} to not have header with key '${name}'`,
      );
      return;
    }
    if (!present) throw new TypeErrorCtor(`Header "${name}" is not in the ${kind}, so its value cannot be checked.`);
    const actual = headers.one(key).value;
    assertion.assert(
      actual === rest[0],
      `expected '${name}' ${kind} header to be #{exp} but got #{act}`,
      `expected '${name}' ${kind} header to not be #{act}`,
      rest[0],
      actual,
    );
  }

  // --- body

  addBodies() {
    const vocabulary = this;
    const Assertion = this.#Assertion;
    Assertion.addProperty('withBody', function () {
      vocabulary.#assertWithBody(this, vocabulary.#responseOf(this));
    });
    Assertion.addProperty('json', function () {
      vocabulary.#assertJson(this, vocabulary.#responseOf(this));
    });
    Assertion.addMethod('body', function (...args) {
      vocabulary.#assertBody(this, args);
    });
    Assertion.addMethod('jsonBody', function (...args) {
      vocabulary.#assertJsonBody(this, args);
    });
  }

  #parsedBody(target) {
    if (typeof target.json !== 'function') return { ok: true, value: undefined, error: '' };
    try {
      return { ok: true, value: target.json(), error: '' };
    } catch (error) {
      return { ok: false, value: undefined, error: jsonErrorText(error) };
    }
  }

  #assertJson(assertion, target) {
    const parsed = this.#parsedBody(target);
    assertion.assert(
      parsed.ok,
      `expected response body to be a valid json but got error ${parsed.error}`,
      'expected response body not to be a valid json',
    );
  }

  #assertWithBody(assertion, target) {
    this.#needMethod(target, 'text');
    const text = target.text();
    assertion.assert(
      typeof text === 'string' && text.length > 0,
      'expected response to have content in body',
      'expected response to not have content in body',
    );
  }

  #assertBody(assertion, args) {
    const target = this.#responseOf(assertion);
    const content = args[0];
    if (args.length > 0 && isPlainObject(content)) {
      const parsed = this.#parsedBody(target);
      assertion.assert(
        this.#library.isEqual(parsed.value, content),
        'expected response body json to equal #{exp} but got #{act}',
        'expected response body json to not equal #{exp} but got #{act}',
        content,
        parsed.value,
      );
      return;
    }
    if (args.length === 0) {
      this.#assertWithBody(assertion, target);
      return;
    }
    this.#needMethod(target, 'text');
    const text = target.text();
    if (ObjectPrototypeToString(content) === '[object RegExp]') {
      assertion.assert(
        RegExpPrototypeExec(content, '' + text) !== null,
        'expected response body text to match #{exp} but got #{act}',
        'expected response body text #{act} to not match #{exp}',
        content,
        text,
      );
      return;
    }
    assertion.assert(
      this.#library.isEqual(text, content),
      'expected response body to equal #{exp} but got #{act}',
      'expected response body to not equal #{exp}',
      content,
      text,
    );
  }

  #assertJsonBody(assertion, args) {
    const target = this.#responseOf(assertion);
    if (args.length === 0) {
      this.#assertJson(assertion, target);
      return;
    }
    const path = args[0];
    if (typeof path !== 'string') return;
    const library = this.#library;
    const parsed = this.#parsedBody(target).value;
    assertion.assert(
      // eslint-disable-next-line zv/captured-builtins -- lodash's has
      library.has(parsed, path),
      'expected #{act} in response to contain property #{exp}',
      'expected #{act} in response to not contain property #{exp}',
      path,
      parsed,
    );
    if (args.length > 1) {
      // eslint-disable-next-line zv/captured-builtins -- lodash's get
      const actual = library.get(parsed, path);
      assertion.assert(
        library.isEqual(actual, args[1]),
        `expected response body json at "${path}" to contain #{exp} but got #{act}`,
        `expected response body json at "${path}" to not contain #{exp} but got #{act}`,
        args[1],
        actual,
      );
    }
  }

  // --- response time and size

  addMeasures() {
    this.#addMeasure('responseTime', 'response time', (target) => {
      if (!('responseTime' in target)) this.#fail(target, 'expected #{this} to have a responseTime');
      return target.responseTime;
    });
    this.#addMeasure('responseSize', 'response size', (target) => {
      this.#needMethod(target, 'size');
      const size = target.size();
      const header = size !== null && typeof size === 'object' && typeof size.header === 'number' ? size.header : 0;
      const body = size !== null && typeof size === 'object' && typeof size.body === 'number' ? size.body : 0;
      return header + body;
    });
  }

  // Chainable: `responseTime.below(n)` checks the measure itself, a call
  // checks that it is a number and, given one, that it equals it.
  #addMeasure(name, label, read) {
    const vocabulary = this;
    this.#Assertion.addChainableMethod(
      name,
      function (...args) {
        const value = vocabulary.#flagged(this, 'object');
        this.assert(
          typeof value === 'number',
          `expected response to have a valid ${label} but got #{act}`,
          `expected response to not have a valid ${label} but got #{act}`,
          undefined,
          value,
        );
        if (args.length > 0) {
          this.assert(
            vocabulary.#library.isEqual(value, args[0]),
            `expected response ${label} to equal #{exp} but got #{act}`,
            `expected response ${label} to not equal #{exp}`,
            args[0],
            value,
          );
        }
      },
      function () {
        const value = read(vocabulary.#responseOf(this));
        vocabulary.#setFlag(this, 'number', value);
        vocabulary.#setFlag(this, 'object', value);
      },
    );
  }

  // --- JSON schema

  addSchema() {
    const vocabulary = this;
    this.#Assertion.addMethod('jsonSchema', function (schema, options) {
      vocabulary.#assertSchema(this, schema, options);
    });
  }

  #assertSchema(assertion, schema, options) {
    if (!isUntaggedPlainObject(schema)) new this.#Assertion(schema).to.be.an('object');
    const target = this.#flagged(assertion, 'object');
    const data = isScriptResponse(target) || (isScriptRequest(target) && typeof target.json === 'function')
      ? target.json()
      : target;
    const validators = this.#library.validators;
    if (!validators.loaded) throw new TypeErrorCtor('The JSON schema validator did not load');
    const validator = validators.validator(schema, { allErrors: true, logger: false, ...options });
    if (!isAjv(validator.instance)) throw new TypeErrorCtor('The JSON schema validator did not load');
    let outcome;
    try {
      outcome = validator.run(data);
    } catch (error) {
      // a schema ajv cannot compile fails the assertion, also under `not`
      throw new this.#AssertionError(
        'expected data to satisfy schema but found following errors: \n' + jsonErrorText(error),
      );
    }
    assertion.assert(
      outcome.valid === true && (outcome.errors === null || outcome.errors === undefined),
      'expected data to satisfy schema but found following errors: \n' + validator.errorsText(outcome.errors),
      'expected data to not satisfy schema',
    );
  }
}
