// `zv.request.description`: the request's documentation text and its media type.

import { defineData, defineHidden } from '#primordials';
import { field } from '../common/property-list.js';

/** A description object holding the content and type unchanged. */
export function createScriptDescription(content, type) {
  const description = {};
  defineData(description, 'content', content);
  defineData(description, 'type', type);
  defineHidden(description, 'update', (next, nextType) => {
    const isObject = next !== null && typeof next === 'object';
    const given = isObject ? field(next, 'type') : nextType;
    defineData(description, 'content', isObject ? field(next, 'content') : next);
    defineData(description, 'type', given !== undefined && given !== '' ? given : 'text/plain');
  });
  defineHidden(description, 'toString', () => {
    const value = description.content;
    return value === null || value === undefined ? '' : value;
  });
  defineHidden(description, 'toJSON', () => ({ content: description.content, type: description.type }));
  return description;
}
