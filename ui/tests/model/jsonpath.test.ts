import { describe, expect, it } from 'vitest';
import {
  JSONPATH_OUTPUT_LIMIT,
  collectRecursiveMatches,
  evaluateJsonPath,
  parseJsonPathBracket,
  renderJsonIndented,
  suggestExtractVarName,
  tokenizeJsonPath,
  type JsonPathToken,
} from '../../src/model/jsonpath';

const key = (name: string): JsonPathToken => ({ kind: 'key', name });
const index = (i: number): JsonPathToken => ({ kind: 'index', index: i });
const rec = (name: string): JsonPathToken => ({ kind: 'recursive', name });
const star: JsonPathToken = { kind: 'wildcard' };

describe('tokenizeJsonPath', () => {
  const good: Array<[string, JsonPathToken[]]> = [
    ['$', []],
    ['  $.a.b  ', [key('a'), key('b')]],
    ['a.b', [key('a'), key('b')]],
    ['$a.b', [key('a'), key('b')]],
    ['$.items.0', [key('items'), index(0)]],
    ['$.items.-1', [key('items'), index(-1)]],
    ['$.items.+1', [key('items'), key('+1')]],
    ['$.items.1a', [key('items'), key('1a')]],
    ['$.a[*]', [key('a'), star]],
    ['$.a[ * ]', [key('a'), star]],
    ['$.*', [star]],
    ['$..*', [star]],
    ['$..id', [rec('id')]],
    ['$..0', [rec('0')]],
    ["$..['a b']", [rec('a b')]],
    ['$..[0]', [index(0)]],
    ['$..[*]', [star]],
    ['$[ -2 ]', [index(-2)]],
    ['$[0]name', [index(0), key('name')]],
    ['$[0]7', [index(0), index(7)]],
    ["$['a b']", [key('a b')]],
    ['$["a\\"b"]', [key('a"b')]],
    ["$['a\\\\b']", [key('a\\b')]],
    ["$['a\\'b' ]", [key("a'b")]],
    ['$["it\'s"]', [key("it's")]],
    ["$['']", [key('')]],
    ["$['a.b[c]']", [key('a.b[c]')]],
  ];
  it.each(good)('%j', (expr, tokens) => {
    expect(tokenizeJsonPath(expr)).toEqual({ ok: true, tokens });
  });

  const bad: Array<[string, string]> = [
    ['$.a.', 'trailing dot in JSONPath'],
    ['$..', 'trailing dot in JSONPath'],
    ['$.a...b', 'empty segment in JSONPath'],
    ['$.a.[0', 'unclosed bracket in JSONPath'],
    ['$.a[0', 'unclosed bracket in JSONPath'],
    ['$[', 'unclosed bracket in JSONPath'],
    ['$[   ', 'unclosed bracket in JSONPath'],
    ["$['a", 'unclosed quote in JSONPath'],
    ["$['a\\'", 'unclosed quote in JSONPath'],
    ["$['a\\", 'unclosed quote in JSONPath'],
    ["$['a'x]", "expected ']' after quoted key"],
    ["$['a'", "expected ']' after quoted key"],
    ['$[*x]', "expected ']' after '*'"],
    ['$[*', "expected ']' after '*'"],
    ['$[abc]', 'invalid array index: abc'],
    ['$[ 1 2 ]', 'invalid array index: 1 2'],
    ['$[]', 'invalid array index: '],
    ['$[1.5]', 'invalid array index: 1.5'],
    // The page never takes a "+" in an index (the core does).
    ['$.items[+1]', 'invalid array index: +1'],
  ];
  it.each(bad)('%j fails with %j', (expr, error) => {
    expect(tokenizeJsonPath(expr)).toEqual({ ok: false, error });
  });
});

describe('parseJsonPathBracket', () => {
  it.each([
    ["$['k'].x", 1, false, { ok: true, token: key('k'), next: 6 }],
    ["$['k'].x", 1, true, { ok: true, token: rec('k'), next: 6 }],
    ['$[*].x', 1, true, { ok: true, token: star, next: 4 }],
    ['$[ 12 ]', 1, true, { ok: true, token: index(12), next: 7 }],
    ['$[x', 1, false, { ok: false, error: 'unclosed bracket in JSONPath' }],
  ] as const)('%j at %i (recursive %j)', (expr, at, recursive, want) => {
    expect(parseJsonPathBracket(expr, at, recursive)).toEqual(want);
  });
});

describe('evaluateJsonPath', () => {
  const doc = JSON.parse(
    JSON.stringify({
      data: { items: [{ id: 1 }, { id: 2 }], token: 'abc' },
      list: [10, 20, 30],
      map: { '1': 'one', '-1': 'minus', b: 'bee' },
      nested: { a: { id: 'deep' }, id: 'top' },
      s: 'text',
      z: null,
    }),
  );
  const cases: Array<[string, unknown[], string?]> = [
    ['$.data.items[*].id', [1, 2], '[\n  1,\n  2\n]'],
    ['$.data.items[0].id', [1], '1'],
    ['$.s', ['text'], '"text"'],
    ['$.z', [null], 'null'],
    ['$.missing', [], '[]'],
    ['$.s.length', [], '[]'],
    ['$.list.length', [], '[]'],
    ['$.list[-1]', [30]],
    ['$.list[-3]', [10]],
    ['$.list[-4]', []],
    ['$.list[3]', []],
    ['$.list.1', [20]],
    ['$.map[1]', ['one']],
    ['$.map[-1]', ['minus']],
    ['$.map.-1', ['minus']],
    ['$.map.*', ['one', 'minus', 'bee']],
    ['$.data.*', [[{ id: 1 }, { id: 2 }], 'abc']],
    ['$..id', [1, 2, 'top', 'deep']],
    ['$.nested..id', ['top', 'deep']],
    ['$..*', [doc.data, doc.list, doc.map, doc.nested, 'text', null]],
    ['$..[*]', [doc.data, doc.list, doc.map, doc.nested, 'text', null]],
    ["$..['id']", [1, 2, 'top', 'deep']],
    ['$..items[1].id', [2]],
    ['$.list[*].x', []],
    ['$[0]', []],
  ];
  it.each(cases)('%j', (expr, matches, formatted) => {
    const r = evaluateJsonPath(doc, expr);
    expect(r.ok).toBe(true);
    expect(r.matches).toEqual(matches);
    expect(r.formatted).toBe(formatted ?? (matches.length === 0 ? '[]' : JSON.stringify(matches.length === 1 ? matches[0] : matches, null, 2)));
  });

  it('a lone "$" selects the whole document', () => {
    expect(evaluateJsonPath(doc, '$')).toEqual({ ok: true, matches: [doc], formatted: JSON.stringify(doc, null, 2) });
  });

  it('the root\'s own member comes before deeper ones', () => {
    expect(evaluateJsonPath({ a: { id: 1 }, id: 0 }, '$..id').matches).toEqual([0, 1]);
  });

  it('an array\'s own "length" or an object\'s inherited members are not members', () => {
    expect(evaluateJsonPath({ a: [1, 2] }, '$.a.length').matches).toEqual([]);
    expect(evaluateJsonPath({}, '$.constructor').matches).toEqual([]);
    expect(evaluateJsonPath(JSON.parse('{"__proto__":{"x":1}}'), '$.__proto__.x').matches).toEqual([1]);
  });

  it.each(["$.a.", '$[1', "$['x"])('an invalid expression %j gives ok false and nothing to show', (expr) => {
    const r = evaluateJsonPath(doc, expr);
    expect(r).toMatchObject({ ok: false, matches: [], formatted: '' });
    expect(r.tooLarge).toBeUndefined();
    expect(r.error).toBeTruthy();
  });
});

describe('bounds', () => {
  // {"a":{"a":{... "a":0}}} with `depth` levels
  function nestedA(depth: number): unknown {
    let v: unknown = 0;
    for (let i = 0; i < depth; i++) v = { a: v };
    return v;
  }

  // Each of these runs the search up to its real bound (millions of visits):
  // a fraction of a second on an idle machine, several seconds on a loaded
  // one, so the case gets a budget well beyond the default 5 s. What it
  // proves is that the search stops at the bound, not how fast.
  const BOUND_CASE_MS = 60_000;
  it.each(['$..a..a..a', '$..a..a..a..a', '$..a..a..a..a..a', '$..a..a..a..a..zzz'])(
    'multiplying recursive steps %j on 300 levels report too large',
    (expr) => {
      const r = evaluateJsonPath(nestedA(300), expr);
      expect(r).toMatchObject({ ok: false, tooLarge: true, matches: [], formatted: '' });
    },
    BOUND_CASE_MS,
  );

  it('a modest recursive chain still answers', () => {
    const r = evaluateJsonPath(nestedA(30), '$..a..a');
    expect(r.ok).toBe(true);
    expect(r.matches.length).toBe((29 * 30) / 2);
  });

  it('a result that renders past 20 MiB is too large; one just under is not', () => {
    const item = 'x'.repeat(100);
    // Each element renders as 2 + 102 + 2 characters: "  \"x…x\",\n"
    const per = 106;
    const fits = Math.floor((JSONPATH_OUTPUT_LIMIT - 4) / per);
    const under = evaluateJsonPath({ list: Array(fits).fill(item) }, '$.list');
    expect(under.ok).toBe(true);
    expect(under.formatted.length).toBeLessThanOrEqual(JSONPATH_OUTPUT_LIMIT);
    const over = evaluateJsonPath({ list: Array(fits + 1000).fill(item) }, '$.list');
    expect(over).toMatchObject({ ok: false, tooLarge: true });
  });

  it('a 100,000-deep array is walked without running out of stack', () => {
    const depth = 100000;
    let deep: unknown = [1];
    for (let i = 0; i < depth; i++) deep = [deep];
    expect(evaluateJsonPath(deep, '$..x')).toEqual({ ok: true, matches: [], formatted: '[]' });
    expect(evaluateJsonPath(deep, '$' + '[0]'.repeat(depth + 1))).toEqual({ ok: true, matches: [1], formatted: '1' });
    expect(evaluateJsonPath(deep, '$' + '.0'.repeat(depth) + '[-1]')).toEqual({ ok: true, matches: [1], formatted: '1' });
    // Printing 100,000 levels takes quadratic indentation: too large, not a crash.
    expect(evaluateJsonPath(deep, '$[0][0][0]')).toMatchObject({ ok: false, tooLarge: true });
    expect(evaluateJsonPath(deep, '$[1]')).toEqual({ ok: true, matches: [], formatted: '[]' });
    const matches: unknown[] = [];
    expect(collectRecursiveMatches(deep, 'x', matches)).toBe(true);
    expect(matches).toEqual([]);
  });

  it('a 100,000-deep object chain finds every level or reports too large, never throws', () => {
    let deep: unknown = { id: 'bottom' };
    for (let i = 0; i < 100000; i++) deep = { n: deep };
    const found: unknown[] = [];
    expect(collectRecursiveMatches(deep, 'id', found)).toBe(true);
    expect(found).toEqual(['bottom']);
    expect(evaluateJsonPath(deep, '$..id')).toEqual({ ok: true, matches: ['bottom'], formatted: '"bottom"' });
    expect(evaluateJsonPath(deep, '$..n')).toMatchObject({ ok: false, tooLarge: true });
  });
});

describe('renderJsonIndented', () => {
  // A seeded generator of JSON values, to hold the printer to JSON.stringify.
  function mulberry32(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = seed;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  const rnd = mulberry32(12345);
  const strings = ['', 'a', 'ü "q" \\ \n\t', '\u2028', '😀', '10', '-1', '__proto__'];
  function value(depth: number): unknown {
    const r = rnd();
    if (depth > 4 || r < 0.4) {
      const s = rnd();
      if (s < 0.2) return null;
      if (s < 0.35) return rnd() < 0.5;
      if (s < 0.65) return Math.round((rnd() - 0.5) * 1e6) / (rnd() < 0.5 ? 1 : 1000);
      return strings[Math.floor(rnd() * strings.length)];
    }
    const n = Math.floor(rnd() * 4);
    if (r < 0.7) return Array.from({ length: n }, () => value(depth + 1));
    const o: Record<string, unknown> = {};
    for (let i = 0; i < n; i++) o[strings[Math.floor(rnd() * strings.length)] + i] = value(depth + 1);
    return o;
  }

  it('writes what JSON.stringify(value, null, 2) writes', () => {
    for (let i = 0; i < 500; i++) {
      const v = JSON.parse(JSON.stringify(value(0)));
      expect(renderJsonIndented(v)).toBe(JSON.stringify(v, null, 2));
    }
  });

  it('gives up past its limit', () => {
    expect(renderJsonIndented([1, 2, 3], 100)).toBe('[\n  1,\n  2,\n  3\n]');
    expect(renderJsonIndented([1, 2, 3], 10)).toBeNull();
  });
});

describe('suggestExtractVarName', () => {
  it.each([
    ['$.data.access_token', 'access_token'],
    ['$..token', 'token'],
    ['$[0]', 'extracted_val'],
    ["$['user-id']", 'id'],
    ['$.items[0].id2', 'id2'],
    ['$.élan', 'lan'],
    ['$.__x', '__x'],
    ['$.a.9b', 'b'],
    ['', 'extracted_val'],
  ])('%j gives %j', (expr, name) => {
    expect(suggestExtractVarName(expr)).toBe(name);
  });
});
