// Makers of the functions a run hands to scripts under a name of their own.
// The bundle keeps function names: a named function made in it is given its
// name by a defineProperty call at every creation, which costs each function
// a map of its own. A maker compiled from text names its functions as the
// engine does, for nothing.
//
//   makerFromText(source, given) → make(arg): `source` is the text of a
//     function expression; at the first make it is evaluated as global code
//     of the realm and called with the values of the list `given`, and the
//     function it returns makes each run's function from `arg`. The text
//     reaches nothing of the realm but what it is given, and is strict, as
//     the bundle is.

import { ReflectApply, evalGlobal } from '#primordials';

export function makerFromText(source, given) {
  let maker;
  return (arg) => {
    if (maker === undefined) maker = ReflectApply((0, evalGlobal)(source), undefined, given);
    return maker(arg);
  };
}
