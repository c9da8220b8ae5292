// What an executor process holds as seen from outside, so that tests and
// benchmarks can tell whether sessions leave anything behind: its open file
// descriptors, the shared-memory names of its regions, and a ring's
// control block read from the region's file before the host's reader opens
// (and so removes) it. Linux only (/proc and /dev/shm).
import { readFileSync, readdirSync } from 'node:fs';

// Ring layout: a 256-byte header, then per ring a 256-byte control block and
// its data area.
const HEADER_BYTES = 256;
const CONTROL_BYTES = 256;
const WRITER_WAITING = 192;

export function openDescriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).length;
}

// Region names of the process that no reader has opened yet.
export function regionNames(pid) {
  return readdirSync('/dev/shm').filter((name) => name.startsWith(`zv${pid}s`)).sort();
}

// Resident memory in KiB.
export function residentKiB(pid) {
  const match = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return match ? Number(match[1]) : NaN;
}

// Private anonymous memory in KiB: the engine's heaps and malloc.
export function anonymousKiB(pid) {
  const match = /^Anonymous:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
  return match ? Number(match[1]) : NaN;
}

// Descriptors and region names together, for before-and-after comparisons.
export function processState(pid) {
  return { descriptors: openDescriptors(pid), regions: regionNames(pid) };
}

// True while the session's writer waits for space on `ring`. Reads the
// region's file, so it works only until the host's reader opens the region.
export function writerWaiting(hello, ring) {
  const block = HEADER_BYTES + ring * (hello.ringBytes + CONTROL_BYTES);
  const bytes = readFileSync(`/dev/shm${hello.ring}`);
  return bytes.readUInt32LE(block + WRITER_WAITING) === 1;
}

// Polls `probe` until it gives a truthy value, which it returns; a state of
// shared memory has no event to wait for. `timeoutMs` only guards a hang.
export async function pollUntil(probe, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// The ids of the processes whose parent is `pid`.
export function childPids(pid) {
  const children = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const [, ppid] = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
    if (ppid === String(pid)) children.push(Number(name));
  }
  return children;
}
