import { describe, expect, it, vi } from 'vitest';
import { createStateStore, sameApartFrom } from '../../src/model/stateStore';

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

describe('sameApartFrom', () => {
  const list = [1, 2];
  const base = { list, n: 1, text: 'a' };
  it.each([
    { name: 'the same object', b: base, ignored: [], want: true },
    { name: 'equal fields in a new object', b: { ...base }, ignored: [], want: true },
    { name: 'only an ignored field differs', b: { ...base, list: [1, 2] }, ignored: ['list'], want: true },
    { name: 'an equal array that is another object', b: { ...base, list: [1, 2] }, ignored: [], want: false },
    { name: 'another field differs too', b: { ...base, list: [3], n: 2 }, ignored: ['list'], want: false },
    { name: 'a field that only one of them has', b: { ...base, extra: 1 }, ignored: [], want: false },
    { name: 'NaN on both sides', b: { ...base, n: NaN }, a: { ...base, n: NaN }, ignored: [], want: true },
  ] as { name: string; a?: object; b: object; ignored: string[]; want: boolean }[])('$name', ({ a, b, ignored, want }) => {
    const first = (a ?? base) as Record<string, unknown>;
    expect(sameApartFrom(first, b as Record<string, unknown>, ignored)).toBe(want);
    expect(sameApartFrom(b as Record<string, unknown>, first, ignored)).toBe(want);
  });
});
