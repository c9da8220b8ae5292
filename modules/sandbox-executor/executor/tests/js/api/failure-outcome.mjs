// What a call does, for tables of assertion cases: null when it returns,
// else [error class name, message, cause class name or null].
export function outcome(fn) {
  try {
    fn();
    return null;
  } catch (error) {
    return [error.constructor.name, error.message, error.cause === undefined ? null : error.cause.constructor.name];
  }
}

/** The outcome of a failure thrown as a plain `Error`. */
export const fails = (message, cause = null) => ['Error', message, cause];
