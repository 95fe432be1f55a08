import { describe, expect, it } from 'vitest';
import { mergeNewestFirst } from '../../src/bridge/merge';

describe('mergeNewestFirst', () => {
  const list = ['c', 'b', 'a']; // newest first
  it.each([
    { batch: ['d', 'e'], cap: 4, want: ['e', 'd', 'c', 'b'] },
    { batch: ['d', 'e'], cap: 2, want: ['e', 'd'] },
    { batch: ['d', 'e'], cap: 10, want: ['e', 'd', 'c', 'b', 'a'] },
    { batch: ['d', 'e', 'f', 'g'], cap: 3, want: ['g', 'f', 'e'] },
    { batch: ['d'], cap: 0, want: [] },
    { batch: ['d'], cap: -1, want: [] },
    { batch: [], cap: 0, want: [] },
  ])('batch $batch, cap $cap', ({ batch, cap, want }) => {
    expect(mergeNewestFirst(list, batch, cap)).toEqual(want);
    expect(list).toEqual(['c', 'b', 'a']);
  });

  it('returns the list unchanged for an empty batch', () => {
    expect(mergeNewestFirst(list, [], 2)).toBe(list);
  });

  it('does not reorder the caller\'s batch', () => {
    const batch = ['d', 'e', 'f'];
    mergeNewestFirst(list, batch, 2);
    mergeNewestFirst(list, batch, 10);
    expect(batch).toEqual(['d', 'e', 'f']);
  });

  it('keeps the newest 500 of a burst larger than the cap', () => {
    const burst = Array.from({ length: 750 }, (_, i) => i);
    const out = mergeNewestFirst([-1, -2], burst, 500);
    expect(out).toHaveLength(500);
    expect(out[0]).toBe(749);
    expect(out[499]).toBe(250);
  });
});
