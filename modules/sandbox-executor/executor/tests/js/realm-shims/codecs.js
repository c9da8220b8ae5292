// The realm's native codecs for this bundle's copy of the captured built-ins,
// as the realm hands them to its own copy before any script runs.
import { useCodecs } from '#primordials';

useCodecs(globalThis.__testOps.codecs);
