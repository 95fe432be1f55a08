// The state of a view's logic kept outside React: a plain object replaced
// on each change, read by the view with useSyncExternalStore.

export interface StateStore<S extends object> {
  /** The current state; the same object until the next `set`. */
  getState(): S;
  /** Calls `listener` after every change; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
  /** Replaces the state with `patch` merged over it and tells every listener. */
  set(patch: Partial<S>): void;
}

export function createStateStore<S extends object>(initial: S): StateStore<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    set(patch) {
      state = { ...state, ...patch };
      // A listener may unsubscribe itself or others while being told.
      for (const l of [...listeners]) l();
    },
  };
}

/**
 * Whether two states of one store hold the same value (the same reference)
 * in every field but the `ignored` ones.
 */
export function sameApartFrom<S extends object>(a: S, b: S, ignored: readonly (keyof S)[]): boolean {
  if (a === b) return true;
  const keys = new Set<keyof S>([...(Object.keys(a) as (keyof S)[]), ...(Object.keys(b) as (keyof S)[])]);
  for (const k of keys) {
    if (!ignored.includes(k) && !Object.is(a[k], b[k])) return false;
  }
  return true;
}
