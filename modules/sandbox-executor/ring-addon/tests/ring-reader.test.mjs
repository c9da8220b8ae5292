import test from 'node:test';
import assert from 'node:assert/strict';
import { loadRingAddon } from '../index.mjs';
import { FakeRegion, uniqueName } from './region-fixture.mjs';

const { RingReader } = loadRingAddon();

function withRegion(rings, ringBytes, fn, options) {
  const region = new FakeRegion(rings, ringBytes, options);
  try {
    return fn(region);
  } finally {
    region.close();
  }
}

const generic = (message) => (error) => {
  assert.ok(error instanceof Error);
  assert.equal(error.message, message);
  assert.equal(error.code, 'GenericFailure');
  return true;
};

const conversion = (code) => (error) => {
  assert.ok(error instanceof Error);
  assert.equal(error.code, code);
  return true;
};

test('the class and its members', () => {
  assert.equal(typeof RingReader, 'function');
  assert.equal(RingReader.name, 'RingReader');
  for (const name of ['arm', 'hasData', 'take', 'takeOne', 'wakeWriter']) {
    const d = Object.getOwnPropertyDescriptor(RingReader.prototype, name);
    assert.equal(typeof d.value, 'function', name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
  }
});

test('a region opens once and its name is removed', () => {
  withRegion(4, 1024, (region) => {
    // Without `new` nothing is opened and the name stays.
    assert.throws(() => RingReader(region.name, 4, 1024), conversion('InvalidArg'));
    assert.equal(region.exists(), true);
    const reader = new RingReader(region.name, 4, 1024);
    assert.ok(reader instanceof RingReader);
    assert.equal(region.exists(), false);
    assert.throws(() => new RingReader(region.name, 4, 1024),
      generic(`map ${region.name}: No such file or directory (os error 2)`));
  });
});

test('constructor failures name the region and the cause', () => {
  const cases = [
    { rings: 0, size: 1024, error: 'rings out of range', kept: true },
    { rings: 65, size: 1024, error: 'rings out of range', kept: true },
    { rings: 5, size: 1024, error: 'region smaller than expected', kept: false },
    { rings: 3, size: 1024, error: 'region header disagrees', kept: false },
    { rings: 4, size: 2048, error: 'region smaller than expected', kept: false },
    { rings: 4, size: 512, error: 'region header disagrees', kept: false },
  ];
  for (const c of cases) {
    withRegion(4, 1024, (region) => {
      assert.throws(() => new RingReader(region.name, c.rings, c.size),
        generic(`map ${region.name}: ${c.error}`), JSON.stringify(c));
      assert.equal(region.exists(), c.kept, JSON.stringify(c));
    });
  }
  // A name with a NUL character fails like any other open; the process goes on.
  assert.throws(() => new RingReader('/zv\0x', 1, 64), (e) => e.code === 'GenericFailure' && e.message.startsWith('map /zv\0x: '));
  const missing = uniqueName();
  assert.throws(() => new RingReader(missing, 1, 64), generic(`map ${missing}: No such file or directory (os error 2)`));
});

test('arguments are converted, and bad ones throw the conversion error', () => {
  withRegion(2, 256, (region) => {
    const reader = new RingReader(region.name, 2.9, 256.5);  // fractions dropped
    const cases = [
      [() => reader.arm('1'), 'NumberExpected'],
      [() => reader.arm(), 'NumberExpected'],
      [() => reader.take(0), 'NumberExpected'],
      [() => reader.take(0, 1n), 'NumberExpected'],
      [() => reader.hasData(null), 'NumberExpected'],
      [() => RingReader.prototype.arm.call({}, 0), 'InvalidArg'],
      [() => reader.take.call(Object.create(RingReader.prototype), 0, 1), 'InvalidArg'],
      [() => new RingReader(42, 1, 64), 'StringExpected'],
      [() => new RingReader(region.name, '1', 64), 'NumberExpected'],
    ];
    for (const [call, code] of cases) assert.throws(call, conversion(code), call.toString());
    // Conversion happens before the ring check: a bad max wins over a bad ring.
    assert.throws(() => reader.take(9, 'x'), conversion('NumberExpected'));
    for (const call of [() => reader.arm(2), () => reader.hasData(2), () => reader.take(2, 1),
      () => reader.takeOne(2), () => reader.wakeWriter(2)]) {
      assert.throws(call, generic('no ring 2'));
    }
    assert.throws(() => reader.arm(-1), generic('no ring 4294967295'));
    // Numbers are taken modulo 2^32; NaN is 0.
    assert.equal(reader.arm(2 ** 32 + 1), false);
    assert.equal(region.readerArmed(1), 1);
    assert.equal(reader.arm(NaN), false);
    assert.equal(region.readerArmed(0), 1);
  });
});

test('arm stays armed on an empty ring and backs off when records are pending', () => {
  withRegion(1, 256, (region) => {
    const reader = new RingReader(region.name, 1, 256);
    assert.equal(reader.arm(0), false);
    assert.equal(region.readerArmed(0), 1);
    region.push(0, 'pending');
    assert.equal(reader.arm(0), true);
    assert.equal(region.readerArmed(0), 0);
    for (let i = 0; i < 3; i++) assert.equal(reader.hasData(0), true);
    assert.equal(region.readPos(0), 0);
    assert.equal(region.readerArmed(0), 0);
    assert.deepEqual(reader.take(0, 10), ['pending']);
    assert.equal(reader.hasData(0), false);
  });
});

test('take and takeOne consume records in order, across the end of the data area', () => {
  withRegion(2, 64, (region) => {
    const reader = new RingReader(region.name, 2, 64);
    assert.deepEqual(reader.take(1, 5), []);
    assert.equal(reader.takeOne(1), null);
    // Start near the end so the length field of the first record splits.
    region.setU64(1, 0, 190);
    region.setU64(1, 64, 190);
    region.push(1, 'hello');
    region.push(1, '');
    region.push(1, 'é → ✓');
    assert.deepEqual(reader.take(1, 0), []);
    assert.equal(region.readPos(1), 190);
    assert.deepEqual(reader.take(1, 2), ['hello', '']);
    assert.equal(region.readPos(1), 190 + 9 + 4);
    assert.equal(reader.takeOne(1), 'é → ✓');
    assert.equal(reader.takeOne(1), null);
    for (let i = 0; i < 5; i++) region.push(1, `r${i}`);
    assert.deepEqual(reader.take(1, -1), ['r0', 'r1', 'r2', 'r3', 'r4']);
    assert.equal(region.readPos(1), region.writePos(1));
    assert.equal(region.writePos(0), 0);
  });
});

test('damaged rings throw the same error every time and keep their records', () => {
  const cases = [
    { what: 'write behind read', set: (r) => { r.setU64(0, 64, 10); r.setU64(0, 0, 9); }, error: 'corrupt ring positions' },
    { what: 'too much pending', set: (r) => r.setU64(0, 0, 129), error: 'corrupt ring positions' },
    { what: 'three bytes', set: (r) => r.setU64(0, 0, 3), error: 'truncated record length' },
    {
      what: 'a length past the end after good records',
      set: (r) => {
        r.push(0, 'good');
        r.push(0, 'good');
        const w = r.writePos(0);
        const len = Buffer.alloc(4);
        len.writeUInt32LE(50, 0);
        r.lay(0, w, len);
        r.setU64(0, 0, w + 10);
      },
      error: 'record runs past what was written',
      firstRecord: false,
    },
  ];
  for (const c of cases) {
    withRegion(1, 128, (region) => {
      const reader = new RingReader(region.name, 1, 128);
      c.set(region);
      const before = region.readPos(0);
      for (let i = 0; i < 2; i++) {
        assert.throws(() => reader.take(0, -1), generic(c.error), c.what);
        if (c.firstRecord !== false) assert.throws(() => reader.takeOne(0), generic(c.error), c.what);
      }
      assert.equal(region.readPos(0), before, c.what);
    });
  }
});

test('a header that claims an empty data area is read without harm', () => {
  withRegion(1, 0, (region) => {
    const reader = new RingReader(region.name, 1, 0);
    assert.deepEqual(reader.take(0, -1), []);
    assert.equal(reader.takeOne(0), null);
    assert.equal(reader.arm(0), false);
    region.setU64(0, 0, 4);
    assert.throws(() => reader.take(0, -1), generic('corrupt ring positions'));
  });
});

test('a record that is not UTF-8 costs the whole batch', () => {
  withRegion(1, 256, (region) => {
    const reader = new RingReader(region.name, 1, 256);
    region.push(0, 'fine');
    region.push(0, Buffer.from([0x61, 0xff, 0x62]));
    region.push(0, 'after');
    assert.throws(() => reader.take(0, 2), generic('record is not UTF-8'));
    assert.deepEqual(reader.take(0, -1), ['after']);
    region.push(0, Buffer.from([0xed, 0xa0, 0x80]));  // a surrogate
    assert.throws(() => reader.takeOne(0), generic('record is not UTF-8'));
    assert.equal(reader.takeOne(0), null);
  });
});

test('wakeWriter reports a waiting writer once', () => {
  withRegion(1, 64, (region) => {
    const reader = new RingReader(region.name, 1, 64);
    assert.equal(reader.wakeWriter(0), false);
    region.setU32(0, 192, 1);
    assert.equal(reader.wakeWriter(0), true);
    assert.equal(region.u32(0, 192), 0);
    assert.equal(reader.wakeWriter(0), false);
  });
});

test('the mapping goes when the garbage collector frees the reader', async () => {
  // A child with --expose-gc: it maps a region, drops the reader and collects.
  const { spawnSync } = await import('node:child_process');
  const script = `
    import { readFileSync } from 'node:fs';
    import { loadRingAddon } from ${JSON.stringify(new URL('../index.mjs', import.meta.url).href)};
    import { FakeRegion } from ${JSON.stringify(new URL('./region-fixture.mjs', import.meta.url).href)};
    const { RingReader } = loadRingAddon();
    const region = new FakeRegion(1, 4096);
    const mapped = () => readFileSync('/proc/self/maps', 'utf8').includes(region.name);
    let reader = new RingReader(region.name, 1, 4096);
    const before = mapped();
    reader = null;
    for (let i = 0; i < 5 && mapped(); i++) { globalThis.gc(); await new Promise((r) => setTimeout(r, 10)); }
    region.close();
    console.log(JSON.stringify([before, mapped()]));`;
  const child = spawnSync(process.execPath, ['--expose-gc', '--input-type=module', '-e', script], {
    env: process.env, encoding: 'utf8',
  });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), [true, false]);
});
