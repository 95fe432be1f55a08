import { describe, expect, it } from 'vitest';
import { formatBody, MAX_JSON_DEPTH } from '../../../src/model/body';
import { runBodySteps, STAGED_BODY_MIN } from '../../../src/components/response/stagedBody';
import { CHUNK_CHARS, CHUNK_LINES, MAX_CHUNKS, textChunks } from '../../../src/components/response/textView';

/** A text of at least `n` characters made of `unit` repeated. */
const padTo = (unit: string, n: number) => unit.repeat(Math.ceil(n / unit.length));
const bigArray = (item: string) => `[${padTo(`${item},`, STAGED_BODY_MIN + 10)}${item}]`;

describe('formatting a large body in steps', () => {
  it.each([
    ['a small JSON body', '{"a":[1,2,{"b":null}]}', 1],
    ['a small text', 'hello', 1],
    ['a large blank body', ' '.repeat(STAGED_BODY_MIN + 1), 1],
    ['a large JSON array', bigArray('{"id":1,"s":"x\\u2028y"}'), 4],
    ['a large JSON string', `"${padTo('abc', STAGED_BODY_MIN + 1)}"`, 4],
    ['a large body that is not JSON', padTo('not json ', STAGED_BODY_MIN + 1), 3],
    ['a large JSON body with a broken end', `${bigArray('1').slice(0, -1)}`, 3],
    [
      'a large body nested too deep',
      '['.repeat(MAX_JSON_DEPTH + 1) + padTo('1,', STAGED_BODY_MIN) + '1' + ']'.repeat(MAX_JSON_DEPTH + 1),
      2,
    ],
    ['a large body nested 600,000 deep', '['.repeat(600000) + ']'.repeat(600000), 2],
  ])('gives what formatBody gives for %s', (_name, body, steps) => {
    const staged = runBodySteps(body);
    const whole = formatBody(body);
    expect(staged.steps).toBe(steps);
    expect(staged.result.isJson).toBe(whole.isJson);
    expect(staged.result.text === whole.text).toBe(true);
    if (whole.isJson) expect(staged.result.value).toEqual(whole.value);
  });
});

describe('textChunks', () => {
  it.each([
    ['', []],
    ['one line', ['one line']],
    ['a\nb\n', ['a\nb\n']],
    ['\n\n', ['\n\n']],
  ])('cuts %j into %j', (text, want) => {
    expect(textChunks(text).map((c) => c.text)).toEqual(want);
  });

  it('ends chunks at line ends, bounded in lines and characters, and joins back exactly', () => {
    const lines = Array.from({ length: 1234 }, (_, i) => (i % 97 === 0 ? 'w'.repeat(5000) : `line ${i}`));
    for (const text of [lines.join('\n'), `${lines.join('\r\n')}\n`, 'x'.repeat(CHUNK_CHARS * 3)]) {
      const chunks = textChunks(text);
      expect(chunks.map((c) => c.text).join('')).toBe(text);
      chunks.forEach((c, i) => {
        const last = i === chunks.length - 1;
        if (!last) expect(c.text.endsWith('\n')).toBe(true);
        const inner = c.text.slice(0, -1);
        expect(inner.split('\n').length).toBeLessThanOrEqual(CHUNK_LINES);
        // A chunk passes the character bound only by the line that crossed it.
        const withoutLastLine = inner.includes('\n') ? inner.slice(0, inner.lastIndexOf('\n')) : '';
        expect(withoutLastLine.length).toBeLessThan(CHUNK_CHARS);
        expect(c.rows).toBeGreaterThanOrEqual(c.text.split('\n').length - (c.text.endsWith('\n') ? 1 : 0));
      });
    }
  });

  it('keeps the number of chunks of a very long text bounded by making them longer', () => {
    const text = Array.from({ length: 1200000 }, (_, i) => (i % 1000 === 0 ? 'x'.repeat(3000) : `${i}`)).join('\n');
    const chunks = textChunks(text);
    expect(chunks.length).toBeLessThanOrEqual(2 * MAX_CHUNKS);
    expect(chunks.length).toBeGreaterThan(MAX_CHUNKS / 2);
    expect(chunks.map((c) => c.text).join('') === text).toBe(true);
  });
});
