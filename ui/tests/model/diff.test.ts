import { describe, expect, it } from 'vitest';
import { DIFF_CELL_LIMIT, DIFF_LINE_GUARD, TEXT_GUARD, lineDiff, splitDiffLines, type DiffLine } from '../../src/model/diff';

// Compact form of a diff: " x" same, "-x" removed, "+x" added.
const signs = (lines: DiffLine[]) => lines.map((l) => (l.kind === 'same' ? ' ' : l.kind === 'added' ? '+' : '-') + l.text);

describe('lineDiff', () => {
  const cases: Array<{ name: string; old: string; new: string; want: string[]; identical?: boolean }> = [
    { name: 'two empty texts', old: '', new: '', want: [], identical: true },
    { name: 'an empty old text', old: '', new: 'a\nb', want: ['+a', '+b'] },
    { name: 'an empty new text', old: 'a', new: '', want: ['-a'] },
    { name: 'the same text', old: 'a\nb', new: 'a\nb', want: [' a', ' b'], identical: true },
    { name: 'CR LF against LF is identical', old: 'a\r\nb\r\n', new: 'a\nb\n', want: [' a', ' b', ' '], identical: true },
    { name: 'a lone CR is kept', old: 'a\rb', new: 'a\nb', want: ['-a\rb', '+a', '+b'] },
    { name: 'a trailing line feed is a last empty line', old: 'a\n', new: 'a', want: [' a', '-'] },
    { name: 'a changed line: removal first', old: 'a\nb\nc', new: 'a\nB\nc', want: [' a', '-b', '+B', ' c'] },
    { name: 'ties prefer removal', old: 'x\ny', new: 'y\nx', want: ['-x', ' y', '+x'] },
    { name: 'an inserted line', old: 'a\nc', new: 'a\nb\nc', want: [' a', '+b', ' c'] },
    { name: 'a removed line', old: 'a\nb\nc', new: 'a\nc', want: [' a', '-b', ' c'] },
    { name: 'repeated lines: prefix and suffix never overlap', old: 'a\na', new: 'a\na\na', want: [' a', ' a', '+a'] },
    { name: 'a common line inside a changed middle', old: 'p\n1\nk\n2\ns', new: 'p\n3\nk\n4\ns', want: [' p', '-1', '+3', ' k', '-2', '+4', ' s'] },
  ];
  it.each(cases)('$name', ({ old, new: now, want, identical }) => {
    const d = lineDiff(old, now);
    expect(signs(d.lines)).toEqual(want);
    expect(d.identical).toBe(identical ?? false);
    expect(d.added).toBe(want.filter((l) => l[0] === '+').length);
    expect(d.removed).toBe(want.filter((l) => l[0] === '-').length);
    expect(d.unchanged).toBe(want.filter((l) => l[0] === ' ').length);
  });

  it('numbers lines on each side, prefix, middle and suffix', () => {
    expect(lineDiff('a\nb\nc\nd', 'a\nX\nY\nc\nd').lines).toEqual([
      { kind: 'same', text: 'a', oldNo: 1, newNo: 1 },
      { kind: 'removed', text: 'b', oldNo: 2 },
      { kind: 'added', text: 'X', newNo: 2 },
      { kind: 'added', text: 'Y', newNo: 3 },
      { kind: 'same', text: 'c', oldNo: 3, newNo: 4 },
      { kind: 'same', text: 'd', oldNo: 4, newNo: 5 },
    ]);
  });

  it('a one-line change in a 10,000-line body keeps its context, numbered on both sides', () => {
    const old = Array.from({ length: 10000 }, (_, i) => `line ${i + 1}`);
    const now = [...old];
    now[4999] = 'changed';
    const d = lineDiff(old.join('\n'), now.join('\n'));
    expect(d).toMatchObject({ added: 1, removed: 1, unchanged: 9999, identical: false });
    const at = d.lines.findIndex((l) => l.kind !== 'same');
    expect(d.lines.slice(at - 1, at + 3)).toEqual([
      { kind: 'same', text: 'line 4999', oldNo: 4999, newNo: 4999 },
      { kind: 'removed', text: 'line 5000', oldNo: 5000 },
      { kind: 'added', text: 'changed', newNo: 5000 },
      { kind: 'same', text: 'line 5001', oldNo: 5001, newNo: 5001 },
    ]);
    expect(d.lines.at(-1)).toEqual({ kind: 'same', text: 'line 10000', oldNo: 10000, newNo: 10000 });
  });

  it('2,000 against 1,000 lines that share nothing: all removed, then all added', () => {
    const old = Array.from({ length: 2000 }, (_, i) => `old ${i}`).join('\n');
    const now = Array.from({ length: 1000 }, (_, i) => `new ${i}`).join('\n');
    const d = lineDiff(old, now);
    expect(d).toMatchObject({ removed: 2000, added: 1000, unchanged: 0 });
    expect(d.lines.slice(0, 2000).every((l, i) => l.kind === 'removed' && l.oldNo === i + 1)).toBe(true);
    expect(d.lines.slice(2000).every((l, i) => l.kind === 'added' && l.newNo === i + 1)).toBe(true);
  });

  it.each([
    ['at the cell limit the table is built', 1600, 1000, true],
    ['past the cell limit the coarse form is used', 1601, 1000, false],
  ])('%s', (_label, d, u, matched) => {
    expect(d * u > DIFF_CELL_LIMIT).toBe(!matched);
    // One shared line in the middle of otherwise different middles, inside a
    // common prefix and suffix that are not counted in the cells.
    const old = ['head', ...Array.from({ length: d }, (_, i) => (i === 700 ? 'shared' : `o${i}`)), 'tail'];
    const now = ['head', ...Array.from({ length: u }, (_, i) => (i === 300 ? 'shared' : `n${i}`)), 'tail'];
    const r = lineDiff(old.join('\n'), now.join('\n'));
    expect(r.unchanged).toBe(matched ? 3 : 2);
    if (!matched) expect(signs(r.lines.slice(1, d + 1)).every((s) => s[0] === '-')).toBe(true);
  });

  it('the guard constants', () => {
    expect([DIFF_CELL_LIMIT, DIFF_LINE_GUARD, TEXT_GUARD]).toEqual([1600000, 4000, 250000]);
  });
});

describe('lineDiff on random texts', () => {
  function mulberry32(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = seed;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // An independent longest common subsequence: plain recursion with a memo,
  // over the whole texts (no prefix or suffix trimming).
  function lcsLength(a: string[], b: string[]): number {
    const memo = new Map<number, number>();
    const go = (i: number, j: number): number => {
      if (i === a.length || j === b.length) return 0;
      const k = i * (b.length + 1) + j;
      const hit = memo.get(k);
      if (hit !== undefined) return hit;
      const r = a[i] === b[j] ? 1 + go(i + 1, j + 1) : Math.max(go(i + 1, j), go(i, j + 1));
      memo.set(k, r);
      return r;
    };
    return go(0, 0);
  }

  it('keeps a longest common subsequence and rebuilds both texts', () => {
    const rnd = mulberry32(20240611);
    const alphabet = ['a', 'b', 'c', 'd', ''];
    const text = () => {
      const n = Math.floor(rnd() * 14);
      const lines = Array.from({ length: n }, () => alphabet[Math.floor(rnd() * alphabet.length)]);
      const sep = rnd() < 0.25 ? '\r\n' : '\n';
      return lines.join(sep) + (n > 0 && rnd() < 0.3 ? sep : '');
    };
    for (let round = 0; round < 2000; round++) {
      const oldText = text();
      const newText = text();
      const a = splitDiffLines(oldText);
      const b = splitDiffLines(newText);
      const d = lineDiff(oldText, newText);
      const context = JSON.stringify({ oldText, newText });

      const oldSide = d.lines.filter((l) => l.kind !== 'added');
      const newSide = d.lines.filter((l) => l.kind !== 'removed');
      expect(oldSide.map((l) => l.text), context).toEqual(a);
      expect(newSide.map((l) => l.text), context).toEqual(b);
      expect(oldSide.map((l) => l.oldNo), context).toEqual(a.map((_, i) => i + 1));
      expect(newSide.map((l) => l.newNo), context).toEqual(b.map((_, i) => i + 1));
      expect(d.lines.filter((l) => l.kind === 'added').every((l) => l.oldNo === undefined), context).toBe(true);
      expect(d.lines.filter((l) => l.kind === 'removed').every((l) => l.newNo === undefined), context).toBe(true);

      expect(d.unchanged, context).toBe(lcsLength(a, b));
      expect(d.added, context).toBe(b.length - d.unchanged);
      expect(d.removed, context).toBe(a.length - d.unchanged);
      expect(d.identical, context).toBe(JSON.stringify(a) === JSON.stringify(b));
    }
  });
});
