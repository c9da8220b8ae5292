// The cookies of a response as the host passes them to a post-response run:
// the response's `cookies` (cookie snapshots, in their stored form) made of
// its Set-Cookie lines and of the snapshots given with it, each checked
// against the request's host. The same snapshots seed the run's known cookies
// of that host (`cookieJarSeed`), which `zv.cookies` and `responseCookies` show.

// A value as the host keeps it: percent-encoded, whatever form it came in.
function storedValue(text) {
  let value = text;
  try {
    value = decodeURIComponent(value);
  } catch {}
  try {
    value = encodeURIComponent(value);
  } catch {}
  return value;
}

// The path a cookie without one gets from the request's path.
export function defaultPath(requestPath) {
  if (!requestPath.startsWith('/')) return '/';
  const last = requestPath.lastIndexOf('/');
  return last === 0 ? '/' : requestPath.slice(0, last);
}

// → the cookie definition of one Set-Cookie line: {name, value, expires?,
// maxAge?, domain?, path?, secure, httpOnly, extensions?}. Attribute values
// that do not parse are left out.
export function parseSetCookieLine(text) {
  const [pair, ...attributes] = text.trim().split(';');
  const equals = pair.indexOf('=');
  const cookie = equals === -1 ? { name: '', value: pair.trim() } : { name: pair.slice(0, equals).trim(), value: pair.slice(equals + 1).trim() };
  const extensions = [];
  let secure = false;
  let httpOnly = false;
  for (const piece of attributes.map((a) => a.trim()).filter((a) => a !== '')) {
    const at = piece.indexOf('=');
    const key = (at === -1 ? piece : piece.slice(0, at)).trim();
    const value = at === -1 ? '' : piece.slice(at + 1).trim();
    switch (key.toLowerCase()) {
      case 'expires':
        if (!Number.isNaN(new Date(value).getTime())) cookie.expires = new Date(value);
        break;
      case 'max-age':
        if (/^-?\d+$/.test(value)) cookie.maxAge = Number(value);
        break;
      case 'domain':
        if (value !== '') cookie.domain = value.replace(/^\./, '').toLowerCase();
        break;
      case 'path':
        if (value.startsWith('/')) cookie.path = value;
        break;
      case 'secure': secure = true; break;
      case 'httponly': httpOnly = true; break;
      default: extensions.push(piece);
    }
  }
  Object.assign(cookie, { secure, httpOnly });
  if (extensions.length > 0) cookie.extensions = extensions;
  return cookie;
}

// An extension as the stored form keeps it: {key, value}, value true for an
// attribute without "=".
function extensionObject(item) {
  if (typeof item !== 'string') return { ...item };
  const at = item.indexOf('=');
  return at === -1 ? { key: item, value: true } : { key: item.slice(0, at).trim(), value: item.slice(at + 1).trim() };
}

const EXPIRY_TYPES = ['session', 'absolute'];

// The fields of a snapshot given in a response's `cookies` that a host
// checks, with what each must be.
const SNAPSHOT_FIELDS = [
  ['name', 'a non-empty text', (v) => typeof v === 'string' && v !== ''],
  ['value', 'a text', (v) => typeof v === 'string'],
  ['path', 'a text beginning with "/"', (v) => typeof v === 'string' && v.startsWith('/')],
  ['domain', 'a host or domain name', (v) => typeof v === 'string' && v !== ''],
  ['secure', 'true or false', (v) => typeof v === 'boolean'],
  ['httpOnly', 'true or false', (v) => typeof v === 'boolean'],
  ['hostOnly', 'true or false', (v) => typeof v === 'boolean'],
  ['session', 'true or false', (v) => typeof v === 'boolean'],
  ['maxAge', 'a number of seconds', (v) => typeof v === 'number' && Number.isFinite(v)],
  ['extensions', 'a list of {"key", "value"}', (v) => Array.isArray(v) && v.every((e) => e !== null && typeof e === 'object')],
  ['expiry', '{"type": "session"} or {"type": "absolute", "date": an ISO date}',
    (v) => v !== null && typeof v === 'object' && EXPIRY_TYPES.includes(v.type) && (v.type === 'session' || !Number.isNaN(Date.parse(v.date)))],
];

// A cookie definition whose domain, when it names one, must cover `host`.
function namedDomainOf(cookie, host, what) {
  if (cookie.domain === undefined) return undefined;
  const domain = cookie.domain.replace(/^\./, '').toLowerCase();
  if (host !== domain && !host.endsWith(`.${domain}`)) throw new Error(`${what} is for the domain ${domain}, which does not cover the request's host ${host}`);
  return domain;
}

// → the stored snapshot of one Set-Cookie line for a response to `url`, keys
// in the snapshot's order; `now` is when the response came (for Max-Age).
export function snapshotOfSetCookie(line, url, now = Date.now()) {
  const { hostname: host, pathname } = new URL(url);
  const cookie = parseSetCookieLine(line);
  if (cookie.name === '') throw new Error(`the Set-Cookie line "${line}" names no cookie`);
  const domain = namedDomainOf(cookie, host, `the cookie "${cookie.name}" of a Set-Cookie line`);
  let expiry = { type: 'session' };
  if (cookie.maxAge !== undefined) expiry = { type: 'absolute', date: new Date(now + cookie.maxAge * 1000).toISOString() };
  else if (cookie.expires !== undefined) expiry = { type: 'absolute', date: cookie.expires.toISOString() };
  const snapshot = {
    name: cookie.name,
    value: storedValue(cookie.value),
    path: cookie.path ?? defaultPath(pathname),
    secure: cookie.secure,
    httpOnly: cookie.httpOnly,
    hostOnly: domain === undefined,
  };
  if (cookie.extensions !== undefined) snapshot.extensions = cookie.extensions.map(extensionObject);
  Object.assign(snapshot, { domain: domain ?? host, expiry });
  if (cookie.maxAge > 0) snapshot.maxAge = cookie.maxAge;
  return snapshot;
}

// → a snapshot given in a response's `cookies`, checked and completed as the
// host stores it: what it leaves out takes the defaults of a cookie set by a
// response to `url` without attributes.
export function completeSnapshot(given, url, at = 'a cookie') {
  if (given === null || typeof given !== 'object' || Array.isArray(given)) throw new Error(`${at} is not a cookie snapshot such as {"name": "sid", "value": "abc"}`);
  for (const [key, what, valid] of SNAPSHOT_FIELDS) {
    if (Object.hasOwn(given, key) && !valid(given[key])) throw new Error(`${at}: "${key}" must be ${what}, not ${JSON.stringify(given[key])}`);
  }
  if (!Object.hasOwn(given, 'name')) throw new Error(`${at} has no "name"`);
  const { hostname: host, pathname } = new URL(url);
  const domain = namedDomainOf(given, host, `the cookie "${given.name}"`);
  const snapshot = {
    name: given.name,
    value: storedValue(given.value ?? ''),
    path: given.path ?? defaultPath(pathname),
    secure: given.secure ?? false,
    httpOnly: given.httpOnly ?? false,
    hostOnly: given.hostOnly ?? domain === undefined,
  };
  if (given.session !== undefined) snapshot.session = given.session;
  if (given.extensions !== undefined) snapshot.extensions = given.extensions.map(extensionObject);
  Object.assign(snapshot, { domain: domain ?? host, expiry: given.expiry ?? { type: 'session' } });
  if (given.maxAge > 0) snapshot.maxAge = given.maxAge;
  return snapshot;
}

// The Set-Cookie lines of a response: its `headerList` rows when it has one,
// else its `headers` entries (a list value gives one line per item).
export function setCookieLines(response) {
  const isSetCookie = (name) => String(name).toLowerCase() === 'set-cookie';
  if (Array.isArray(response.headerList)) return response.headerList.filter((row) => isSetCookie(row?.key)).map((row) => String(row.value));
  return Object.entries(response.headers ?? {}).filter(([name]) => isSetCookie(name)).flatMap(([, value]) => value);
}

// → the cookie snapshots of a response to `url` as the host passes them:
// the response's own `cookies`, then one for each Set-Cookie line.
export function responseCookies(response, url, now = Date.now()) {
  const given = response.cookies ?? [];
  if (!Array.isArray(given)) throw new Error('"cookies" must be a list of cookie snapshots such as [{"name": "sid", "value": "abc"}]');
  return [
    ...given.map((cookie, i) => completeSnapshot(cookie, url, `cookies[${i}]`)),
    ...setCookieLines(response).map((line) => snapshotOfSetCookie(line, url, now)),
  ];
}
