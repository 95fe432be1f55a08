import { describe, expect, it, vi } from 'vitest';
import { createStateStore } from '../../src/model/stateStore';

describe('createStateStore', () => {
  it('merges a patch into a new state and tells every listener', () => {
    const initial = { a: 1, b: 'x' };
    const store = createStateStore(initial);
    const first = vi.fn();
    const second = vi.fn();
    store.subscribe(first);
    store.subscribe(second);
    expect(store.getState()).toBe(store.getState());
    store.set({ a: 2 });
    expect(store.getState()).toEqual({ a: 2, b: 'x' });
    expect(store.getState()).not.toBe(initial);
    expect(initial).toEqual({ a: 1, b: 'x' });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);
  });

  it('stops telling a listener once it unsubscribes, even from inside a change', () => {
    const store = createStateStore({ n: 0 });
    const seen: string[] = [];
    const offA = store.subscribe(() => {
      seen.push('a');
      offB();
    });
    const offB = store.subscribe(() => seen.push('b'));
    store.set({ n: 1 });
    // b was taken off while a ran: the change in progress still reaches it.
    store.set({ n: 2 });
    offA();
    store.set({ n: 3 });
    expect(seen).toEqual(['a', 'b', 'a']);
    expect(store.getState().n).toBe(3);
  });
});
