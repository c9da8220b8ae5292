// node:assert/strict for test bundles run in the session realm: the same
// assert package the realm serves as node:assert, in its strict form.
import assert from 'assert/';

export default assert.strict;
