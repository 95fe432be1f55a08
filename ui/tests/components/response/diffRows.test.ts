import { describe, expect, it } from 'vitest';
import { dictionaries } from '../../../src/i18n';
import { formatBody } from '../../../src/model/body';
import { DIFF_LINE_GUARD, lineDiff, TEXT_GUARD } from '../../../src/model/diff';
import {
  DIFF_SIGN,
  diffCountChips,
  diffGuardText,
  diffLineText,
  diffRows,
} from '../../../src/components/response/diffRows';

const en = dictionaries.en;

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join('\n');

/** The rows as the view draws them: old number, new number, sign, text. */
const drawn = (r: ReturnType<typeof diffRows>) =>
  r.rows.map((l) => `${l.oldNo ?? ''}|${l.newNo ?? ''}|${DIFF_SIGN[l.kind]}|${l.text}`);

describe('the diff view', () => {
  it('counts an identical pretty body as identical, also with CR LF against LF', () => {
    const pinned = formatBody('{"a":1,"b":[1,2]}').text;
    expect(lineDiff(pinned, formatBody('{"b":[1,2],"a":1}').text).identical).toBe(false);
    expect(lineDiff(pinned, formatBody('{ "a": 1, "b": [1, 2] }').text).identical).toBe(true);
    const lf = 'line one\nline two\n';
    const crlf = 'line one\r\nline two\r\n';
    const r = lineDiff(lf, crlf);
    expect(r.identical).toBe(true);
    expect(diffCountChips(en, r)).toEqual({ added: '+0 Added', removed: '-0 Removed' });
  });

  it('draws 2,000 old and 1,000 new lines that share nothing as all removed, then all added', () => {
    const r = lineDiff(lines(2000, (i) => `old ${i}`), lines(1000, (i) => `new ${i}`));
    const view = diffRows(r, false);
    expect(view.guarded).toBe(false);
    expect(view.total).toBe(3000);
    expect(view.rows.slice(0, 2000).every((l, i) => l.kind === 'removed' && l.oldNo === i + 1)).toBe(true);
    expect(view.rows.slice(2000).every((l, i) => l.kind === 'added' && l.newNo === i + 1)).toBe(true);
    expect(diffCountChips(en, r)).toEqual({ added: '+1000 Added', removed: '-2000 Removed' });
  });

  it('numbers a one-line change in a 10,000-line body on both sides, behind the line guard', () => {
    const old = lines(10000, (i) => `row ${i + 1}`);
    const cur = old.replace('\nrow 5000\n', '\nrow 5000 changed\n');
    const r = lineDiff(old, cur);
    expect([r.added, r.removed, r.unchanged]).toEqual([1, 1, 9999]);

    const guarded = diffRows(r, false);
    expect(guarded.guarded).toBe(true);
    expect(guarded.total).toBe(10001);
    expect(guarded.rows.length).toBe(DIFF_LINE_GUARD);
    expect(diffGuardText(guarded.total)).toBe('4000 / 10001 lines');

    const full = drawn(diffRows(r, true));
    expect(full.length).toBe(10001);
    expect(full.slice(4998, 5002)).toEqual([
      '4999|4999| |row 4999',
      '5000||-|row 5000',
      '|5000|+|row 5000 changed',
      '5001|5001| |row 5001',
    ]);
    expect(full[10000]).toBe('10000|10000| |row 10000');
  });

  it('shows at most the guard of lines, and every line once show-full is on', () => {
    const r = lineDiff('', lines(DIFF_LINE_GUARD, (i) => `${i}`));
    expect(diffRows(r, false)).toMatchObject({ guarded: false, total: DIFF_LINE_GUARD });
    const more = lineDiff('', lines(DIFF_LINE_GUARD + 1, (i) => `${i}`));
    expect(diffRows(more, false)).toMatchObject({ guarded: true, total: DIFF_LINE_GUARD + 1 });
    expect(diffRows(more, true).rows.length).toBe(DIFF_LINE_GUARD + 1);
  });

  it('cuts one huge line for drawing until show-full, keeping surrogate pairs whole', () => {
    const huge = 'q'.repeat(TEXT_GUARD + 10);
    expect(diffLineText(huge, false)).toBe(`${'q'.repeat(TEXT_GUARD)}…`);
    expect(diffLineText(huge, true)).toBe(huge);
    expect(diffLineText('short', false)).toBe('short');
    const pair = 'q'.repeat(TEXT_GUARD - 1) + '😀x';
    expect(diffLineText(pair, false)).toBe(`${'q'.repeat(TEXT_GUARD - 1)}…`);
  });
});
