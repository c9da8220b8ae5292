// A ring region made by hand in /dev/shm, standing in for the executor: the
// tests lay records and flags down directly and look at what the addon did.
import fs from 'node:fs';

let counter = 0;

export function uniqueName() {
  return `/zvaddon${process.pid}t${++counter}`;
}

export const fileOf = (name) => `/dev/shm${name}`;

export class FakeRegion {
  constructor(rings, ringBytes, { name = uniqueName(), headerRings = rings, headerBytes = ringBytes } = {}) {
    this.name = name;
    this.rings = rings;
    this.ringBytes = ringBytes;
    this.fd = fs.openSync(fileOf(name), 'wx+', 0o600);
    const header = Buffer.alloc(256);
    header.writeUInt32LE(headerRings, 0);
    header.writeBigUInt64LE(BigInt(headerBytes), 8);
    fs.writeSync(this.fd, header, 0, 256, 0);
    fs.ftruncateSync(this.fd, rings * (ringBytes + 256) + 256);
  }

  close() {
    fs.closeSync(this.fd);
    try { fs.unlinkSync(fileOf(this.name)); } catch {}
  }

  exists() { return fs.existsSync(fileOf(this.name)); }

  control(ring) { return 256 + ring * (this.ringBytes + 256); }

  u64(ring, field) {
    const b = Buffer.alloc(8);
    fs.readSync(this.fd, b, 0, 8, this.control(ring) + field);
    return Number(b.readBigUInt64LE(0));
  }
  setU64(ring, field, value) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(value), 0);
    fs.writeSync(this.fd, b, 0, 8, this.control(ring) + field);
  }
  u32(ring, field) {
    const b = Buffer.alloc(4);
    fs.readSync(this.fd, b, 0, 4, this.control(ring) + field);
    return b.readUInt32LE(0);
  }
  setU32(ring, field, value) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(value, 0);
    fs.writeSync(this.fd, b, 0, 4, this.control(ring) + field);
  }

  writePos(ring) { return this.u64(ring, 0); }
  readPos(ring) { return this.u64(ring, 64); }
  readerArmed(ring) { return this.u32(ring, 128); }

  // Lays bytes down from position `pos`, wrapping at the end of the data area.
  lay(ring, pos, bytes) {
    const data = this.control(ring) + 256;
    for (let i = 0; i < bytes.length; i++) {
      fs.writeSync(this.fd, bytes, i, 1, data + ((pos + i) % this.ringBytes));
    }
  }

  // Appends one record (a string or a Buffer of payload) and publishes it.
  push(ring, payload) {
    const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
    const record = Buffer.alloc(4 + body.length);
    record.writeUInt32LE(body.length, 0);
    body.copy(record, 4);
    const w = this.writePos(ring);
    this.lay(ring, w, record);
    this.setU64(ring, 0, w + record.length);
  }
}
