// Node's path module as scripts see it: POSIX only and without a working
// directory, so relative paths resolve against "/".
import {
  ObjectFreeze,
  ReflectApply,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  TypeErrorCtor,
  arrayPush,
  defineData,
} from '#primordials';

/** Members that forward to Node's posix path. */
export const BOUND_FUNCTIONS = ['join', 'normalize', 'dirname', 'basename', 'extname', 'isAbsolute', 'parse', 'format'];

export function browserPath(posix) {
  if (posix === null || typeof posix !== 'object') throw new TypeErrorCtor("Node's path.posix is missing");

  // Looked up at each call: a member missing from posix fails where it is used.
  const call = (name, args) => {
    const fn = posix[name];
    if (typeof fn !== 'function') throw new TypeErrorCtor(`Node's path has no ${name}`);
    return ReflectApply(fn, posix, args);
  };
  const forward = (name) => (...args) => call(name, args);

  const resolve = (...segments) => {
    let from = 0;
    for (let i = segments.length - 1; i >= 0; i--) {
      const segment = segments[i];
      if (typeof segment === 'string' && StringPrototypeStartsWith(segment, '/')) {
        from = i;
        break;
      }
    }
    const parts = ['/'];
    for (let i = from; i < segments.length; i++) if (segments[i] !== '') arrayPush(parts, segments[i]);
    const joined = call('join', parts);
    return typeof joined === 'string' && joined.length > 1 && joined[joined.length - 1] === '/'
      ? StringPrototypeSlice(joined, 0, -1)
      : joined;
  };

  const path = {};
  defineData(path, 'sep', posix.sep);
  defineData(path, 'delimiter', posix.delimiter);
  defineData(path, 'resolve', resolve);
  defineData(path, 'relative', (from, to) => call('relative', [resolve(from), resolve(to)]));
  for (let i = 0; i < BOUND_FUNCTIONS.length; i++) defineData(path, BOUND_FUNCTIONS[i], forward(BOUND_FUNCTIONS[i]));
  if (typeof posix.toNamespacedPath === 'function') defineData(path, 'toNamespacedPath', forward('toNamespacedPath'));
  return ObjectFreeze(path);
}
