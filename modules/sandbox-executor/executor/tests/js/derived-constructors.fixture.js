// Classes for the derived-constructor scan: one without a constructor of its own.
class Base {}
export class Explicit extends Base {
  constructor(a) {
    super(a);
  }
  // "constructor(" in a comment, and a brace } in a string, count for nothing
  label() { return '} constructor('; }
}
export class Implicit extends Base {
  static make() { return new Implicit(); }
}
