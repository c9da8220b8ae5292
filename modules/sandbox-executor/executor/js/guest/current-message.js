// What `zv.message` answers during a run. A single on-message run keeps the
// message object that the namespace built from its context (or null); a
// batch moves it to each of its messages in turn, and each message's object
// is built on the first read, so a script that never reads it costs nothing.
//
//   new CurrentMessage(build, initial): build(record) → the message object.
//   current.moveTo(record): the next message of a batch.
//   current.read() → the message object of the current message.

export class CurrentMessage {
  #build;
  #record;
  #object;
  #built = true;

  constructor(build, initial) {
    this.#build = build;
    this.#object = initial;
  }

  moveTo(record) {
    this.#record = record;
    this.#object = undefined;
    this.#built = false;
  }

  read() {
    if (!this.#built) {
      this.#object = this.#build(this.#record);
      this.#built = true;
    }
    return this.#object;
  }
}
