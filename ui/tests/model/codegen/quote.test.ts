import { describe, expect, it } from 'vitest';
import {
  goString,
  javaString,
  jsKey,
  jsString,
  percentEncode,
  percentEncodeMasked,
  psConcat,
  psHereStringSafe,
  psQuote,
  rustBytes,
  rustString,
  shQuote,
  shWord,
  wellFormed,
} from '../../../src/model/codegen/quote';

describe('shell words', () => {
  it.each([
    ['', "''"],
    ['plain', "'plain'"],
    ["it's", "'it'\\''s'"],
    ["''", "''\\'''\\'''"],
    ['$(id) `id` "x" \\ \n', "'$(id) `id` \"x\" \\ \n'"],
  ])('shQuote(%j) = %s', (text, quoted) => {
    expect(shQuote(text)).toBe(quoted);
  });

  it.each([
    ['GET', 'GET'],
    ['M-1.2_%+', 'M-1.2_%+'],
    ['GET;id', "'GET;id'"],
    ['$(id)', "'$(id)'"],
    ['A!B', "'A!B'"],
    ['A#B', "'A#B'"],
    ['~A', "'~A'"],
    ['A*', "'A*'"],
    ['A|B', "'A|B'"],
    ['A&B', "'A&B'"],
    ['A`B', "'A`B'"],
    ['A^B', "'A^B'"],
    ["A'B", "'A'\\''B'"],
    ['', "''"],
  ])('shWord(%j) = %s', (text, word) => {
    expect(shWord(text)).toBe(word);
  });
});

describe('PowerShell strings', () => {
  it.each([
    ["it's", "'it''s'"],
    ['‘a’ ‚b‛', "'‘‘a’’ ‚‚b‛‛'"],
    ['$x `n "y"', "'$x `n \"y\"'"],
  ])('psQuote(%j) = %s', (text, quoted) => {
    expect(psQuote(text)).toBe(quoted);
  });

  it.each<[string, boolean]>([
    ['a\nb', true],
    ["x '@ y", true],
    ["'@", false],
    ["a\n'@", false],
    ['a\n’@', false],
    ['a\n‘@b', false],
    ['a\n‚@', false],
    ['a\n‛@', false],
    ['a\n"@', true],
    ['a\r\nb', false],
  ])('psHereStringSafe(%j) = %s', (text, safe) => {
    expect(psHereStringSafe(text)).toBe(safe);
  });

  it('psConcat writes line breaks as escapes in double quotes', () => {
    expect(psConcat('')).toBe("''");
    expect(psConcat("a'\r\nb\rc\n")).toBe("'a''' + \"`r`n\" + 'b' + \"`r\" + 'c' + \"`n\"");
  });
});

describe('string literals', () => {
  const text = 'a"b\\c\n\t\u0000\u001f\u007f é \u2028 \u202e \ufeff \u{1F600}';
  it('JSON, JavaScript and Python', () => {
    expect(jsString(text)).toBe('"a\\"b\\\\c\\n\\t\\u0000\\u001f\u007f é \\u2028 \\u202e \\ufeff \u{1F600}"');
    expect(JSON.parse(jsString(text))).toBe(text);
    expect(jsKey('__proto__')).toBe('["__proto__"]');
    expect(jsKey('a')).toBe('"a"');
  });
  it('Go', () => {
    expect(goString(text)).toBe('"a\\"b\\\\c\\n\\t\\x00\\x1f\\x7f é \\u2028 \\u202e \\ufeff \u{1F600}"');
  });
  it('Rust', () => {
    expect(rustString(text)).toBe('"a\\"b\\\\c\\n\\t\\u{0}\\u{1f}\\u{7f} é \\u{2028} \\u{202e} \\u{feff} \u{1F600}"');
    expect(rustBytes('A"\\é\n')).toBe('b"A\\"\\\\\\xc3\\xa9\\x0a"');
  });
  it('Java: ASCII only, and a \\u in the text stays text', () => {
    expect(javaString(text)).toBe('"a\\"b\\\\c\\n\\t\\000\\037\\177 \\u00e9 \\u2028 \\u202e \\ufeff \\ud83d\\ude00"');
    expect(javaString('\\u0022')).toBe('"\\\\u0022"');
    expect(javaString('\b\f\r')).toBe('"\\b\\f\\r"');
    expect(javaString(text)).toMatch(/^[\x20-\x7e]*$/);
  });
  it('every literal of a lone surrogate holds U+FFFD', () => {
    expect(wellFormed('a\uD800b\uDC00c\uD83D\uDE00')).toBe('a\uFFFDb\uFFFDc\uD83D\uDE00');
    expect(jsString('\uD800')).toBe('"\uFFFD"');
    expect(goString('\uDC00')).toBe('"\uFFFD"');
    expect(rustString('\uD800')).toBe('"\uFFFD"');
    expect(javaString('\uD800')).toBe('"\\ufffd"');
  });
});

describe('percent-encoding', () => {
  it("keeps letters, digits and - _ . ! ~ * ' ( ) only", () => {
    expect(percentEncode("aZ0-_.!~*'() /?#&=+%é")).toBe("aZ0-_.!~*'()%20%2F%3F%23%26%3D%2B%25%C3%A9");
    expect(percentEncode('\uD800')).toBe('%EF%BF%BD');
    expect(percentEncodeMasked('a b<REDACTED>c d')).toBe('a%20b<REDACTED>c%20d');
  });
});
