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
