import { test } from 'node:test';
import assert from 'node:assert/strict';
import { folderTargetOf, isExactVersion, parseRequireId, stripSubpath } from '../../../js/packages/require-id.js';

test('the package part and the name and version of a require id', () => {
  const cases = [
    // id, stripped, packageName, version
    ['lodash', 'lodash', 'lodash', undefined],
    ['lodash/fp', 'lodash', 'lodash', undefined],
    ['lodash@4.17.21', 'lodash@4.17.21', 'lodash', '4.17.21'],
    ['lodash@4.17.21/fp/get', 'lodash@4.17.21', 'lodash', '4.17.21'],
    ['lodash@', 'lodash@', 'lodash', undefined],
    ['@scope/pkg', '@scope/pkg', '@scope/pkg', undefined],
    ['@scope/pkg/sub/file', '@scope/pkg', '@scope/pkg', undefined],
    ['@scope/pkg@2.0.0/sub', '@scope/pkg@2.0.0', '@scope/pkg', '2.0.0'],
    ['@scope', '@scope', '@scope', undefined],
    ['pad-lib@1.*', 'pad-lib@1.*', 'pad-lib', '1.*'],
    ['a@b@c', 'a@b@c', 'a', 'b@c'],
  ];
  for (const [id, stripped, packageName, version] of cases) {
    assert.equal(stripSubpath(id), stripped, id);
    assert.deepEqual({ ...parseRequireId(id) }, { packageName, version }, id);
  }
});

test('exact versions', () => {
  const cases = [
    ['1.2.3', true], ['0.0.0', true], ['10.20.30-rc.1', true], ['1.2.3+build.5', true], ['1.2.3-beta-2+sha.1', true],
    ['1.2', false], ['1.2.x', false], ['^1.2.3', false], ['~1.2.3', false], ['1.2.3 ', false], ['v1.2.3', false],
    ['1.2.3-', false], ['1.2.3_1', false], ['*', false], ['', false], [undefined, false],
  ];
  for (const [version, exact] of cases) assert.equal(isExactVersion(version), exact, String(version));
});

const builtIn = (id) => ({ kind: 'built-in', id });
const builtInFile = (id, path) => ({ kind: 'built-in-file', id, path });
const npm = (packageName, version, path) => ({ kind: 'npm', packageName, version, path });
const refused = (packageName, reason) => ({ kind: 'refused', packageName, reason });
const outside = (id) => refused(id, 'outside_folder');

function plain(target) {
  if (target.kind === 'built-in') return builtIn(target.builtIn.id);
  if (target.kind === 'built-in-file') return builtInFile(target.builtIn.id, target.path);
  return { ...target };
}

test('the folder target of a require id', () => {
  const cases = [
    ['lodash', builtIn('lodash')],
    ['lodash@4.18.1', builtIn('lodash')],
    ['lodash@4.17.21', npm('lodash', '4.17.21', 'lodash__4.17.21')],
    ['lodash@4.17', refused('lodash', 'version_not_exact')],
    ['lodash/fp', builtInFile('lodash', 'lodash__4.18.1/fp')],
    ['lodash@4.18.1/fp', builtInFile('lodash', 'lodash__4.18.1/fp')],
    ['lodash@4.17.21/fp', npm('lodash', '4.17.21', 'lodash__4.17.21/fp')],
    ['csv-parse/lib/sync', builtIn('csv-parse/lib/sync')],
    ['csv-parse/sync', builtIn('csv-parse/lib/sync')],
    ['csv-parse@5.6.0/sync', builtIn('csv-parse/lib/sync')],
    ['csv-parse', builtInFile('csv-parse/lib/sync', 'csv-parse__5.6.0')],
    ['uuid', builtIn('uuid')],
    ['left-pad', npm('left-pad', undefined, 'left-pad')],
    ['left-pad@1.3.0', npm('left-pad', '1.3.0', 'left-pad__1.3.0')],
    ['left-pad@1.3.0-rc.1+b2/index.js', npm('left-pad', '1.3.0-rc.1+b2', 'left-pad__1.3.0-rc.1+b2/index.js')],
    ['left-pad@^1.3.0', refused('left-pad', 'version_not_exact')],
    ['left-pad@latest', refused('left-pad', 'version_not_exact')],
    ['@scope/pkg', npm('@scope/pkg', undefined, '@scope/pkg')],
    ['@scope/pkg@2.0.0/sub', npm('@scope/pkg', '2.0.0', '@scope/pkg__2.0.0/sub')],
    ['@scope/pkg@2/sub', refused('@scope/pkg', 'version_not_exact')],
    // Relative, absolute, Windows-style and URL-like ids.
    ['./local', outside('./local')],
    ['../up', outside('../up')],
    ['.hidden', outside('.hidden')],
    ['/etc/passwd', outside('/etc/passwd')],
    ['C:\\x', outside('C:\\x')],
    ['a\\b', outside('a\\b')],
    ['file:///etc/passwd', outside('file:///etc/passwd')],
    ['node:lodash', outside('node:lodash')],
    // Segments that a path normalisation would remove move the id to another folder.
    ['lodash/../evil', outside('lodash/../evil')],
    ['@x/../evil', outside('@x/../evil')],
    ['@x/./evil', outside('@x/./evil')],
    ['@x//evil', outside('@x//evil')],
    ['left-pad//index.js', outside('left-pad//index.js')],
    ['left-pad/./index.js', outside('left-pad/./index.js')],
    ['left-pad/', outside('left-pad/')],
    ['', outside('')],
    // A dependency's own copy would reach a package under another name.
    ['left-pad/node_modules/evil', outside('left-pad/node_modules/evil')],
    ['node_modules/evil', outside('node_modules/evil')],
    // Alias folders stand for a name and an exact version.
    ['evil__1.0.0', npm('evil', '1.0.0', 'evil__1.0.0')],
    ['evil__1.0.0/lib/x.js', npm('evil', '1.0.0', 'evil__1.0.0/lib/x.js')],
    ['@x/evil__1.0.0-beta.1', npm('@x/evil', '1.0.0-beta.1', '@x/evil__1.0.0-beta.1')],
    ['lodash__4.18.1', builtIn('lodash')],
    ['lodash__4.18.1/fp', builtInFile('lodash', 'lodash__4.18.1/fp')],
    ['lodash__4.17.21', npm('lodash', '4.17.21', 'lodash__4.17.21')],
    ['csv-parse__5.6.0', builtInFile('csv-parse/lib/sync', 'csv-parse__5.6.0')],
    ['evil__1.0.0@2.0.0', outside('evil__1.0.0@2.0.0')],
    // Not alias names: no exact version after the last "__", or no name before it.
    ['snake__case', npm('snake__case', undefined, 'snake__case')],
    ['evil__1.0', npm('evil__1.0', undefined, 'evil__1.0')],
    ['__1.0.0', npm('__1.0.0', undefined, '__1.0.0')],
    ['pad___1.0.0', npm('pad_', '1.0.0', 'pad___1.0.0')],
  ];
  for (const [id, expected] of cases) assert.deepEqual(plain(folderTargetOf(id)), expected, id);
});
