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

// keepNames names functions with a descriptor that would inherit a "get" or
// "set" that a script plants on Object.prototype; in minified output it gets
// no prototype.
export function protectMinifiedNaming(source) {
  const naming = /=\(([\w$]+),([\w$]+)\)=>([\w$]+)\(\1,"name",\{value:\2,configurable:!0\}\)/;
  if (!naming.test(source)) throw new Error("esbuild names functions with a helper this build does not know");
  return source.replace(naming, '=($1,$2)=>$3($1,"name",{__proto__:null,value:$2,configurable:!0})');
}
