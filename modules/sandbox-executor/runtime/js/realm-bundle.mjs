// How code is bundled for a realm: the realm bundle itself, the library bundle,
// and anything that must meet the same transforms there (the in-realm test
// bundles).

export const REALM_BUNDLE_OPTIONS = Object.freeze({
  bundle: true,
  write: false,
  format: "iife",
  platform: "neutral",
  mainFields: ["browser", "module", "main"],
  conditions: ["browser", "import", "default"],
  target: "es2022",
  charset: "ascii",
  keepNames: true,
  legalComments: "none",
  define: { global: "globalThis" },
});

// One non-ASCII character would make the engine keep the whole script as
// two-byte text. esbuild escapes strings and names but leaves regular
// expression literals alone; there a character may follow a backslash (an
// identity escape), which then becomes the backslash of the \u escape.
export function escapeNonAscii(source) {
  return source.replace(/(\\*)([^\x00-\x7f])/g, (_, slashes, c) => {
    const escaped = "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0");
    return slashes.length % 2 === 1 ? slashes.slice(1) + escaped : slashes + escaped;
  });
}

// Minifying whitespace and syntax only: with identifiers kept, most functions
// already have the name keepNames asks for (5,300 of the 7,800 that the
// snapshot's build names). Giving it again with defineProperty costs about a
// microsecond a function made at run time (chai's, at each assertion) and
// turns the function into a dictionary-mode object; leaving those alone took
// 0.7 MiB off each session. The longer script text is shared by the process.
export const REALM_MINIFY = Object.freeze({ minifyWhitespace: true, minifySyntax: true });

// keepNames' helper, made to name only the functions the bundler renamed (or
// that were anonymous where it wrapped them). The read is of the function's
// own "name", set when it was made; the descriptor gets no prototype, so it
// inherits no "get" or "set" that a script plants on Object.prototype.
export function protectNaming(source) {
  const naming = /=\(([\w$]+),([\w$]+)\)=>([\w$]+)\(\1,"name",\{value(?::\2)?,configurable:!0\}\)/;
  const match = naming.exec(source);
  if (match === null) throw new Error("esbuild names functions with a helper this build does not know");
  const [, target, value, define] = match;
  return source.replace(naming, () =>
    `=(${target},${value})=>${target}.name===${value}?${target}:${define}(${target},"name",{__proto__:null,value:${value},configurable:!0})`);
}
