import { describe, expect, it } from 'vitest';
import {
  commonPrefixLength,
  commonSuffixLength,
  compactLineDiff,
  DIFF_CELL_LIMIT,
  LineIndex,
  lineDiff,
  lineDiffSteps,
  runSteps,
  splitDiffLines,
  type CompactLineDiff,
  type DiffLine,
  type LineDiffResult,
} from '../../src/model/diff';

// The line diff as first written: split both texts into line strings, trim
// the common prefix and suffix, then a table over the middle. The compact
// form must give exactly this, row for row.
function referenceDiff(oldText: string, newText: string): LineDiffResult {
  const a = splitDiffLines(oldText);
  const b = splitDiffLines(newText);
  const lines: DiffLine[] = [];
  let prefix = 0;
  const shorter = Math.min(a.length, b.length);
  while (prefix < shorter && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < shorter - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  for (let i = 0; i < prefix; i++) lines.push({ kind: 'same', text: a[i], oldNo: i + 1, newNo: i + 1 });
  const d = a.length - prefix - suffix;
  const u = b.length - prefix - suffix;
  const removed = (j: number): DiffLine => ({ kind: 'removed', text: a[prefix + j], oldNo: prefix + j + 1 });
  const added = (k: number): DiffLine => ({ kind: 'added', text: b[prefix + k], newNo: prefix + k + 1 });
  if (d * u > DIFF_CELL_LIMIT) {
    for (let j = 0; j < d; j++) lines.push(removed(j));
    for (let k = 0; k < u; k++) lines.push(added(k));
  } else if (d > 0 || u > 0) {
    const cell = Array.from({ length: d + 1 }, () => new Array<number>(u + 1).fill(0));
    for (let j = d - 1; j >= 0; j--) {
      for (let k = u - 1; k >= 0; k--) {
        cell[j][k] =
          a[prefix + j] === b[prefix + k] ? cell[j + 1][k + 1] + 1 : Math.max(cell[j + 1][k], cell[j][k + 1]);
      }
    }
    let j = 0;
    let k = 0;
    while (j < d && k < u) {
      if (a[prefix + j] === b[prefix + k]) {
        lines.push({ kind: 'same', text: a[prefix + j], oldNo: prefix + j + 1, newNo: prefix + k + 1 });
        j++;
        k++;
      } else if (cell[j + 1][k] >= cell[j][k + 1]) lines.push(removed(j++));
      else lines.push(added(k++));
    }
    for (; j < d; j++) lines.push(removed(j));
    for (; k < u; k++) lines.push(added(k));
  }
  for (let i = 0; i < suffix; i++) {
    const oi = a.length - suffix + i;
    lines.push({ kind: 'same', text: a[oi], oldNo: oi + 1, newNo: b.length - suffix + i + 1 });
  }
  const added_ = lines.filter((l) => l.kind === 'added').length;
  const removed_ = lines.filter((l) => l.kind === 'removed').length;
  return {
    lines,
    added: added_,
    removed: removed_,
    unchanged: lines.length - added_ - removed_,
    identical: added_ === 0 && removed_ === 0,
  };
}

function rowsOf(c: CompactLineDiff): DiffLine[] {
  return Array.from({ length: c.rowCount }, (_, i) => c.row(i));
}

function expectSameAsReference(oldText: string, newText: string, context = '') {
  const want = referenceDiff(oldText, newText);
  const c = compactLineDiff(oldText, newText);
  const counts = { added: c.added, removed: c.removed, unchanged: c.unchanged, identical: c.identical };
  expect(counts, context).toEqual({
    added: want.added,
    removed: want.removed,
    unchanged: want.unchanged,
    identical: want.identical,
  });
  expect(c.rowCount, context).toBe(want.lines.length);
  expect(rowsOf(c), context).toEqual(want.lines);
  expect(lineDiff(oldText, newText), context).toEqual(want);
}

function mulberry32(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('LineIndex', () => {
  it.each(['', '\n', '\n\n', '\r\n', 'a', 'a\r', 'a\rb', 'a\r\r\n', '\r\r\n\r', 'a\r\nb\nc\r\n', 'x\n\r\ny\r'])(
    'cuts %j into the lines of splitDiffLines',
    (text) => {
      const index = LineIndex.of(text);
      const lines = Array.from({ length: index.count }, (_, i) => index.line(i));
      expect(lines).toEqual(splitDiffLines(text));
    },
  );

  it('grows past its first guess of the number of lines', () => {
    const text = '\n'.repeat(5000);
    expect(LineIndex.of(text).count).toBe(5001);
  });
});

describe('common prefix and suffix of two texts', () => {
  const naivePrefix = (x: string, y: string) => {
    let i = 0;
    while (i < x.length && i < y.length && x[i] === y[i]) i++;
    return i;
  };
  const naiveSuffix = (x: string, y: string) => {
    let i = 0;
    while (i < x.length && i < y.length && x[x.length - 1 - i] === y[y.length - 1 - i]) i++;
    return i;
  };

  it('agree with a character-by-character count, across slice borders', () => {
    const rnd = mulberry32(7);
    for (let round = 0; round < 500; round++) {
      const base = Array.from({ length: Math.floor(rnd() * 60) }, () => 'ab\n'[Math.floor(rnd() * 3)]).join('');
      const edit = (s: string) => {
        if (s === '' || rnd() < 0.2) return s + (rnd() < 0.5 ? 'a' : '');
        const at = Math.floor(rnd() * s.length);
        return s.slice(0, at) + (rnd() < 0.5 ? 'z' : '') + s.slice(at + 1);
      };
      const x = base;
      const y = edit(base);
      for (const chunk of [1, 3, 7, 64]) {
        expect(commonPrefixLength(x, y, chunk), JSON.stringify({ x, y, chunk })).toBe(naivePrefix(x, y));
        expect(commonSuffixLength(x, y, chunk), JSON.stringify({ x, y, chunk })).toBe(naiveSuffix(x, y));
      }
    }
  });

  it.each([
    ['', '', 0, 0],
    ['abc', 'abc', 3, 3],
    ['abc', '', 0, 0],
    ['abc', 'abcd', 3, 0],
    ['xabc', 'abc', 0, 3],
  ])('%j against %j', (x, y, pre, suf) => {
    expect([commonPrefixLength(x, y), commonSuffixLength(x, y)]).toEqual([pre, suf]);
  });
});

describe('compactLineDiff', () => {
  it('gives the rows of the plain line diff on random texts with every kind of line end', () => {
    const rnd = mulberry32(99);
    // Short and long lines (long ones are compared as slices), lines with a
    // lone CR inside or at their end.
    const alphabet = ['a', 'b', '', 'a\r', '\r', 'x\ry', 'L'.repeat(40), 'L'.repeat(39) + 'M', 'L'.repeat(40) + '\r'];
    const text = () => {
      const n = Math.floor(rnd() * 12);
      let s = '';
      for (let i = 0; i < n; i++) {
        s += alphabet[Math.floor(rnd() * alphabet.length)];
        if (i < n - 1 || rnd() < 0.3) s += rnd() < 0.3 ? '\r\n' : '\n';
      }
      return s;
    };
    for (let round = 0; round < 3000; round++) {
      const oldText = text();
      // Often a near copy, so that prefix and suffix are long.
      const newText = rnd() < 0.5 ? text() : oldText.replace(rnd() < 0.5 ? '\r\n' : 'a', rnd() < 0.5 ? '\n' : 'b');
      expectSameAsReference(oldText, newText, JSON.stringify({ oldText, newText }));
    }
  });

  // Texts long enough that the common characters are compared in many slices.
  const big = (n: number, f: (i: number) => string = (i) => `{"id": ${i}, "name": "item-${i}"},`) =>
    Array.from({ length: n }, (_, i) => f(i)).join('\n');
  const base = big(6000);
  const mid = base.indexOf('"id": 3000,');
  it.each([
    ['identical texts', base, base],
    ['the same text as another string', base, (' ' + base).slice(1)],
    ['a change in the first line', base, 'X' + base.slice(1)],
    ['a change in the last line', base, base.slice(0, -1) + 'X'],
    ['a change in the middle', base, base.slice(0, mid) + '"id": -1,' + base.slice(mid + 10)],
    ['an inserted line in the middle', base, base.slice(0, mid) + 'new\n' + base.slice(mid)],
    ['a removed block', base, base.slice(0, mid) + base.slice(mid + 5000)],
    ['a trailing line feed added', base, base + '\n'],
    ['CR LF against LF throughout', base.replace(/\n/g, '\r\n'), base],
    ['CR LF against LF in the second half', base.slice(0, mid) + base.slice(mid).replace(/\n/g, '\r\n'), base],
    ['a lone CR before a line feed added', base, base.slice(0, mid) + '\r' + base.slice(mid)],
    ['a line cut at a slice border', base, base.slice(0, 65536) + '\n' + base.slice(65536)],
    ['an empty old text', '', base],
    ['an empty new text', base, ''],
    ['two changes far apart (coarse middle)', base, 'X' + base.slice(1, -1) + 'X'],
  ])('%s', (_name, oldText, newText) => {
    expectSameAsReference(oldText, newText);
  });

  it('the coarse form past the cell limit: a small change at both ends of two large texts', () => {
    const c = compactLineDiff(base, 'X' + base.slice(1, -1) + 'X');
    expect(c).toMatchObject({ removed: 6000, added: 6000, unchanged: 0, rowCount: 12000 });
    expect(c.row(5999)).toEqual({ kind: 'removed', text: '{"id": 5999, "name": "item-5999"},', oldNo: 6000 });
    expect(c.row(6000)).toEqual({ kind: 'added', text: 'X"id": 0, "name": "item-0"},', newNo: 1 });
  });

  it('numbers rows of the prefix, the middle and the suffix from their own texts', () => {
    const c = compactLineDiff('h\nx\ny\nt1\nt2', 'h\nz\nt1\nt2');
    expect(rowsOf(c)).toEqual([
      { kind: 'same', text: 'h', oldNo: 1, newNo: 1 },
      { kind: 'removed', text: 'x', oldNo: 2 },
      { kind: 'removed', text: 'y', oldNo: 3 },
      { kind: 'added', text: 'z', newNo: 2 },
      { kind: 'same', text: 't1', oldNo: 4, newNo: 3 },
      { kind: 'same', text: 't2', oldNo: 5, newNo: 4 },
    ]);
  });
});

describe('the diff in steps', () => {
  const count = (steps: Generator<void, CompactLineDiff>) => {
    let n = 0;
    for (let r = steps.next(); !r.done; r = steps.next()) n++;
    return n;
  };
  const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join('\n');

  it('gives what the diff at once gives', () => {
    const old = lines(50000, (i) => `row ${i}`);
    const cur = old.replace('row 25000\n', 'row 25000 changed\n');
    expect(rowsOf(runSteps(lineDiffSteps(old, cur)))).toEqual(referenceDiff(old, cur).lines);
  });

  // Each phase of a large diff pauses often; a phase that ran without a
  // pause would hold the page for all of its work.
  it.each([
    ['cutting two texts into lines', lines(200000, (i) => `${i}`), lines(200000, (i) => `${i}`) + 'x', 20],
    ['cutting one text sent twice into lines', lines(200000, (i) => `${i}`), lines(200000, (i) => `${i}`), 10],
    [
      'comparing CR LF with LF line by line',
      lines(200000, (i) => `${i}`).replace(/\n/g, '\r\n'),
      lines(200000, (i) => `${i}`),
      30,
    ],
    ['filling a table of 1,600,000 cells', lines(1600, (i) => `o${i % 7}`), lines(1000, (i) => `n${i % 5}`), 6],
    ['numbering 400,000 middle lines', 'x', lines(400000, (i) => `${i}`), 20],
  ])('%s pauses along the way', (_name, old, cur, atLeast) => {
    expect(count(lineDiffSteps(old, cur))).toBeGreaterThanOrEqual(atLeast);
  });
});
