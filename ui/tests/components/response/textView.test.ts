import { describe, expect, it } from 'vitest';
import { formatBody } from '../../../src/model/body';
import { TEXT_GUARD } from '../../../src/model/diff';
import { dictionaries } from '../../../src/i18n';
import {
  applyFilter,
  filterBadge,
  guardBannerText,
  guardedView,
  guardText,
  searchLines,
} from '../../../src/components/response/textView';

const en = dictionaries.en;
const zh = dictionaries['zh-CN'];

/** What the Pretty view draws for a body, a filter and a search. */
function prettyPipeline(body: string, filter: string, search: string, truncated = false, showFull = false) {
  const formatted = formatBody(body);
  const outcome = applyFilter(formatted, filter);
  const text = searchLines(outcome.text, search);
  return { formatted, outcome, view: guardedView(text, truncated, showFull) };
}

const ITEMS = '{"data":{"items":[{"id":1,"name":"Alpha"},{"id":2,"name":"beta"}]},"token":"t-1"}';

describe('the Pretty view pipeline', () => {
  it.each([
    // body, filter, search, isJson, filter state, drawn text
    ['   ', '', '', false, 'off', ''],
    ['   ', '$.a', 'x', false, 'off', ''],
    ['plain words\nsecond Line\nthird', '$.a', '', false, 'off', 'plain words\nsecond Line\nthird'],
    ['plain words\nsecond Line\nthird', '$.a', 'line', false, 'off', 'second Line'],
    [ITEMS, '$.data.items[*].id', '', true, 'ok', '[\n  1,\n  2\n]'],
    [ITEMS, '  $.data.items[0].id  ', '', true, 'ok', '1'],
    [ITEMS, '$.token', '', true, 'ok', '"t-1"'],
    [ITEMS, '$.nothing', '', true, 'ok', '[]'],
    [ITEMS, '$..name', 'BETA', true, 'ok', '  "beta"'],
    [ITEMS, '   ', '"id"', true, 'off', '        "id": 1,\n        "id": 2,'],
  ] as const)('%j filtered by %j and searched for %j', (body, filter, search, isJson, state, drawn) => {
    const { formatted, outcome, view } = prettyPipeline(body, filter, search);
    expect(formatted.isJson).toBe(isJson);
    expect(outcome.state).toBe(state);
    expect(view.shown).toBe(drawn);
    expect(view.empty).toBe(drawn === '');
  });

  it.each(['$.a.', '$[1', "$['x", '$.items[+1]', '$..'])('an invalid filter %j shows the whole pretty body', (filter) => {
    const { formatted, outcome, view } = prettyPipeline(ITEMS, filter, '');
    expect(outcome.state).toBe('invalid');
    expect(outcome.extractable).toBeNull();
    expect(view.shown).toBe(formatted.text);
    expect(filterBadge(outcome, en, 'en')).toEqual({ text: 'Invalid JSONPath', tone: 'red' });
    expect(filterBadge(outcome, zh, 'zh-CN')).toEqual({ text: '表达式语法错误', tone: 'red' });
  });

  it('offers a valid filter as an extractor, trimmed, also with no match', () => {
    expect(applyFilter(formatBody(ITEMS), '  $.data.missing ').extractable).toBe('$.data.missing');
    expect(applyFilter(formatBody(ITEMS), '$.token').extractable).toBe('$.token');
    expect(applyFilter(formatBody(ITEMS), '').extractable).toBeNull();
    expect(applyFilter(formatBody('not json'), '$.token').extractable).toBeNull();
  });

  it('badges the match count in the current language', () => {
    const outcome = applyFilter(formatBody(ITEMS), '$..id');
    expect(filterBadge(outcome, en, 'en')).toEqual({ text: '2 matches', tone: 'green' });
    expect(filterBadge(outcome, zh, 'zh-CN')).toEqual({ text: '2 条匹配', tone: 'green' });
    expect(filterBadge(applyFilter(formatBody(ITEMS), ''), en, 'en')).toBeNull();
  });

  it('says a result too large to draw is too large, in either language, and keeps the body unfiltered', () => {
    // 200 levels of {"a": …}: every further recursive step multiplies the
    // matches until the filter's budget gives up.
    let doc = '1';
    for (let i = 0; i < 200; i++) doc = `{"a":${doc}}`;
    const formatted = formatBody(doc);
    const outcome = applyFilter(formatted, '$..a..a..a..a');
    expect(outcome.state).toBe('tooLarge');
    expect(outcome.text).toBe(formatted.text);
    expect(outcome.extractable).toBe('$..a..a..a..a');
    const badgeEn = filterBadge(outcome, en, 'en')!;
    const badgeZh = filterBadge(outcome, zh, 'zh-CN')!;
    expect(badgeEn.text).toMatch(/too large/i);
    expect(badgeZh.text).toMatch(/过大/);
    expect(badgeEn.tone).toBe('amber');
  });

  it('shows a body nested deeper than the parser takes as its text, never blank', () => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const { formatted, outcome, view } = prettyPipeline(deep, '$[0]', '');
    expect(formatted.isJson).toBe(false);
    expect(outcome.state).toBe('off');
    expect(view.shown).toBe(deep);
  });
});

describe('searchLines', () => {
  it.each([
    ['a\nb\nc', '', 'a\nb\nc'],
    ['a\nb\nc', '   ', 'a\nb\nc'],
    ['Alpha\nbeta\nALPHABET', ' alpha ', 'Alpha\nALPHABET'],
    ['one\ntwo', 'three', ''],
    ['xx xx\nx', 'xx', 'xx xx'],
    ['first\r\nsecond\r\n', 'second', 'second\r'],
    ['\n\nhit\n\n', 'hit', 'hit'],
    ['hit', 'hit', 'hit'],
    ['Straße\nSTRASSE', 'straße', 'Straße'],
    ['İstanbul\nistanbul\nother', 'istanbul', 'istanbul'],
    ['İstanbul\nother', 'i̇stanbul', 'İstanbul'],
  ])('%j searched for %j', (text, search, want) => {
    expect(searchLines(text, search)).toBe(want);
  });

  it('agrees with a line-by-line search on random texts', () => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const alphabet = ['a', 'b', 'A', 'B', '\n', ' ', 'İ', 'ab'];
    for (let round = 0; round < 400; round++) {
      let text = '';
      const len = rand(30);
      for (let i = 0; i < len; i++) text += alphabet[rand(alphabet.length)];
      const needle = ['a', 'ab', 'B', 'ba', ' a', 'i̇'][rand(6)];
      const naive = text
        .split('\n')
        .filter((line) => line.toLowerCase().includes(needle.trim().toLowerCase()))
        .join('\n');
      expect(searchLines(text, needle), JSON.stringify([text, needle])).toBe(naive);
    }
  });
});

describe('the text guard', () => {
  it('shows a short text whole and a long one cut at the guard until show-full', () => {
    expect(guardText('x'.repeat(TEXT_GUARD), false)).toEqual({
      shown: 'x'.repeat(TEXT_GUARD),
      guarded: false,
      fullLength: TEXT_GUARD,
    });
    const long = 'y'.repeat(TEXT_GUARD + 1);
    const cut = guardText(long, false);
    expect(cut.guarded).toBe(true);
    expect(cut.shown.length).toBe(TEXT_GUARD);
    expect(cut.fullLength).toBe(TEXT_GUARD + 1);
    expect(guardText(long, true)).toEqual({ shown: long, guarded: false, fullLength: TEXT_GUARD + 1 });
  });

  it('never splits a surrogate pair at the cut', () => {
    const text = 'a'.repeat(TEXT_GUARD - 1) + '😀' + 'tail';
    const g = guardText(text, false);
    expect(g.shown).toBe('a'.repeat(TEXT_GUARD - 1));
    expect(g.shown.endsWith('\ud83d')).toBe(false);
  });

  it('gives a truncated 300,000-character body both banners', () => {
    const body = 'z'.repeat(300000);
    const view = guardedView(body, true, false);
    expect(view.truncated).toBe(true);
    expect(view.guarded).toBe(true);
    expect(view.shown.length).toBe(TEXT_GUARD);
    expect(guardBannerText(en, view.fullLength)).toBe(
      'Large response preview (first 250 KB shown to keep UI responsive) (293.0 KB)',
    );
    const full = guardedView(body, true, true);
    expect(full.truncated).toBe(true);
    expect(full.guarded).toBe(false);
    expect(full.shown.length).toBe(300000);
  });

  it('measures the full length of the text drawn, in characters', () => {
    // The pretty form of a large JSON body is longer than the body itself.
    const body = JSON.stringify(Array.from({ length: 40000 }, (_, i) => ({ i })));
    const { view } = prettyPipeline(body, '', '');
    expect(view.fullLength).toBe(formatBody(body).text.length);
    expect(view.fullLength).toBeGreaterThan(body.length);
  });

  it('shows three spaces as they are in the raw view and "(empty)" in the pretty view', () => {
    expect(guardedView('   ', false, false)).toMatchObject({ shown: '   ', empty: false });
    expect(prettyPipeline('   ', '', '').view).toMatchObject({ shown: '', empty: true });
  });
});
