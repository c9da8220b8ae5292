// Imports run down. The folders under `root` stand on floors, and a file may
// import from its own folder or from a folder on a lower floor, never from
// one beside it or above: so there is no circle between folders, and a
// reader can learn the lower floors first. A folder on no floor is reported
// once, so that a new one is given its place.
import path from 'node:path';

const IMPORTING = ['ImportDeclaration', 'ExportNamedDeclaration', 'ExportAllDeclaration', 'ImportExpression'];

export default {
  meta: {
    type: 'problem',
    docs: { description: 'Relative imports reach the own folder or a lower floor' },
    schema: [
      {
        type: 'object',
        properties: {
          root: { type: 'string' },
          floors: { type: 'array', items: { type: 'array', items: { type: 'string' } } },
        },
        required: ['root', 'floors'],
        additionalProperties: false,
      },
    ],
    messages: {
      upward: "'{{to}}' is on floor {{toFloor}}, which is not below '{{from}}' (floor {{fromFloor}}).",
      unplaced: "The folder '{{room}}' is on no floor of the lint config.",
    },
  },
  create(context) {
    const { root, floors } = context.options[0];
    const base = path.resolve(context.cwd, root);
    const floorOf = new Map();
    floors.forEach((rooms, floor) => rooms.forEach((room) => floorOf.set(room, floor)));
    const roomOf = (file) => path.relative(base, path.dirname(file)).split(path.sep).join('/');
    const from = roomOf(context.filename);
    if (from.startsWith('..')) return {};
    const fromFloor = floorOf.get(from);
    const listeners = {};
    if (fromFloor === undefined) {
      listeners.Program = (node) => context.report({ node, messageId: 'unplaced', data: { room: from } });
      return listeners;
    }
    const check = (node) => {
      const source = node.source;
      if (!source || source.type !== 'Literal' || typeof source.value !== 'string' || !source.value.startsWith('.')) return;
      const to = roomOf(path.resolve(path.dirname(context.filename), source.value));
      if (to === from || to.startsWith('..')) return;
      const toFloor = floorOf.get(to);
      if (toFloor === undefined) {
        context.report({ node: source, messageId: 'unplaced', data: { room: to } });
      } else if (toFloor >= fromFloor) {
        context.report({ node: source, messageId: 'upward', data: { to, toFloor, from, fromFloor } });
      }
    };
    for (const type of IMPORTING) listeners[type] = check;
    return listeners;
  },
};
