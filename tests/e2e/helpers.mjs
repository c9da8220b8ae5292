// Shared set-up of the end-to-end tests: one host and one executor per test.
import { TestHost } from '../../test-host/host.mjs';

export async function startExecutor(t, options = {}) {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start({ options });
  const control = await host.control();
  return { host, control };
}

export function elapsedSince(start) {
  return Number(process.hrtime.bigint() - start) / 1e6;
}
