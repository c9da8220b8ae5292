// `zv.vault`: the vault secrets of the script context, read synchronously, and
// writes that go to the host as vaultWrite yields. A write lands locally only
// when the host has done it, and only when no later write of the same key has
// landed before it, so overlapping writes end with the one called last.

import {
  ErrorCtor,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  ObjectFreeze,
  ObjectKeys,
  TypeErrorCtor,
  arrayPush,
  defineData,
} from '#primordials';
import { field, hasOwn } from '../common/property-list.js';
import { getEffectiveValue } from './saved-value.js';
import { frozenTable } from '../../base/contracts.js';

export const VAULT_DENIAL_MESSAGES = /* @__PURE__ */ frozenTable({
  'setting-off': 'Vault access from scripts is disabled on this device. Turn on "Allow scripts to access vault secrets" in Settings \u2192 Vault to read vault secrets in scripts.',
  'no-vault': 'Vault secrets are not available in this execution environment. They stay on your machine, so run this request from the desktop app to read them in scripts.',
});

export const VAULT_WRITE_UNAVAILABLE_MESSAGE = 'This script engine cannot write to the vault.';

function denialMessage(denial) {
  const message = typeof denial === 'string' ? VAULT_DENIAL_MESSAGES[denial] : undefined;
  return message === undefined ? '' : message;
}

/**
 * Built per run from the script context (its `secrets` and
 * `vaultAccessDenial`) and the vault-write function (write → promise settled
 * when the host has stored it), which may be absent.
 */
export class Vault {
  #secrets;
  #denial;
  #write;
  #counter = 0;
  // key → written value (null once unset) and key → order number of the write that landed
  #writes = new MapCtor();
  #landed = new MapCtor();
  #landingOrder = [];

  constructor(context, vaultWrite) {
    this.#secrets = field(context, 'secrets');
    const denial = field(context, 'vaultAccessDenial');
    this.#denial = denial === null ? undefined : denial;
    this.#write = typeof vaultWrite === 'function' ? vaultWrite : undefined;
  }

  #check() {
    if (this.#denial !== undefined) throw new ErrorCtor(denialMessage(this.#denial));
  }

  #read(key) {
    if (typeof key === 'string' && MapPrototypeHas(this.#writes, key)) {
      const written = MapPrototypeGet(this.#writes, key);
      return written === null ? undefined : written;
    }
    const record = field(this.#secrets, key);
    if (record === null || typeof record !== 'object' || field(record, 'isEnabled') === false) return undefined;
    return getEffectiveValue(record);
  }

  async #writeSecret(action, key, value) {
    const order = ++this.#counter;
    if (typeof key !== 'string') throw new TypeErrorCtor('zv.vault: key must be a string');
    if (action === 'set' && typeof value !== 'string') throw new TypeErrorCtor('zv.vault: value must be a string');
    this.#check();
    if (this.#write === undefined) throw new ErrorCtor(VAULT_WRITE_UNAVAILABLE_MESSAGE);
    const write = this.#write;
    await write(action === 'set' ? { action, key, value } : { action, key });
    const last = MapPrototypeHas(this.#landed, key) ? MapPrototypeGet(this.#landed, key) : 0;
    if (order <= last) return;
    if (last === 0) arrayPush(this.#landingOrder, key);
    MapPrototypeSet(this.#landed, key, order);
    MapPrototypeSet(this.#writes, key, action === 'set' ? value : null);
  }

  get(key) {
    this.#check();
    return this.#read(key);
  }

  has(key) {
    this.#check();
    return this.#read(key) !== undefined;
  }

  toObject() {
    this.#check();
    const out = {};
    const secrets = this.#secrets;
    const keys = secrets !== null && typeof secrets === 'object' ? ObjectKeys(secrets) : [];
    for (let i = 0; i < keys.length; i++) {
      const value = this.#read(keys[i]);
      if (value !== undefined) defineData(out, keys[i], value);
    }
    const written = this.#landingOrder;
    for (let i = 0; i < written.length; i++) {
      if (hasOwn(out, written[i])) continue;
      const value = this.#read(written[i]);
      if (value !== undefined) defineData(out, written[i], value);
    }
    return out;
  }

  set(key, value) {
    return this.#writeSecret('set', key, value);
  }

  unset(key) {
    return this.#writeSecret('unset', key);
  }
}

ObjectFreeze(Vault);
ObjectFreeze(Vault.prototype);
