import { describe, expect, it } from 'vitest';
import { MAX_JSON_DEPTH } from '../../src/model/body';
import { compactJson, readJson } from '../../src/model/orderedJson';

const nested = (levels: number, inner = '') => '['.repeat(levels) + inner + ']'.repeat(levels);

describe('readJson (ordered)', () => {
  it.each<[string, string, number, boolean]>([
    ['arrays up to the limit', nested(3), 3, true],
    ['a value inside the deepest allowed level', nested(3, '1'), 3, true],
    ['objects count as levels too', '{"a":{"b":{"c":1}}}', 3, true],
    ['one level beyond the limit', nested(4), 3, false],
    ['an object one level beyond', '[{"a":[{}]}]', 3, false],
    ['a scalar root under a limit of zero', '"x"', 0, true],
    ['a container under a limit of zero', '[]', 0, false],
  ])('%s', (_label, text, maxDepth, read) => {
    expect(readJson(text, maxDepth) !== undefined).toBe(read);
  });

  it("reads as deep as the page's JSON line by default, and no deeper", () => {
    expect(readJson(nested(MAX_JSON_DEPTH))).toBeDefined();
    expect(readJson(nested(MAX_JSON_DEPTH + 1))).toBeUndefined();
  });

  it('keeps a big integer, repeated keys and the order written, and refuses a byte-order mark', () => {
    const text = '{"z":12345678901234567890,"1":1.50,"z":-0}';
    expect(compactJson(readJson(text)!)).toBe(text);
    expect(readJson('\uFEFF{}')).toBeUndefined();
  });
});
