// What the host shows of one run, as terminal text: the "ready" outcome, each
// log line with its level, each test, the script's error with its line, and
// the mutation diff.

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

// A console argument back to readable text from its log encoding (tagged
// values have "$zv" as their first key).
export function showLogArg(value, nested = false) {
  if (typeof value === 'string') return nested ? JSON.stringify(value) : value;
  if (value === null || typeof value !== 'object') return String(value);
  const show = (inner) => showLogArg(inner, true);
  if (Array.isArray(value)) return value.length === 0 ? '[]' : `[ ${value.map(show).join(', ')} ]`;
  if (Object.keys(value)[0] === '$zv') {
    switch (value.$zv) {
      case 'def': return `<ref *${value.id}> ${show(value.v)}`;
      case 'ref': return `[Ref *${value.id}]`;
      case 'date': return value.v ?? 'Invalid Date';
      case 'regexp': return `/${value.source}/${value.flags}`;
      case 'map': return `Map(${value.entries.length}) ${braced(value.entries.map(([k, v]) => `${show(k)} => ${show(v)}`))}`;
      case 'set': return `Set(${value.values.length}) ${braced(value.values.map(show))}`;
      case 'typed': return `${value.type}(${value.values.length}) [ ${value.values.map(show).join(', ')} ]`;
      case 'plain': return showObject(value.v);
      case 'number': return value.v;
      case 'undefined': return 'undefined';
      case 'bigint': return `${value.v}n`;
      case 'symbol': return `Symbol(${value.v})`;
      default: return JSON.stringify(value);
    }
  }
  return showObject(value);
}

function braced(items) {
  return items.length === 0 ? '{}' : `{ ${items.join(', ')} }`;
}

function showObject(object) {
  return braced(Object.entries(object).map(([key, v]) => `${IDENTIFIER.test(key) ? key : JSON.stringify(key)}: ${showLogArg(v, true)}`));
}

function showEvent(event) {
  switch (event.type) {
    case 'log': {
      const { level, args, source } = event.log;
      const from = source ? `[${source}] ` : '';
      return `${level.padEnd(5)}  ${from}${args.map((arg) => showLogArg(arg)).join(' ')}`;
    }
    case 'deprecation':
      return `deprecated  ${event.signal.identifier}${event.signal.shimmed ? ' (shimmed)' : ''}`;
    case 'yield':
      return `yield  ${event.yield.kind} #${event.yield.id} to the test host`;
    default:
      return null;
  }
}

function showTest({ name, status, error }) {
  if (status === 'failed') return `test   FAILED   ${name}: ${error}`;
  return `test   ${status.padEnd(8)} ${name}`;
}

function showError(result, source) {
  if (result.errorOrigin?.by === 'sandbox') return [`stopped  ${result.error} (${result.errorOrigin.reason})`];
  const location = result.errorLocation;
  if (!location) return [`error  ${result.error}`];
  const lines = [`error  ${result.error} (line ${location.line}, column ${location.column})`];
  const text = source?.split('\n')[location.line - 1];
  if (text !== undefined) lines.push(`       ${location.line} | ${text}`);
  return lines;
}

function showRecord(record) {
  if (record === null) return 'removed';
  return `= ${JSON.stringify(record.localValue)} (${record.type})`;
}

function showMutationDiff(diff) {
  const lines = [];
  const scope = (name, variables) => {
    for (const [key, record] of Object.entries(variables)) lines.push(`  ${name} ${key} ${showRecord(record)}`);
  };
  for (const name of ['global', 'environment', 'runtime']) if (diff[name]) scope(name, diff[name]);
  // "collection" repeats one of the "collections" entries.
  for (const { collectionId, variables } of diff.collections ?? []) scope(`collection ${collectionId}`, variables);
  return lines.length === 0 ? ['mutation diff: none'] : ['mutation diff:', ...lines];
}

export function formatReport({ ready, events, result, source }) {
  const lines = [];
  lines.push(ready.ok ? 'ready  ok' : `ready  failed: ${ready.error}${ready.step ? ` (step ${ready.step})` : ''}`);
  for (const event of events) {
    const line = showEvent(event);
    if (line !== null) lines.push(line);
  }
  const tests = result.testResults ?? [];
  if (tests.length === 0) lines.push('tests  none');
  for (const test of tests) lines.push(showTest(test));
  if (result.error !== undefined) lines.push(...showError(result, source));
  lines.push(...showMutationDiff(result.mutationDiff ?? {}));
  return `${lines.join('\n')}\n`;
}

// True when the run went through: ready, no error, no failed test.
export function runSucceeded({ ready, result }) {
  return ready.ok && result.error === undefined && !(result.testResults ?? []).some((t) => t.status === 'failed');
}
