// What the host shows of one run, as terminal text: the "ready" outcome, each
// log line with its level, each question to the host with its answer, how a
// session ended that gave no result, each test, the script's error with its
// line, the request changes, the execution directive, the visualizer output
// and the mutation diff. Secrets stay out: vault values and auth fields are
// not shown.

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

// What the script asked the host, without the values it would store.
function showQuestion(kind, call) {
  switch (kind) {
    case 'sendRequest': return ` ${call?.method ?? 'GET'} ${call?.url}`;
    case 'vaultWrite': return ` ${call?.action} ${call?.key}`;
    case 'cookieRead': case 'cookieWrite': return ` ${call?.kind ?? 'read'} ${call?.host}`;
    case 'runRequest': return ` ${call?.requestId}`;
    default: return '';
  }
}

function showReply(reply) {
  if (reply.outcome !== 'answered') return `${reply.outcome}: ${reply.reason}`;
  const { result } = reply;
  if (result?.response) return `answered ${result.response.status} ${result.response.statusText}`;
  if (Array.isArray(result)) return `answered with ${result.length} cookie${result.length === 1 ? '' : 's'}`;
  return 'answered';
}

function showEvent(event, replies) {
  switch (event.type) {
    case 'log': {
      const { level, args, source } = event.log;
      const from = source ? `[${source}] ` : '';
      return `${level.padEnd(5)}  ${from}${args.map((arg) => showLogArg(arg)).join(' ')}`;
    }
    case 'deprecation':
      return `deprecated  ${event.signal.identifier}${event.signal.shimmed ? ' (shimmed)' : ''}`;
    case 'yield': {
      const { id, kind, call } = event.yield;
      const reply = replies.get(id);
      return `host   ${kind} #${id}${showQuestion(kind, call)}: ${reply ? showReply(reply) : 'not answered'}`;
    }
    default:
      return null;
  }
}

function showTest({ name, status, error, messageIndex }) {
  const from = messageIndex === undefined ? '' : `[message ${messageIndex}] `;
  if (status === 'failed') return `test   FAILED   ${from}${name}: ${error}`;
  return `test   ${status.padEnd(8)} ${from}${name}`;
}

const END_REASONS = {
  memory: 'the script used more memory than a session may have',
  stopped: 'the session was stopped',
  session: 'the session\'s guest ended',
};

// A session that ended without a result.
function showEnd({ reason, overBudget, budgetMs }) {
  if (overBudget) return `ended  the script ran past its budget of ${budgetMs} ms and was ended`;
  return `ended  ${END_REASONS[reason] ?? 'the session ended'} (reason "${reason}")`;
}

function showMessages({ messagesCompleted, messageErrors = [] }, source) {
  const lines = [`messages  ${messagesCompleted} completed`];
  for (const { messageIndex, error, errorLocation } of messageErrors) {
    const [first, ...rest] = showError({ error, errorLocation }, source);
    lines.push(first.replace(/^error {2}/, `error  [message ${messageIndex}] `), ...rest);
  }
  return lines;
}

// A request mutation as "<kind> <what>", auth without its fields' values.
function showRequestMutation({ kind, ...fields }) {
  if (fields.auth) return `${kind} ${fields.auth.type} (${Object.keys(fields.auth).filter((k) => k !== 'type').join(', ') || 'no fields'} not shown)`;
  const named = fields.name ?? fields.key;
  if (named !== undefined) return `${kind} ${named}${fields.value === undefined ? '' : ` = ${JSON.stringify(fields.value)}`}`;
  const rest = Object.values(fields).map((v) => (typeof v === 'string' ? v : JSON.stringify(v)));
  return [kind, ...rest].join(' ');
}

function showRequestChanges(diff) {
  const lines = [];
  for (const [group, mutations] of Object.entries(diff ?? {})) {
    for (const mutation of mutations) lines.push(`  ${group} ${showRequestMutation(mutation)}`);
  }
  return lines.length === 0 ? ['request changes: none'] : ['request changes:', ...lines];
}

function showDirective(directive) {
  if (!directive) return [];
  return [`directive  ${directive.kind}${directive.target === undefined ? '' : ` ${directive.target}`}`];
}

function showVisualizer(output, visualizerFile) {
  if (!output) return [];
  if (output.kind === 'compiled') {
    const bytes = Buffer.byteLength(output.html);
    return [`visualizer  compiled, ${bytes} bytes of HTML${visualizerFile ? ` written to ${visualizerFile}` : ' (--visualizer FILE writes it)'}`];
  }
  return [`visualizer  ${output.kind}${output.message ? `: ${output.message}` : ''}`];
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

export function formatReport({ ready, events, result, source, yields = [], ended = null, visualizerFile }) {
  const lines = [];
  lines.push(ready.ok ? 'ready  ok' : `ready  failed: ${ready.error}${ready.step ? ` (step ${ready.step})` : ''}`);
  const replies = new Map(yields.map(({ yield: asked, reply }) => [asked.id, reply]));
  for (const event of events) {
    const line = showEvent(event, replies);
    if (line !== null) lines.push(line);
  }
  if (result === null) {
    lines.push(showEnd(ended));
    return `${lines.join('\n')}\n`;
  }
  const tests = result.testResults ?? [];
  if (tests.length === 0) lines.push('tests  none');
  for (const test of tests) lines.push(showTest(test));
  if (result.messagesCompleted !== undefined) lines.push(...showMessages(result, source));
  if (result.error !== undefined) lines.push(...showError(result, source));
  lines.push(...showRequestChanges(result.requestMutationDiff));
  lines.push(...showDirective(result.executionDirective));
  lines.push(...showVisualizer(result.visualizerOutput, visualizerFile));
  lines.push(...showMutationDiff(result.mutationDiff ?? {}));
  return `${lines.join('\n')}\n`;
}

// True when the run went through: ready, a result without an error, no
// failed test, no message that failed.
export function runSucceeded({ ready, result }) {
  return ready.ok && result !== null && result.error === undefined && !(result.messageErrors?.length > 0)
    && !(result.testResults ?? []).some((t) => t.status === 'failed');
}
