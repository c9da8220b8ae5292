// What the benchmark commands share: spreads of samples, printed figures with
// their goals, and the CPU time of a process.
import { readFileSync, readdirSync } from 'node:fs';

// Linux's clock ticks of /proc/PID/stat (USER_HZ).
const CLOCK_TICKS = 100;

export function quantile(sorted, q) {
  if (sorted.length === 1) return sorted[0];
  const at = q * (sorted.length - 1);
  const low = Math.floor(at);
  const high = Math.min(low + 1, sorted.length - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

export function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { p10: quantile(sorted, 0.1), median: quantile(sorted, 0.5), p90: quantile(sorted, 0.9) };
}

export const fixed = (value, digits = 2) => value.toFixed(digits);
export const verdict = (met) => (met ? 'met' : 'MISSED');

export function printSpread(label, values, unit, goal, explanation, digits = 2) {
  const { p10, median, p90 } = spread(values);
  const figures = `p10 ${fixed(p10, digits)}  median ${fixed(median, digits)}  p90 ${fixed(p90, digits)} ${unit}`;
  const goalText = goal !== null ? `   goal: median ≤ ${goal} ${unit} (${verdict(median <= goal)})` : '';
  console.log(`  ${label.padEnd(30)} ${figures}${goalText}`);
  console.log(`  ${''.padEnd(30)} ${explanation} (${values.length} samples)`);
}

export function printFigure(label, text, goalText, explanation) {
  console.log(`  ${label.padEnd(30)} ${text}${goalText ? `   goal: ${goalText}` : ''}`);
  console.log(`  ${''.padEnd(30)} ${explanation}`);
}

// User and system CPU time of a process so far, in ms (clock-tick resolution).
export function cpuSplitMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return { user: (Number(fields[11]) * 1000) / CLOCK_TICKS, system: (Number(fields[12]) * 1000) / CLOCK_TICKS };
}

// CPU time of a process so far, user and system, in ms.
export function cpuMs(pid) {
  const { user, system } = cpuSplitMs(pid);
  return user + system;
}

// CPU time of a process's living threads so far, in µs, to the nanosecond:
// the scheduler's run time of each (threads that ended are not counted).
export function threadCpuUs(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return ns / 1000;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
