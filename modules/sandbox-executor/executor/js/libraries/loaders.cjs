// The entry of the built-in library bundle: one loader per library id, each
// evaluating its library on its first call and returning the same exports on
// every later call. Nothing here runs a library while the bundle is evaluated.

// Only a successful evaluation is kept, so a failed one is retried.
function once(load) {
  let done = false;
  let exports;
  return function loader() {
    if (!done) {
      exports = load();
      done = true;
    }
    return exports;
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
