import { describe, expect, it } from 'vitest';
import { MAX_JSON_DEPTH, formatBody, isBlank, jsonNestingDepth } from '../../src/model/body';

const nested = (depth: number, inner = '') => '['.repeat(depth) + inner + ']'.repeat(depth);

describe('formatBody', () => {
  it.each([
    ['an empty body', '', '', false],
    ['white space only', '   \n\t', '', false],
    ['an object', '{"b":1,"a":[true,null]}', '{\n  "b": 1,\n  "a": [\n    true,\n    null\n  ]\n}', true],
    ['a string', '"x"', '"x"', true],
    ['a number with spaces around', '  42 \n', '42', true],
    ['plain text', 'hello', 'hello', false],
    ['broken JSON', '{"a":', '{"a":', false],
    ['a byte-order mark', '\ufeff{}', '\ufeff{}', false],
    ['two documents', '{} {}', '{} {}', false],
  ])('%s', (_label, body, text, isJson) => {
    const r = formatBody(body);
    expect(r.text).toBe(text);
    expect(r.isJson).toBe(isJson);
    if (isJson) expect(r.value).toEqual(JSON.parse(body));
    else expect(r.value).toBeUndefined();
  });

  it(`is JSON up to ${MAX_JSON_DEPTH} levels and text beyond`, () => {
    expect(MAX_JSON_DEPTH).toBe(512);
    expect(formatBody(nested(512, '1')).isJson).toBe(true);
    const deeper = formatBody(nested(513, '1'));
    expect(deeper).toEqual({ text: nested(513, '1'), isJson: false, value: undefined });
  });

  it('a 100,000-deep array shows as text and never throws', () => {
    const body = nested(100000);
    expect(() => formatBody(body)).not.toThrow();
    expect(formatBody(body)).toEqual({ text: body, isJson: false, value: undefined });
    const objects = '{"a":'.repeat(100000) + '1' + '}'.repeat(100000);
    expect(formatBody(objects)).toEqual({ text: objects, isJson: false, value: undefined });
  });

  it('brackets inside strings are not nesting', () => {
    const body = JSON.stringify({ s: '['.repeat(1000), t: 'a\\"[[[', u: '{'.repeat(600) });
    const r = formatBody(body);
    expect(r.isJson).toBe(true);
    expect(r.value).toEqual(JSON.parse(body));
  });
});

describe('jsonNestingDepth', () => {
  it.each([
    ['', 0],
    ['1', 0],
    ['[]', 1],
    ['[{}, [[]]]', 3],
    ['"[[["', 0],
    ['["\\"[", [1]]', 2],
    ['["\\\\", [1]]', 2],
  ])('%j is %i deep', (text, depth) => {
    expect(jsonNestingDepth(text)).toBe(depth);
  });

  it('stops counting past its limit', () => {
    expect(jsonNestingDepth(nested(100000), 10)).toBe(11);
  });
});

describe('isBlank', () => {
  it.each([
    [null, true],
    [undefined, true],
    ['', true],
    [' \n\t\u00a0', true],
    [' x ', false],
  ])('%j is %j', (text, blank) => {
    expect(isBlank(text)).toBe(blank);
  });
});
