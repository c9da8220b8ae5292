// The host application's stand-in: listens on a Unix-domain socket, starts
// zv-executor, tells its connections apart by their first line, sends control
// commands and reads the end and panic lines.
import { spawn } from 'node:child_process';
import { EventEmitter, once } from 'node:events';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { HostSession } from './session.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export function executorPath() {
  if (process.env.ZV_EXECUTOR) return process.env.ZV_EXECUTOR;
  const build = process.env.ZV_BUILD_DIR ?? path.join(repoRoot, 'build');
  return path.join(build, 'bin', 'zv-executor');
}

// The command line for the executor; `overrides` replaces single options.
export function executorArgs(socketPath, overrides = {}) {
  const options = {
    '--mode': 'safe',
    '--max-threads': '1',
    '--socket': socketPath,
    '--proc': 'main',
    '--rings': '4',
    '--ring-kib': '64',
    ...overrides,
  };
  const args = [];
  for (const [name, value] of Object.entries(options)) {
    if (value !== undefined) args.push(name, String(value));
  }
  return args;
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Splits a byte stream into lines ending in "\n".
class LineSplitter {
  #pending = Buffer.alloc(0);
  push(chunk) {
    this.#pending = Buffer.concat([this.#pending, chunk]);
    const lines = [];
    let newline;
    while ((newline = this.#pending.indexOf(0x0a)) !== -1) {
      lines.push(this.#pending.subarray(0, newline).toString('utf8'));
      this.#pending = this.#pending.subarray(newline + 1);
    }
    return lines;
  }
  get rest() {
    return this.#pending;
  }
}

// Parses one control line from the executor.
export function parseControlLine(line) {
  const words = line.split(' ');
  if (words[0] === 'ended' && words.length >= 4) {
    const event = { kind: 'ended', slot: Number(words[1]), gen: Number(words[2]), reason: words[3] };
    if (event.reason === 'panicked') {
      event.location = words[4];
      event.message = words[5];
    }
    return event;
  }
  if (words[0] === 'panicked' && words[1] === 'main') {
    return { kind: 'panicked-main', location: words[2], message: words[3] };
  }
  return { kind: 'unknown', line };
}

// Base64 panic message back to text ("-" means none).
export function decodePanicMessage(message) {
  return message === '-' ? null : Buffer.from(message, 'base64').toString('utf8');
}

// A queue of lines that can be awaited one at a time.
class LineQueue {
  #lines = [];
  #waiters = [];
  #closed = false;
  push(line) {
    const waiter = this.#waiters.shift();
    if (waiter) waiter(line);
    else this.#lines.push(line);
  }
  close() {
    this.#closed = true;
    for (const waiter of this.#waiters.splice(0)) waiter(null);
  }
  // The next line; null once the stream has ended; undefined after `timeoutMs`.
  next(timeoutMs) {
    if (this.#lines.length > 0) return Promise.resolve(this.#lines.shift());
    if (this.#closed) return Promise.resolve(null);
    return new Promise((resolve) => {
      let timer;
      const waiter = (line) => {
        clearTimeout(timer);
        resolve(line);
      };
      this.#waiters.push(waiter);
      if (timeoutMs !== undefined) {
        timer = setTimeout(() => {
          this.#waiters.splice(this.#waiters.indexOf(waiter), 1);
          resolve(undefined);
        }, timeoutMs);
      }
    });
  }
  unshift(line) {
    this.#lines.unshift(line);
  }
  // Lines already received and not yet taken.
  drain() {
    return this.#lines.splice(0);
  }
}

export class ControlConnection extends EventEmitter {
  #socket;
  #queue = new LineQueue();

  #host;

  constructor(socket, helloLine, rest, host = null) {
    super();
    this.#host = host;
    const splitter = new LineSplitter();
    this.#socket = socket;
    this.helloLine = helloLine;
    this.hello = JSON.parse(helloLine);
    socket.on('data', (chunk) => {
      for (const line of splitter.push(chunk)) {
        this.emit('line', line);
        this.#queue.push(line);
      }
    });
    socket.on('close', () => this.#queue.close());
    socket.on('error', () => {});
    for (const line of splitter.push(rest)) this.#queue.push(line);
  }

  send(line) {
    this.emit('sent', line);
    this.#socket.write(line.endsWith('\n') ? line : `${line}\n`);
  }
  sendRaw(bytes) {
    this.#socket.write(bytes);
  }
  grow() {
    this.send('grow');
  }
  kill(slot, gen) {
    this.send(`kill ${slot} ${gen}`);
  }
  retire(slot, gen) {
    this.send(`retire ${slot} ${gen}`);
  }
  backoff(slot, ms) {
    this.send(`backoff ${slot} ${ms}`);
  }

  // The next control line (parsed), or null once the connection has ended.
  async next(timeoutMs = 5000) {
    const line = await this.#queue.next(timeoutMs);
    if (line === undefined) throw new Error(`no control line within ${timeoutMs} ms`);
    return line === null ? null : { ...parseControlLine(line), line };
  }

  // Lines received so far and not yet taken.
  pending() {
    return this.#queue.drain().map((line) => ({ ...parseControlLine(line), line }));
  }

  // Sends `line` again and again until a control line arrives, and returns
  // that line. Commands that need a registered session are lost while none is
  // registered, so a host repeats them.
  async repeatUntilNext(line, { intervalMs = 25, timeoutMs = 5000 } = {}) {
    this.send(line);
    const timer = setInterval(() => this.send(line), intervalMs);
    try {
      return await this.next(timeoutMs);
    } finally {
      clearInterval(timer);
    }
  }

  // "kill" or "retire" of one session, repeated until a line (its end line) arrives.
  // A kill is sent only once the session's guest runs: a kill that lands while
  // the session still sets up its connections fails its start instead.
  async stopUntilEnded(verb, slot, gen, options) {
    if (verb === 'kill' && this.#host) await this.#host.running(slot, gen, options?.timeoutMs);
    return this.repeatUntilNext(`${verb} ${slot} ${gen}`, options);
  }

  // True when no control line arrives within `ms` (the line stays queued).
  async quietFor(ms) {
    const line = await this.#queue.next(ms);
    if (line === undefined || line === null) return true;
    this.#queue.unshift(line);
    return false;
  }

  end() {
    this.#socket.end();
  }
  destroy() {
    this.#socket.destroy();
  }
}

export class TestHost extends EventEmitter {
  #server;
  #dir;
  #child = null;
  #pids = [];  // every executor this host started
  #controls = new LineQueue();
  #sessions = new LineQueue();
  #unpaired = new Map();  // region name -> session connection waiting for its doorbell
  stderr = '';
  exited = null;

  constructor() {
    super();
    this.#dir = mkdtempSync(path.join(tmpdir(), 'zvh-'));
    this.socketPath = path.join(this.#dir, 's');
    this.#server = net.createServer((socket) => this.#accept(socket));
  }

  // A host that listens at once.
  static async listen() {
    const host = new TestHost();
    await host.listen();
    return host;
  }

  async listen() {
    this.#server.listen(this.socketPath);
    await once(this.#server, 'listening');
  }

  // Stops taking connections (the socket's name goes with it); connections
  // made so far stay open. `listen` takes connections again.
  stopListening() {
    const old = this.#server;
    this.#server = net.createServer((socket) => this.#accept(socket));
    old.close();
  }

  #accept(socket) {
    const splitter = new LineSplitter();
    const onData = (chunk) => {
      const lines = splitter.push(chunk);
      if (lines.length === 0) return;
      socket.off('data', onData);
      socket.pause();
      const [first, ...more] = lines;
      let hello;
      try {
        hello = JSON.parse(first);
      } catch {
        socket.destroy();
        return;
      }
      // Lines after the hello that came in the same chunk go back in front.
      const rest = Buffer.concat([Buffer.from(more.map((l) => `${l}\n`).join('')), splitter.rest]);
      if (Object.hasOwn(hello, 'control')) {
        const control = new ControlConnection(socket, first, rest, this);
        this.#controls.push(control);
        this.emit('control', control);
      } else if (Object.hasOwn(hello, 'doorbell')) {
        this.emit('doorbell', { socket, hello, helloLine: first, rest });
        this.#pair(hello.doorbell, 'doorbell', { socket, hello, helloLine: first, rest });
        return;  // paused until its session reads it
      } else if (Object.hasOwn(hello, 'proc')) {
        this.emit('session', { socket, hello, helloLine: first, rest });
        this.#pair(hello.ring, 'session', { socket, hello, helloLine: first, rest });
        return;
      } else {
        socket.destroy();
        return;
      }
      socket.resume();
    };
    socket.on('data', onData);
    socket.on('error', () => {});
  }

  // A session connection and its doorbell connection, paired by region name.
  #pair(name, kind, connection) {
    const other = this.#unpaired.get(name);
    if (!other || other.kind === kind) {
      this.#unpaired.set(name, { kind, connection, order: this.#order++ });
      return;
    }
    this.#unpaired.delete(name);
    const session = kind === 'session' ? connection : other.connection;
    const doorbell = kind === 'doorbell' ? connection : other.connection;
    const hostSession = new HostSession(session, doorbell);
    hostSession.sessionFirst = kind === 'doorbell';
    this.#sessions.push(hostSession);
    const key = `${session.hello.slot}/${session.hello.gen}`;
    this.#bySlotGen.set(key, hostSession);
    for (const waiter of this.#slotGenWaiters.get(key) ?? []) waiter(hostSession);
    this.#slotGenWaiters.delete(key);
  }
  #order = 0;
  #bySlotGen = new Map();
  #slotGenWaiters = new Map();

  // The session of `slot` and `gen` once its session and doorbell
  // connections are both there, before its guest has started.
  async paired(slot, gen, timeoutMs = 5000) {
    const key = `${slot}/${gen}`;
    const session = this.#bySlotGen.get(key);
    if (session) return session;
    const arrived = new Promise((resolve) => {
      const list = this.#slotGenWaiters.get(key) ?? [];
      list.push(resolve);
      this.#slotGenWaiters.set(key, list);
    });
    return withTimeout(arrived, timeoutMs, `session ${key}`);
  }

  // The session of `slot` and `gen` once its guest runs: its connections are
  // paired and it has answered a "ready" call.
  async running(slot, gen, timeoutMs = 5000) {
    const session = await this.paired(slot, gen, timeoutMs);
    if (!session.guestRunning) {
      await session.call({ method: 'ready' }, timeoutMs);
      session.guestRunning = true;
    }
    return session;
  }

  // The next session whose session and doorbell connections both arrived.
  async session(timeoutMs = 5000) {
    const session = await this.#sessions.next(timeoutMs);
    if (!session) throw new Error(`no session within ${timeoutMs} ms`);
    return session;
  }

  get pid() {
    return this.#child?.pid;
  }

  // Starts the executor; `args` is the whole command line when given,
  // otherwise `options` override the defaults of executorArgs. `executable`
  // replaces the executor binary. `stderr`, a descriptor, takes the
  // executor's standard error instead of `this.stderr`.
  start({ args, options = {}, executable = executorPath(), stderr = 'pipe' } = {}) {
    const argv = args ?? executorArgs(this.socketPath, options);
    // Slots and generations start again with every executor.
    this.#bySlotGen.clear();
    this.#child = spawn(executable, argv, { stdio: ['ignore', 'ignore', stderr] });
    if (this.#child.pid !== undefined) this.#pids.push(this.#child.pid);
    this.#child.stderr?.setEncoding('utf8');
    this.#child.stderr?.on('data', (text) => {
      this.stderr += text;
    });
    this.exited = new Promise((resolve) => {
      this.#child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    return this;
  }

  // The next control connection (the executor's first connection).
  async control(timeoutMs = 5000) {
    const control = await this.#controls.next(timeoutMs);
    if (!control) throw new Error(`no control connection within ${timeoutMs} ms`);
    return control;
  }

  async waitExit(timeoutMs = 5000) {
    return withTimeout(this.exited, timeoutMs, 'the executor to exit');
  }

  async close() {
    if (this.#child && this.#child.exitCode === null && this.#child.signalCode === null) {
      this.#child.kill('SIGKILL');
      await this.exited;
    }
    if (this.#server.listening) await new Promise((resolve) => this.#server.close(resolve));
    rmSync(this.#dir, { recursive: true, force: true });
    this.#removeRegions();
  }

  // The executor never removes a region's name; the reader does when it opens
  // it. Names of regions this host never opened go when the host closes
  // (Linux keeps POSIX shared memory names in /dev/shm).
  #removeRegions() {
    if (this.#pids.length === 0) return;
    let names = [];
    try {
      names = readdirSync('/dev/shm');
    } catch {
      return;
    }
    for (const pid of this.#pids) {
      const prefix = `zv${pid}s`;
      for (const name of names) {
        if (name.startsWith(prefix)) rmSync(path.join('/dev/shm', name), { force: true });
      }
    }
  }
}
