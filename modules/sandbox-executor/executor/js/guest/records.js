// Event records: what a run tells the host, one JSON text per event, written
// to the ring its execute call names. A text longer than a record part, or
// than the ring can take in one record, is cut into parts; every part but the
// last begins with the part mark.
//
//   logEvent(level, args, timestamp, source?), deprecationEvent(identifier,
//   shimmed), yieldEvent(id, kind, call), resultEvent(result) → an event
//   record, without prototypes, keys in wire order.
//   eventText(event) → its JSON text.
//   recordParts(text, ringBytes) → the ring records of one event text.
//   createRecordWriter(emit, ringBytes) → emitRecord(ring, text): writes one
//     event text through the transport's emit(ring, record).
//   createEventEmitter(emitRecord, ring, now?) → the event emitter of one
//     execute: {emit(event), runtimeError(text), dropped(), finish(result)}.

import {
  DateNow,
  ErrorCtor,
  ObjectFreeze,
  ObjectSetPrototypeOf,
  TypeErrorCtor,
  StringPrototypeCharCodeAt,
  StringPrototypeSlice,
  arrayPush,
  defineData,
  dict,
  nullProtoArray,
  utf8ByteLength,
} from '#primordials';
import { jsonText } from '../base/json-text.js';

export const RECORD_PART_UNITS = 131072;
export const RECORD_PART_MARK = '+';
export const MAX_LOGS_PER_SCRIPT = 1000;
// The ring record's length prefix.
const RECORD_HEADER_BYTES = 4;
const MARK_CODE = 0x2b;

function record(type, key, body) {
  return defineData(defineData(dict(), 'type', type), key, body);
}

/** A log event; `source` ("runtime") only when given. */
export function logEvent(level, args, timestamp, source) {
  const list = nullProtoArray();
  for (let i = 0; i < args.length; i++) defineData(list, i, args[i]);
  const log = dict();
  defineData(log, 'level', level);
  defineData(log, 'args', list);
  defineData(log, 'timestamp', timestamp);
  if (source !== undefined) defineData(log, 'source', source);
  return record('log', 'log', log);
}

export function deprecationEvent(identifier, shimmed) {
  return record('deprecation', 'signal', defineData(defineData(dict(), 'identifier', identifier), 'shimmed', shimmed));
}

export function yieldEvent(id, kind, call) {
  const body = dict();
  defineData(body, 'id', id);
  defineData(body, 'kind', kind);
  defineData(body, 'call', call);
  return record('yield', 'yield', body);
}

export function resultEvent(result) {
  return record('result', 'result', result);
}

/** The JSON text of an event record. */
export function eventText(event) {
  return jsonText(event);
}

/** The warning written before the result when the log cap dropped `count` lines. */
export function droppedLinesText(count) {
  return count + ' more log lines were dropped: a script shows at most ' + MAX_LOGS_PER_SCRIPT + '.';
}

const isHigh = (code) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code) => code >= 0xdc00 && code <= 0xdfff;

// A part may start at `at` unless that splits a surrogate pair.
function splitsPair(text, at) {
  return at > 0 && at < text.length && isHigh(StringPrototypeCharCodeAt(text, at - 1)) && isLow(StringPrototypeCharCodeAt(text, at));
}

// Where the unmarked last part starts, at `from` or after it: not on the mark,
// which would make the reader join the event onto the next, and not inside a
// pair. An event text ends in "}", so such a start exists.
function lastPartStart(text, from) {
  for (let at = from; at < text.length; at++) {
    if (!splitsPair(text, at) && StringPrototypeCharCodeAt(text, at) !== MARK_CODE) return at;
  }
  return -1;
}

// The end of a part that starts at `from`: at most `units` units on, less
// when their UTF-8 bytes (a lone surrogate is sent as the three bytes of
// U+FFFD) pass `bytes`, and never between the halves of a pair.
function partEnd(text, from, units, bytes) {
  let end = from + units;
  if (end >= text.length) end = text.length;
  else if (isHigh(StringPrototypeCharCodeAt(text, end - 1))) end -= 1;
  // Walked unit by unit: the walk stops where the bytes run out, so a small
  // ring costs no more than a large one.
  let used = 0;
  let at = from;
  while (at < end) {
    const code = StringPrototypeCharCodeAt(text, at);
    let width = 3;
    let step = 1;
    if (code < 0x80) width = 1;
    else if (code < 0x800) width = 2;
    else if (isHigh(code) && at + 1 < end && isLow(StringPrototypeCharCodeAt(text, at + 1))) {
      width = 4;
      step = 2;
    }
    if (used + width > bytes) break;
    used += width;
    at += step;
  }
  return at;
}

// Whether the text from `from` on is one unmarked record in `room` bytes. A
// unit takes one to three bytes (a pair four): the bytes are counted only for
// a rest that may not fit.
function restFits(text, from, room) {
  const rest = text.length - from;
  return rest <= RECORD_PART_UNITS && rest <= room && StringPrototypeCharCodeAt(text, from) !== MARK_CODE &&
    (rest * 3 <= room || utf8ByteLength(text, from, text.length) <= room);
}

function tooLarge() {
  return new ErrorCtor('record larger than the ring');
}

/**
 * The ring records of one event text: the text itself when it fits one
 * record, else its parts, all marked but the last. A part holds at most
 * RECORD_PART_UNITS units, and fewer when a ring of `ringBytes` data bytes
 * could not take them with the mark and the record's length prefix, so an
 * event of any size passes through a ring of any size.
 */
export function recordParts(text, ringBytes) {
  const room = ringBytes - RECORD_HEADER_BYTES;
  const records = [];
  let from = 0;
  for (;;) {
    if (restFits(text, from, room)) {
      arrayPush(records, from === 0 ? text : StringPrototypeSlice(text, from));
      return records;
    }
    let cut = partEnd(text, from, RECORD_PART_UNITS, room - 1);
    if (cut === text.length) {
      // All that is left fits one part but begins with the mark: the marks
      // go into a marked part of their own.
      cut = lastPartStart(text, from + 1);
      if (cut < 0) throw new ErrorCtor('record text ends in part marks');
    }
    // Not even one character fits the ring.
    if (cut === from) throw tooLarge();
    arrayPush(records, RECORD_PART_MARK + StringPrototypeSlice(text, from, cut));
    from = cut;
  }
}

/**
 * emitRecord(ring, text) over the transport's `emit(ring, record)` for rings
 * of `ringBytes` data bytes. An error of `emit` propagates, and the parts
 * written before it stay on the ring.
 */
export function createRecordWriter(emit, ringBytes) {
  // Without the ring's size no part could be cut to fit it.
  if (typeof ringBytes !== 'number' || !(ringBytes > 0)) throw new TypeErrorCtor('createRecordWriter: ringBytes must be a positive number');
  const room = ringBytes - RECORD_HEADER_BYTES;
  return function emitRecord(ring, text) {
    // Most events are one record: no list of parts is made for them.
    if (restFits(text, 0, room)) {
      emit(ring, text);
      return;
    }
    const records = recordParts(text, ringBytes);
    for (let i = 0; i < records.length; i++) emit(ring, records[i]);
  };
}

/**
 * The event emitter of one execute on ring `ring`:
 * - `emit(event)` writes an event; log events past the cap of the execute are
 *   dropped and counted, other events are never held back;
 * - `runtimeError(text)` emits the "error" log line, source "runtime", that
 *   reports a failure outside the script's own console output;
 * - `dropped()` is the number of log events dropped so far;
 * - `finish(result)` writes, past the cap, the warning for the dropped lines
 *   when there were any, then the result record; the execute calls it last.
 * Errors of `emitRecord` propagate to the caller.
 */
export function createEventEmitter(emitRecord, ring, now = DateNow) {
  return new EventEmitter(emitRecord, ring, now);
}

// A class rather than a literal of methods, which an execute made and froze
// each time at many times the cost. `emit` and `runtimeError` are handed out
// alone, so they are the instance's own, made in the constructor: as fields
// they would be named one by one at every execute. The prototype reaches
// nothing else.
class EventEmitter {
  #emitRecord;
  #ring;
  #now;
  #logs = 0;
  #dropped = 0;
  emit;
  runtimeError;

  constructor(emitRecord, ring, now) {
    this.#emitRecord = emitRecord;
    this.#ring = ring;
    this.#now = now;
    this.emit = (event) => {
      if (event.type === 'log') {
        if (this.#logs >= MAX_LOGS_PER_SCRIPT) {
          this.#dropped += 1;
          return;
        }
        this.#logs += 1;
      }
      this.#write(eventText(event));
    };
    this.runtimeError = (text) => {
      this.emit(logEvent('error', [text], now(), 'runtime'));
    };
    ObjectFreeze(this);
  }

  dropped() {
    return this.#dropped;
  }

  finish(result) {
    const now = this.#now;
    if (this.#dropped > 0) this.#write(eventText(logEvent('warn', [droppedLinesText(this.#dropped)], now())));
    this.#write(eventText(resultEvent(result)));
  }

  #write(text) {
    const emitRecord = this.#emitRecord;
    emitRecord(this.#ring, text);
  }
}
ObjectSetPrototypeOf(EventEmitter.prototype, null);
