import { describe, expect, it } from 'vitest';
import { compactLineDiff, DIFF_LINE_GUARD, lineDiff } from '../../../src/model/diff';
import {
  DIFF_SLICED_MIN,
  diffFor,
  diffInPlace,
  diffNow,
  startDiff,
  type DiffEntry,
  type SliceHost,
} from '../../../src/components/response/diffJob';
import { diffRows } from '../../../src/components/response/diffRows';

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join('\n');

/**
 * A task queue run by hand, and a clock that moves one unit each time it is
 * read (so a slice of k units takes about k steps of the diff).
 */
function fakeHost() {
  const queue: Array<{ task: () => void; live: boolean }> = [];
  let clock = 0;
  const host: SliceHost = {
    now: () => clock++,
    later: (task) => {
      const entry = { task, live: true };
      queue.push(entry);
      return () => {
        entry.live = false;
      };
    },
  };
  /** Runs queued tasks (and those they queue), at most `limit` of them; answers how many ran. */
  const drain = (limit = 100000) => {
    let ran = 0;
    while (queue.length > 0 && ran < limit) {
      const next = queue.shift()!;
      if (!next.live) continue;
      next.task();
      ran++;
    }
    return ran;
  };
  const waiting = () => queue.filter((e) => e.live).length;
  return { host, drain, waiting };
}

const old = lines(60000, (i) => `{"id": ${i}}`);
const curA = old.replace('{"id": 30000}', '{"id": "a"}');
const curB = old.replace('{"id": 40000}', '{"id": "b"}');

describe('the diff view works out a large diff in slices', () => {
  it('diffs small texts at once and large ones in slices', () => {
    expect(diffInPlace('a', 'b')).toBe(true);
    expect(diffInPlace('x'.repeat(DIFF_SLICED_MIN / 2), 'y'.repeat(DIFF_SLICED_MIN / 2))).toBe(true);
    expect(diffInPlace('x'.repeat(DIFF_SLICED_MIN / 2), 'y'.repeat(DIFF_SLICED_MIN / 2 + 1))).toBe(false);
  });

  it('answers nothing in the calling task, then the same diff as at once, over several tasks', () => {
    const { host, drain } = fakeHost();
    const got: DiffEntry[] = [];
    startDiff(old, curA, (e) => got.push(e), host, 3);
    expect(got).toEqual([]);
    const tasks = drain();
    expect(tasks).toBeGreaterThan(3);
    expect(got.length).toBe(1);
    const want = compactLineDiff(old, curA);
    const r = got[0].result;
    const counts = (d: typeof r) => [d.added, d.removed, d.unchanged, d.rowCount];
    expect(counts(r)).toEqual(counts(want));
    expect([29999, 30000, 30001, 30002].map((i) => r.row(i))).toEqual([
      { kind: 'same', text: '{"id": 29999}', oldNo: 30000, newNo: 30000 },
      { kind: 'removed', text: '{"id": 30000}', oldNo: 30001 },
      { kind: 'added', text: '{"id": "a"}', newNo: 30001 },
      { kind: 'same', text: '{"id": 30001}', oldNo: 30002, newNo: 30002 },
    ]);
    expect(got[0].old).toBe(old);
    expect(got[0].cur).toBe(curA);
  });

  it('never answers once stopped, and leaves no work behind', () => {
    const { host, drain, waiting } = fakeHost();
    let answers = 0;
    const stop = startDiff(old, curA, () => answers++, host, 3);
    drain(2);
    expect(waiting()).toBe(1);
    stop();
    expect(waiting()).toBe(0);
    drain();
    expect(answers).toBe(0);
  });

  it('drops the answer for a body that has since changed', () => {
    // The view stops the work for the old pair and starts the new one; an
    // entry made for the old pair never passes for the new one.
    const { host, drain } = fakeHost();
    const got: string[] = [];
    let shown: DiffEntry | null = null;
    const stopA = startDiff(old, curA, (e) => ((shown = e), got.push('a')), host, 3);
    drain(3);
    stopA();
    startDiff(old, curB, (e) => ((shown = e), got.push('b')), host, 3);
    drain();
    expect(got).toEqual(['b']);
    expect(diffFor(shown, old, curB)?.row(40000)).toEqual({ kind: 'removed', text: '{"id": 40000}', oldNo: 40001 });
    expect(diffFor(shown, old, curA)).toBeNull();
  });

  it.each([
    ['the same two texts', old, curA, true],
    ['the same texts as other strings', (' ' + old).slice(1), (' ' + curA).slice(1), true],
    ['another body', old, curB, false],
    ['another baseline', curB, curA, false],
    ['the texts the other way round', curA, old, false],
  ])('an entry for (old, current) and %s', (_name, o, c, answers) => {
    const entry: DiffEntry = { old, cur: curA, result: compactLineDiff(old, curA) };
    expect(diffFor(entry, o, c) !== null).toBe(answers);
    expect(diffFor(null, o, c)).toBeNull();
  });

  it('diffNow keeps the texts it was made for', () => {
    const e = diffNow('a\nb', 'a\nc');
    expect(diffFor(e, 'a\nb', 'a\nc')?.added).toBe(1);
  });
});

describe('the rows of a compact diff', () => {
  it('are those of the plain diff, cut to the guard until show-full', () => {
    const o = lines(DIFF_LINE_GUARD + 500, (i) => `row ${i}`);
    const c = o.replace('row 10\n', 'row ten\n') + '\nlast';
    const plain = lineDiff(o, c).lines;
    const compact = compactLineDiff(o, c);

    const guarded = diffRows(compact, false);
    expect(guarded).toMatchObject({ guarded: true, count: DIFF_LINE_GUARD, total: plain.length });
    expect(guarded.rows).toEqual(plain.slice(0, DIFF_LINE_GUARD));
    expect(guarded.row(10)).toEqual({ kind: 'removed', text: 'row 10', oldNo: 11 });

    const full = diffRows(compact, true);
    expect(full).toMatchObject({ guarded: false, count: plain.length, total: plain.length });
    expect(full.row(plain.length - 1)).toEqual({ kind: 'added', text: 'last', newNo: DIFF_LINE_GUARD + 501 });
    expect(full.rows).toEqual(plain);
    // The plain result reads the same through the accessor.
    expect(diffRows(lineDiff(o, c), false).row(11)).toEqual(plain[11]);
  });
});
