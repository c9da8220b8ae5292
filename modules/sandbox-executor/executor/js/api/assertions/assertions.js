// The HTTP assertion vocabulary that `zv.expect` and the `to` chains of the
// request and response objects add to chai: status classes and names, headers,
// bodies, JSON, response time and size, and JSON-schema validation with ajv.

import {
  ArrayIsArray,
  ObjectFreeze,
  ObjectGetPrototypeOf,
  ObjectHasOwn,
  ObjectPrototype,
  RegExpPrototypeExec,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringCtor,
  StringPrototypeToUpperCase,
  SymbolToStringTag,
  TypeErrorCtor,
  MathFloor,
  NumberCtor,
  ObjectPrototypeToString,
  WeakSetCtor,
  WeakSetPrototypeAdd,
  WeakSetPrototypeHas,
} from '#primordials';
import { libraryEntries } from './library-entries.js';
import { dataMemberOf } from '../../base/plain-data.js';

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

const scriptRequests = new WeakSetCtor();
const installed = new WeakSetCtor();

// The base class of the script's responses, named by the response module as
// it is evaluated: the vocabulary stands below the responses that use it.
let responseBase = null;

/** Names the class whose instances (and its subclasses') are the script's responses. */
export function recognizeResponses(base) {
  responseBase = base;
}

/** Registers an HTTP request object built for a script. */
export function markScriptRequest(request) {
  if (request !== null && (typeof request === 'object' || typeof request === 'function')) {
    WeakSetPrototypeAdd(scriptRequests, request);
  }
  return request;
}

function isObjectLike(value) {
  return value !== null && (typeof value === 'object' || typeof value === 'function');
}

function constructorChainNames(value, name) {
  let ctor = dataMemberOf(value, 'constructor');
  const seen = new SetCtor();
  while (typeof ctor === 'function' && !SetPrototypeHas(seen, ctor)) {
    SetPrototypeAdd(seen, ctor);
    if (dataMemberOf(ctor, '_rezired_propertyName') === name) return true;
    ctor = dataMemberOf(ctor, 'super_');
  }
  return false;
}

export function isScriptRequest(value) {
  return isObjectLike(value) && (WeakSetPrototypeHas(scriptRequests, value) || constructorChainNames(value, 'Request'));
}

export function isScriptResponse(value) {
  return isObjectLike(value) && ((responseBase !== null && value instanceof responseBase) || constructorChainNames(value, 'Response'));
}

function isChai(value) {
  return isObjectLike(value) && typeof value.expect === 'function' && typeof value.use === 'function'
    && typeof value.Assertion === 'function';
}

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

/** The chai plugin with the HTTP vocabulary. */
export function reziredAssertions(libs) {
  const library = libraryEntries(libs);

  return function plugin(chai, utils) {
    const { Assertion, AssertionError } = chai;
    const flag = utils.flag;
    const inspect = utils.inspect;

    const fail = (target, message) => {
      let text = message;
      const at = StringPrototypeIndexOf(text, '#{this}');
      if (at >= 0) text = StringPrototypeSlice(text, 0, at) + inspect(target) + StringPrototypeSlice(text, at + 7);
      throw new AssertionError(text);
    };

    const responseOf = (assertion) => {
      const target = flag(assertion, 'object');
      if (!isScriptResponse(target)) fail(target, 'expecting a rezired response object but got #{this}');
      return target;
    };

    const needMethod = (target, name) => {
      if (typeof target[name] !== 'function') fail(target, `expected #{this} to have a ${name}() method`);
    };

    const codeOf = (target) => {
      if (typeof target.code !== 'number') fail(target, 'expected #{this} to have a numeric code');
      return target.code;
    };

    const parsedBody = (target) => {
      if (typeof target.json !== 'function') return { ok: true, value: undefined, error: '' };
      try {
        return { ok: true, value: target.json(), error: '' };
      } catch (error) {
        return { ok: false, value: undefined, error: jsonErrorText(error) };
      }
    };

    function assertClass(assertion, matches, expected) {
      const target = responseOf(assertion);
      const code = codeOf(target);
      assertion.assert(
        matches(MathFloor(code / 100)),
        `expected response code to be ${expected} but found #{act}`,
        `expected response code to not be ${expected}`,
        expected,
        code,
      );
    }

    function assertStatusCode(assertion, target, expected) {
      assertion.assert(
        target.code === expected,
        'expected response to have status code #{exp} but got #{act}',
        'expected response to not have status code #{act}',
        expected,
        target.code,
      );
    }

    function assertStatusReason(assertion, target, expected) {
      needMethod(target, 'reason');
      const actual = target.reason();
      assertion.assert(
        StringCtor(actual) === StringCtor(expected),
        'expected response to have status reason #{exp} but got #{act}',
        'expected response to not have status reason #{act}',
        expected,
        actual,
      );
    }

    function assertNamedStatus(assertion, code, reasons) {
      const target = responseOf(assertion);
      codeOf(target);
      needMethod(target, 'reason');
      needMethod(target, 'details');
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

    function assertJson(assertion, target) {
      const parsed = parsedBody(target);
      assertion.assert(
        parsed.ok,
        `expected response body to be a valid json but got error ${parsed.error}`,
        'expected response body not to be a valid json',
      );
    }

    function assertWithBody(assertion, target) {
      needMethod(target, 'text');
      const text = target.text();
      assertion.assert(
        typeof text === 'string' && text.length > 0,
        'expected response to have content in body',
        'expected response to not have content in body',
      );
    }

    // --- recognition

    Assertion.addProperty('reziredRequest', function () {
      this.assert(
        isScriptRequest(flag(this, 'object')),
        'expecting a rezired request object but got #{this}',
        'not expecting a rezired request object',
      );
    });
    Assertion.addProperty('reziredResponse', function () {
      this.assert(
        isScriptResponse(flag(this, 'object')),
        'expecting a rezired response object but got #{this}',
        'not expecting a rezired response object',
      );
    });
    Assertion.addProperty('reziredRequestOrResponse', function () {
      const target = flag(this, 'object');
      this.assert(
        isScriptRequest(target) || isScriptResponse(target),
        'expecting a rezired request or response object but got #{this}',
        'not expecting a rezired request or response object',
      );
    });

    // --- status

    Assertion.addMethod('statusCodeClass', function (classCode) {
      const digit = NumberCtor(classCode);
      assertClass(this, (found) => found === digit, digit + 'XX');
    });
    const classNames = ['info', 'success', 'redirection', 'clientError', 'serverError'];
    for (let i = 0; i < classNames.length; i++) {
      const digit = STATUS_CLASSES[classNames[i]];
      Assertion.addProperty(classNames[i], function () {
        assertClass(this, (found) => found === digit, digit + 'XX');
      });
    }
    Assertion.addProperty('error', function () {
      assertClass(this, (found) => found === 4 || found === 5, '4XX or 5XX');
    });

    const named = ['accepted', 'withoutContent', 'badRequest', 'unauthorised', 'unauthorized', 'forbidden',
      'notFound', 'notAcceptable', 'rateLimited'];
    for (let i = 0; i < named.length; i++) {
      const row = NAMED_STATUSES[named[i]];
      Assertion.addProperty(named[i], function () {
        assertNamedStatus(this, row.code, row.reasons);
      });
    }
    Assertion.addProperty('ok', function () {
      const target = flag(this, 'object');
      if (isScriptResponse(target)) {
        assertNamedStatus(this, 200, ['OK']);
        return;
      }
      this.assert(target, 'expected #{this} to be truthy', 'expected #{this} to be falsy');
    });

    Assertion.addMethod('status', function (codeOrReason) {
      const target = responseOf(this);
      if (typeof codeOrReason === 'number') {
        codeOf(target);
        assertStatusCode(this, target, codeOrReason);
      } else {
        assertStatusReason(this, target, codeOrReason);
      }
    });
    Assertion.addMethod('statusCode', function (code) {
      const target = responseOf(this);
      codeOf(target);
      assertStatusCode(this, target, NumberCtor(code));
    });
    Assertion.addMethod('statusReason', function (reason) {
      assertStatusReason(this, responseOf(this), reason);
    });

    // --- headers

    Assertion.addMethod('header', function (key, ...rest) {
      const target = flag(this, 'object');
      const request = isScriptRequest(target);
      if (!request && !isScriptResponse(target)) {
        fail(target, 'expecting a rezired request or response object but got #{this}');
      }
      const headers = target.headers;
      if (headers === null || typeof headers !== 'object') fail(target, 'expected #{this} to have headers');
      const kind = request ? 'request' : 'response';
      const name = StringCtor(key);
      // eslint-disable-next-line zv/captured-builtins -- the message's header list: its own has(), as a script calls it
      const present = headers.has(key) === true;
      if (rest.length === 0) {
        this.assert(
          present,
          `expected ${kind} to have header with key '${name}'`,
          `expected ${kind} to not have header with key '${name}'`,
        );
        return;
      }
      if (!present) throw new TypeErrorCtor(`Header "${name}" is not in the ${kind}, so its value cannot be checked.`);
      const actual = headers.one(key).value;
      this.assert(
        actual === rest[0],
        `expected '${name}' ${kind} header to be #{exp} but got #{act}`,
        `expected '${name}' ${kind} header to not be #{act}`,
        rest[0],
        actual,
      );
    });

    // --- body

    Assertion.addProperty('withBody', function () {
      assertWithBody(this, responseOf(this));
    });
    Assertion.addProperty('json', function () {
      assertJson(this, responseOf(this));
    });

    Assertion.addMethod('body', function (...args) {
      const target = responseOf(this);
      const content = args[0];
      if (args.length > 0 && isPlainObject(content)) {
        const parsed = parsedBody(target);
        this.assert(
          library.isEqual(parsed.value, content),
          'expected response body json to equal #{exp} but got #{act}',
          'expected response body json to not equal #{exp} but got #{act}',
          content,
          parsed.value,
        );
        return;
      }
      if (args.length === 0) {
        assertWithBody(this, target);
        return;
      }
      needMethod(target, 'text');
      const text = target.text();
      if (ObjectPrototypeToString(content) === '[object RegExp]') {
        this.assert(
          RegExpPrototypeExec(content, '' + text) !== null,
          'expected response body text to match #{exp} but got #{act}',
          'expected response body text #{act} to not match #{exp}',
          content,
          text,
        );
        return;
      }
      this.assert(
        library.isEqual(text, content),
        'expected response body to equal #{exp} but got #{act}',
        'expected response body to not equal #{exp}',
        content,
        text,
      );
    });

    Assertion.addMethod('jsonBody', function (...args) {
      const target = responseOf(this);
      if (args.length === 0) {
        assertJson(this, target);
        return;
      }
      const path = args[0];
      if (typeof path !== 'string') return;
      const parsed = parsedBody(target).value;
      this.assert(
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
        this.assert(
          library.isEqual(actual, args[1]),
          `expected response body json at "${path}" to contain #{exp} but got #{act}`,
          `expected response body json at "${path}" to not contain #{exp} but got #{act}`,
          args[1],
          actual,
        );
      }
    });

    // --- response time and size

    function addMeasure(name, label, read) {
      Assertion.addChainableMethod(
        name,
        function (...args) {
          const value = flag(this, 'object');
          this.assert(
            typeof value === 'number',
            `expected response to have a valid ${label} but got #{act}`,
            `expected response to not have a valid ${label} but got #{act}`,
            undefined,
            value,
          );
          if (args.length > 0) {
            this.assert(
              library.isEqual(value, args[0]),
              `expected response ${label} to equal #{exp} but got #{act}`,
              `expected response ${label} to not equal #{exp}`,
              args[0],
              value,
            );
          }
        },
        function () {
          const value = read(responseOf(this));
          flag(this, 'number', value);
          flag(this, 'object', value);
        },
      );
    }
    addMeasure('responseTime', 'response time', (target) => {
      if (!('responseTime' in target)) fail(target, 'expected #{this} to have a responseTime');
      return target.responseTime;
    });
    addMeasure('responseSize', 'response size', (target) => {
      needMethod(target, 'size');
      const size = target.size();
      const header = size !== null && typeof size === 'object' && typeof size.header === 'number' ? size.header : 0;
      const body = size !== null && typeof size === 'object' && typeof size.body === 'number' ? size.body : 0;
      return header + body;
    });

    // --- JSON schema

    Assertion.addMethod('jsonSchema', function (schema, options) {
      if (!isUntaggedPlainObject(schema)) new Assertion(schema).to.be.an('object');
      const target = flag(this, 'object');
      const data = isScriptResponse(target) || (isScriptRequest(target) && typeof target.json === 'function')
        ? target.json()
        : target;
      const validators = library.validators;
      if (!validators.loaded) throw new TypeErrorCtor('The JSON schema validator did not load');
      const validator = validators.validator(schema, { allErrors: true, logger: false, ...options });
      if (!isAjv(validator.instance)) throw new TypeErrorCtor('The JSON schema validator did not load');
      let outcome;
      try {
        outcome = validator.run(data);
      } catch (error) {
        // a schema ajv cannot compile fails the assertion, also under `not`
        throw new AssertionError(
          'expected data to satisfy schema but found following errors: \n' + jsonErrorText(error),
        );
      }
      this.assert(
        outcome.valid === true && (outcome.errors === null || outcome.errors === undefined),
        'expected data to satisfy schema but found following errors: \n' + validator.errorsText(outcome.errors),
        'expected data to not satisfy schema',
      );
    });
  };
}

/** chai's `expect`, with the plugin installed once per chai `Assertion` class. */
export function reziredExpect(libs) {
  const chai = libs === null || libs === undefined ? undefined : libs.chai;
  if (!isChai(chai)) throw new TypeErrorCtor('The chai library lacks its plugin interface');
  if (!WeakSetPrototypeHas(installed, chai.Assertion)) {
    chai.use(reziredAssertions(libs));
    WeakSetPrototypeAdd(installed, chai.Assertion);
  }
  return chai.expect;
}
