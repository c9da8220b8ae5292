// The session's table of open yields: questions a run asks the host, each
// answered by a later "reply" call. Ids count up across the whole session.
import {
  ErrorCtor,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeGet,
  MapPrototypeSet,
  PromiseCtor,
  ReflectOwnKeys,
  defineData,
  dict,
} from '#primordials';

export const NOT_OPEN = 'This yield is not open: it was answered already, or its script has ended';

export class YieldClient {
  #nextId = 1;
  #open = new MapCtor();

  /**
   * Asks the host `request` ({kind, call}) by emitting the yield {id, kind,
   * call}; `answer` settles with the whole reply when it is "answered", else
   * rejects with an Error carrying the reply's reason.
   */
  ask(request, emit) {
    const id = this.#nextId;
    this.#nextId = id + 1;
    let settle;
    const answer = new PromiseCtor((resolve, reject) => {
      settle = (reply) => {
        if (reply.outcome === 'answered') resolve(reply);
        else reject(new ErrorCtor(typeof reply.reason === 'string' ? reply.reason : ''));
      };
    });
    MapPrototypeSet(this.#open, id, { __proto__: null, kind: request.kind, settle });
    const yieldValue = defineData(dict(), 'id', id);
    const keys = ReflectOwnKeys(request);
    for (let i = 0; i < keys.length; i++) defineData(yieldValue, keys[i], request[keys[i]]);
    emit(yieldValue);
    return { __proto__: null, id, answer };
  }

  /** Settles the open yield that `reply` names; throws NOT_OPEN when there is none of its kind. */
  reply(reply) {
    const entry = reply !== null && typeof reply === 'object' ? MapPrototypeGet(this.#open, reply.id) : undefined;
    if (entry === undefined || entry.kind !== reply.kind) throw new ErrorCtor(NOT_OPEN);
    MapPrototypeDelete(this.#open, reply.id);
    entry.settle(reply);
  }

  /** Forgets the given ids: their answers never settle, later replies are refused. */
  close(ids) {
    for (let i = 0; i < ids.length; i++) MapPrototypeDelete(this.#open, ids[i]);
  }
}
