// The test host's answers to a run's yields (questions to the host), shared by
// the tests and scripts/run.sh. Nothing here reaches a network or a vault:
//
//   vaultWrite   answered, result null (the write is taken and forgotten)
//   cookieRead   answered with the cookies known for {host}; none at first
//   cookieWrite  applies the change ("upsert", "remove", "clear") and answers
//                with the host's cookies after it
//   sendRequest  answered with FAKE_SEND_RESPONSE whatever was asked
//   runRequest   refused: "runRequest is not available in the test host"
//
// Any other kind is refused the same way, so a script never waits for an
// answer that cannot come.

// The send envelope that answers every sendRequest: a 200 with a small JSON body.
export const FAKE_SEND_RESPONSE = Object.freeze({
  ok: true,
  response: Object.freeze({
    status: 200,
    statusText: 'OK',
    headers: Object.freeze({ 'content-type': 'application/json' }),
    body: '{"fake":true}',
  }),
});

const copy = (value) => JSON.parse(JSON.stringify(value));

export class FakeHost {
  #cookies = new Map();  // lower-case host -> cookie snapshots

  // Takes `cookies` (snapshots) as the cookies known for `host`, as a host
  // keeps those of a response it received.
  keepCookies(host, cookies) {
    this.#cookies.set(String(host).toLowerCase(), copy(cookies));
  }

  // The cookies the fake knows for `host`, as snapshots.
  cookies(host) {
    return copy(this.#cookies.get(String(host).toLowerCase()) ?? []);
  }

  // The yield reply for one yield record {id, kind, call}.
  answer({ id, kind, call }) {
    const answered = (result) => ({ id, kind, outcome: 'answered', result });
    switch (kind) {
      case 'vaultWrite':
        return answered(null);
      case 'cookieRead':
        return answered(this.cookies(call?.host));
      case 'cookieWrite':
        this.#applyCookieChange(call ?? {});
        return answered(this.cookies(call?.host));
      case 'sendRequest':
        return answered(copy(FAKE_SEND_RESPONSE));
      default:
        return { id, kind, outcome: 'refused', reason: `${kind} is not available in the test host` };
    }
  }

  #applyCookieChange(change) {
    const host = String(change.host).toLowerCase();
    const list = this.#cookies.get(host) ?? [];
    // A cookie is the same cookie when its name and path match.
    const same = (name, path) => (cookie) => cookie.name === name && (cookie.path ?? '/') === (path ?? '/');
    switch (change.kind) {
      case 'upsert': {
        const cookie = copy(change.cookie);
        const at = list.findIndex(same(cookie.name, cookie.path));
        if (at === -1) list.push(cookie);
        else list[at] = cookie;
        break;
      }
      case 'remove':
        this.#cookies.set(host, list.filter((cookie) => !same(change.name, change.path)(cookie)));
        return;
      case 'clear':
        this.#cookies.set(host, []);
        return;
      default:
        return;
    }
    this.#cookies.set(host, list);
  }
}
