// The host's side of one executor session: the session connection (call lines
// out, answer lines in), the doorbell connection paired with it by region
// name, and the session's ring region read through libzv_ring_addon following
// the host procedure: arm, wait for a doorbell byte, take, wake the writer.
import { loadRingAddon } from '../modules/sandbox-executor/ring-addon/index.mjs';

// Splits a byte stream into "\n"-terminated lines (without the line end).
class Lines {
  #pending = Buffer.alloc(0);
  #lines = [];
  #waiters = [];
  ended = false;

  push(chunk) {
    this.#pending = this.#pending.length ? Buffer.concat([this.#pending, chunk]) : chunk;
    let newline;
    while ((newline = this.#pending.indexOf(0x0a)) !== -1) {
      this.#deliver(this.#pending.subarray(0, newline).toString('utf8'));
      this.#pending = this.#pending.subarray(newline + 1);
    }
  }
  end() {
    this.ended = true;
    for (const w of this.#waiters.splice(0)) w.resolve(null);
  }
  #deliver(line) {
    const waiter = this.#waiters.shift();
    if (waiter) waiter.resolve(line);
    else this.#lines.push(line);
  }
  // The next line; null after the end of the stream.
  next(timeoutMs) {
    if (this.#lines.length) return Promise.resolve(this.#lines.shift());
    if (this.ended) return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      const waiter = { resolve: (v) => { clearTimeout(timer); resolve(v); } };
      const timer = setTimeout(() => {
        this.#waiters.splice(this.#waiters.indexOf(waiter), 1);
        reject(new Error(`no session line within ${timeoutMs} ms`));
      }, timeoutMs);
      this.#waiters.push(waiter);
    });
  }
}

function answerId(line) {
  try {
    return JSON.parse(line)?.id;
  } catch {
    return undefined;
  }
}

export class HostSession {
  #socket;
  #lines = new Lines();
  #reader = null;
  #nextId = 1;
  #bellWaiters = [];
  #partial = new Map();  // ring -> text of record parts so far
  wakeBytes = 0;         // bytes received on the doorbell connection
  doorbellClosed = false;

  constructor({ socket, hello, helloLine, rest }, doorbell) {
    this.#socket = socket;
    this.hello = hello;
    this.helloLine = helloLine;
    this.doorbell = doorbell;  // { socket, hello, helloLine }
    socket.on('data', (chunk) => this.#lines.push(chunk));
    socket.on('end', () => this.#lines.end());
    socket.on('close', () => this.#lines.end());
    if (rest.length) this.#lines.push(rest);
    const bell = doorbell.socket;
    bell.on('data', (chunk) => {
      this.wakeBytes += chunk.length;
      for (const w of this.#bellWaiters.splice(0)) w();
    });
    bell.on('close', () => {
      this.doorbellClosed = true;
      for (const w of this.#bellWaiters.splice(0)) w();
    });
    if (doorbell.rest.length) this.wakeBytes += doorbell.rest.length;
    socket.resume();
    bell.resume();
  }

  get regionName() { return this.hello.ring; }

  // The region's reader, made on first use: that removes the region's name.
  get reader() {
    if (!this.#reader) {
      const { RingReader } = loadRingAddon();
      this.#reader = new RingReader(this.hello.ring, this.hello.rings, this.hello.ringBytes);
    }
    return this.#reader;
  }

  send(line) { this.#socket.write(`${line}\n`); }
  sendRaw(bytes) { this.#socket.write(bytes); }

  // The next line from the executor; null once the session connection ended.
  nextLine(timeoutMs = 5000) { return this.#lines.next(timeoutMs); }
  get ended() { return this.#lines.ended; }

  // Sends a call and waits for the answer line with its id; other lines met
  // on the way are kept in `otherLines`.
  otherLines = [];
  async call(fields, timeoutMs = 5000) {
    return this.answerTo(this.sendCall(fields), timeoutMs);
  }

  // Sends a call without waiting; its answer comes with `answerTo(id)`. Lets
  // a host answer yields with calls of its own while an execute runs.
  sendCall(fields) {
    const id = this.#nextId++;
    this.send(JSON.stringify({ id, ...fields }));
    return id;
  }

  // A call sent again and again, each time with a new id: its fields are
  // turned into text once. → a function that sends it and returns the id.
  callSender(fields) {
    const rest = JSON.stringify(fields).slice(1);
    const tail = rest === '}' ? rest : `,${rest}`;
    return () => {
      const id = this.#nextId++;
      this.send(`{"id":${id}${tail}`);
      return id;
    };
  }

  // The answer line to call `id`, also when another call already met it.
  async answerTo(id, timeoutMs = 5000) {
    const kept = this.otherLines.findIndex((line) => answerId(line) === id);
    if (kept !== -1) return JSON.parse(this.otherLines.splice(kept, 1)[0]);
    for (;;) {
      const line = await this.nextLine(timeoutMs);
      if (line === null) throw new Error('the session connection ended');
      let answer = null;
      try {
        answer = JSON.parse(line);
      } catch {}
      if (answer !== null && typeof answer === 'object' && answer.id === id) return answer;
      this.otherLines.push(line);
    }
  }

  // Stops and restarts reading the session connection.
  pause() { this.#socket.pause(); }
  resume() { this.#socket.resume(); }

  // Holds back the lines sent until `uncork`, which writes them at once.
  cork() { this.#socket.cork(); }
  uncork() { this.#socket.uncork(); }

  // Resolves at the next doorbell byte (or its close), or after timeoutMs.
  waitBell(timeoutMs) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.#bellWaiters.splice(this.#bellWaiters.indexOf(done), 1);
        resolve(false);
      }, timeoutMs);
      const done = () => { clearTimeout(timer); resolve(true); };
      this.#bellWaiters.push(done);
    });
  }

  // Frees space for a waiting writer: one byte when it was waiting.
  wakeWriter(ring) {
    if (this.reader.wakeWriter(ring)) this.doorbell.socket.write(Buffer.from([1]));
  }

  // One round of the host procedure on `ring`: arm; unless records are
  // pending, wait for a doorbell byte; take everything; wake the writer.
  // Returns whole records (parts joined), possibly none.
  async readOnce(ring, timeoutMs = 5000) {
    const reader = this.reader;
    if (!reader.arm(ring)) {
      if (this.doorbellClosed) return [];
      await this.waitBell(timeoutMs);
    }
    const texts = reader.take(ring, -1);
    this.wakeWriter(ring);
    return this.#join(ring, texts);
  }

  // Reads whole records from `ring` until `count` have arrived.
  async readRecords(ring, count, timeoutMs = 5000) {
    const records = [];
    const deadline = Date.now() + timeoutMs;
    while (records.length < count) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`${records.length} of ${count} records within ${timeoutMs} ms`);
      records.push(...(await this.readOnce(ring, left)));
    }
    return records;
  }

  // A record text starting with "+" is a part; the parts and the next text
  // without it make one record.
  #join(ring, texts) {
    const records = [];
    let partial = this.#partial.get(ring) ?? null;
    for (const text of texts) {
      if (text.startsWith('+')) {
        partial = (partial ?? '') + text.slice(1);
      } else {
        records.push(partial === null ? text : partial + text);
        partial = null;
      }
    }
    this.#partial.set(ring, partial);
    return records;
  }

  closeDoorbell() { this.doorbell.socket.destroy(); }
  close() { this.#socket.end(); }
  destroy() { this.#socket.destroy(); }

  async waitEnd(timeoutMs = 5000) {
    if (this.ended) return;
    const line = await this.nextLine(timeoutMs);
    if (line !== null) throw new Error(`unexpected line ${line}`);
  }
}
