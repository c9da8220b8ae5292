// The entry of the built-in library bundle: one loader per library id, each
// evaluating its library on its first call and returning the same exports on
// every later call. Nothing here runs a library while the bundle is evaluated.

// A library whose evaluation threw stays half evaluated in the bundle's module
// cache, so its loader throws the same error again instead of handing out
// those partial exports.
function once(load) {
  let state = 0; // 0 not loaded, 1 loaded, 2 failed
  let result;
  return function loader() {
    if (state === 0) {
      try {
        result = load();
        state = 1;
      } catch (error) {
        result = error;
        state = 2;
      }
    }
    if (state === 2) throw result;
    return result;
  };
}

// Node's own entry of handlebars, without its hook into require.extensions,
// which would change the loader that was passed in.
function handlebars() {
  const instance = require("handlebars/dist/cjs/handlebars")["default"];
  const printer = require("handlebars/dist/cjs/handlebars/compiler/printer");
  instance.PrintVisitor = printer.PrintVisitor;
  instance.print = printer.print;
  return instance;
}

module.exports = {
  __proto__: null,
  "moment": once(() => require("moment")),
  "xml2js": once(() => require("xml2js")),
  "uuid": once(() => require("uuid")),
  "csv-parse/lib/sync": once(() => require("csv-parse/sync")),
  "cheerio": once(() => require("cheerio")),
  "crypto-js": once(() => require("crypto-js")),
  "chai": once(() => require("chai")),
  "ajv": once(() => require("ajv")),
  "lodash": once(() => require("lodash")),
  "handlebars": once(handlebars),
  "tv4": once(() => require("tv4")),
  "backbone": once(() => require("backbone")),
};

// The standard formats of the system's own schema checks: not a library id,
// so it stays out of the record's keys and out of what scripts can require.
Object.defineProperty(module.exports, "ajv-formats", { value: once(() => require("ajv-formats")) });
