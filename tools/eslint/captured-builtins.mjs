// Flags system code that reaches a built-in as it is when the code runs:
// a global (`new Map()`, `setTimeout`), a static (`Object.keys`,
// `JSON.stringify`), a prototype (`Array.prototype.slice`) or a call on a
// value by the name of a prototype method that the primordials capture
// (`list.push(x)`, `text.startsWith(p)`), all of which a script can replace.
// Module scope runs while the realm is built, before any script, so it is
// left alone unless `moduleScopeRunsLate` says the module is evaluated on
// first use. `this.name()` in a class that declares `name` is the class's own
// call; any other call on a value of the system's own is a deliberate
// exception: mark it with a disable comment that gives the reason.
import { realmCaptures, systemCaptures } from './captured-names.mjs';

/** True when `fn` is called where it is written: `(() => ...)()`. */
function isImmediatelyInvoked(fn) {
  const parent = fn.parent;
  return parent.type === 'CallExpression' && parent.callee === fn;
}

/** True when `node` runs after the module was evaluated (in a function, a method, an instance field). */
function runsLater(node) {
  for (let at = node.parent, child = node; at; child = at, at = at.parent) {
    switch (at.type) {
      case 'FunctionDeclaration':
      case 'FunctionExpression':
      case 'ArrowFunctionExpression':
        if (!isImmediatelyInvoked(at)) return true;
        break;
      case 'PropertyDefinition':
        if (!at.static && child === at.value) return true;
        break;
      default:
    }
  }
  return false;
}

/**
 * True when `member` is `this.name` inside a method of a class that declares
 * `name` itself: a call of the system's own method.
 */
function isOwnClassMethod(member, name) {
  if (member.object.type !== 'ThisExpression') return false;
  for (let at = member.parent; at; at = at.parent) {
    if (at.type === 'FunctionDeclaration' || at.type === 'FunctionExpression') {
      const method = at.parent;
      if (method.type !== 'MethodDefinition') return false;
      const body = method.parent.body;
      return body.some((entry) => (entry.type === 'MethodDefinition' || entry.type === 'PropertyDefinition')
        && !entry.computed && entry.key.type === 'Identifier' && entry.key.name === name);
    }
  }
  return false;
}

/** True when `name` seen from `scope` is no binding of the module's own. */
function isGlobal(scope, name) {
  for (let at = scope; at; at = at.upper) {
    if (at.set.has(name)) return at.type === 'global';
  }
  return true;
}

/** The member name of a non-computed `a.b` (or a string-keyed `a['b']`). */
function memberName(member) {
  if (!member.computed) return member.property.type === 'Identifier' ? member.property.name : undefined;
  return member.property.type === 'Literal' && typeof member.property.value === 'string' ? member.property.value : undefined;
}

export default {
  meta: {
    type: 'problem',
    docs: { description: 'System code calls built-ins through their captured forms' },
    schema: [
      {
        type: 'object',
        properties: {
          moduleScopeRunsLate: { type: 'boolean' },
          // Which primordials the module imports: the realm's own, or the executor's, which add to them.
          captures: { enum: ['realm', 'executor'] },
          // Names of the system's own helper objects: their methods are not the built-ins'.
          ownObjects: { type: 'array', items: { type: 'string' }, uniqueItems: true },
        },
        additionalProperties: false,
      },
    ],
    messages: {
      global: 'The global {{name}} is looked up when this runs; use {{capture}}.',
      static: '{{name}} is looked up when this runs; use {{capture}}.',
      prototype: '{{name}}.prototype is looked up when this runs; use the captured {{name}}Prototype... form.',
      method: '.{{name}}() calls whatever the value\'s prototype has now; use {{capture}}, or say why this value is the system\'s own.',
    },
  },
  create(context) {
    const captures = context.options[0]?.captures === 'realm' ? realmCaptures : systemCaptures;
    const lateModule = context.options[0]?.moduleScopeRunsLate === true;
    const ownObjects = new Set(context.options[0]?.ownObjects ?? []);
    const live = (node) => lateModule || runsLater(node);

    // `Global.member` and `Global.prototype` where Global is the realm's global.
    function checkGlobalReference(identifier) {
      const name = identifier.name;
      const parent = identifier.parent;
      const member = parent.type === 'MemberExpression' && parent.object === identifier ? memberName(parent) : undefined;
      if (member !== undefined && captures.statics.has(`${name}.${member}`)) {
        context.report({ node: parent, messageId: 'static', data: { name: `${name}.${member}`, capture: captures.statics.get(`${name}.${member}`) } });
      } else if (member === 'prototype' && (captures.globals.has(name) || name === 'Array' || name === 'Object' || name === 'Function')) {
        context.report({ node: parent, messageId: 'prototype', data: { name } });
      } else if (captures.globals.has(name)) {
        context.report({ node: identifier, messageId: 'global', data: { name, capture: captures.globals.get(name) } });
      }
    }

    return {
      'Program:exit'(program) {
        const globalScope = context.sourceCode.getScope(program);
        // The engine's built-ins are declared globals, resolved to the
        // global scope's variables; the realm's (timers) stay unresolved.
        const references = [...globalScope.through];
        for (const variable of globalScope.variables) {
          if (variable.defs.length === 0) references.push(...variable.references);
        }
        for (const reference of references) {
          const identifier = reference.identifier;
          if (!live(identifier)) continue;
          if (identifier.name === 'globalThis') {
            const parent = identifier.parent;
            const member = parent.type === 'MemberExpression' && parent.object === identifier ? memberName(parent) : undefined;
            if (member !== undefined && captures.globals.has(member)) {
              context.report({ node: parent, messageId: 'global', data: { name: member, capture: captures.globals.get(member) } });
            }
            continue;
          }
          checkGlobalReference(identifier);
        }
      },
      CallExpression(call) {
        const callee = call.callee.type === 'ChainExpression' ? call.callee.expression : call.callee;
        if (callee.type !== 'MemberExpression' || callee.object.type === 'Super') return;
        // Globals' own members are judged by the global's reference above.
        if (callee.object.type === 'Identifier' && callee.object.name in globalThis && isGlobal(context.sourceCode.getScope(call), callee.object.name)) return;
        const name = memberName(callee);
        if (name === undefined || !captures.methods.has(name) || !live(call) || isOwnClassMethod(callee, name)) return;
        if (callee.object.type === 'Identifier' && ownObjects.has(callee.object.name)) return;
        context.report({ node: callee.property, messageId: 'method', data: { name, capture: captures.methods.get(name).join(' or ') } });
      },
    };
  },
};
