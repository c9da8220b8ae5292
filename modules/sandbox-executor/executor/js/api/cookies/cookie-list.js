// The cookie list behind `zv.cookies` and every response's `cookies`.

import { ObjectFreeze, ObjectKeys, joinTexts, arrayPush, defineData } from '#primordials';
import { PropertyList, hasOwn, listOps, memberKind } from '../common/property-list.js';
import { CookieImpl, cookiePairText } from './cookie.js';

/** Cookies: several per name, names compared ignoring case, edits not reported. */
export const COOKIES = memberKind({
  make: (item) => new CookieImpl(item),
  is: (item) => item instanceof CookieImpl,
  allowsMultiple: true,
  caseInsensitive: true,
  reportsEdits: false,
  join: (members) => {
    const texts = [];
    for (let i = 0; i < members.length; i++) arrayPush(texts, cookiePairText(members[i]));
    return joinTexts(texts, '; ');
  },
});

export class CookieListImpl extends PropertyList {
  static _rezired_propertyName = 'CookieList';

  constructor(cookies) {
    super(COOKIES, null, cookies);
  }

  static isCookieList(value) {
    return PropertyList.isPropertyList(value) && value instanceof CookieListImpl;
  }

  upsert(item) {
    // a plain cookie definition names itself by `name`; the list looks members up by `key`
    if (item !== null && typeof item === 'object' && !(item instanceof CookieImpl) && !hasOwn(item, 'key') && hasOwn(item, 'name')) {
      const copy = {};
      const keys = ObjectKeys(item);
      for (let i = 0; i < keys.length; i++) defineData(copy, keys[i], item[keys[i]]);
      defineData(copy, 'key', item.name);
      return listOps.upsert(this, copy);
    }
    return listOps.upsert(this, item);
  }
}
ObjectFreeze(CookieListImpl);
ObjectFreeze(CookieListImpl.prototype);

export function createCookieList(cookies) {
  return new CookieListImpl(cookies);
}
