import { describe, expect, it } from 'vitest';
import {
  MAX_JSON_DEPTH,
  compactJson,
  decimalKey,
  prettyJson,
  readJson,
  survivesRoundTrip,
} from '../../../src/model/codegen/json';

describe('readJson', () => {
  it('keeps members in the order written, repeated keys and number literals', () => {
    const doc = readJson(' {"b": 1, "10": 2.50, "2": [true, null, -0, 1E+2], "b": "x"} ');
    expect(doc).toEqual({
      kind: 'object',
      members: [
        ['b', { kind: 'number', text: '1' }],
        ['10', { kind: 'number', text: '2.50' }],
        [
          '2',
          {
            kind: 'array',
            items: [
              { kind: 'bool', value: true },
              { kind: 'null' },
              { kind: 'number', text: '-0' },
              { kind: 'number', text: '1E+2' },
            ],
          },
        ],
        ['b', { kind: 'string', value: 'x' }],
      ],
    });
    expect(compactJson(doc!)).toBe('{"b":1,"10":2.50,"2":[true,null,-0,1E+2],"b":"x"}');
  });

  it('reads every escape', () => {
    expect(readJson('"\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\uD800"')).toEqual({
      kind: 'string',
      value: '"\\/\b\f\n\r\t\u00e9\u{1F600}\uD800',
    });
  });

  it.each([
    '',
    ' ',
    '{',
    '{"a":1,}',
    '[1,]',
    "{'a':1}",
    '{a:1}',
    '01',
    '1.',
    '.5',
    '-',
    '+1',
    '1e',
    'NaN',
    'Infinity',
    'undefined',
    'tru',
    '"a\nb"',
    '"\\x41"',
    '"\\u12"',
    '"open',
    '1 2',
    '{"a":1}}',
    '\u00a0{}',
    '[' .repeat(MAX_JSON_DEPTH + 2) + ']'.repeat(MAX_JSON_DEPTH + 2),
  ])('does not read %j', (text) => {
    expect(readJson(text)).toBeUndefined();
  });

  it('reads what JSON.parse reads, to the same values', () => {
    for (const text of ['0', '-0.5e-3', '"x"', '[]', '{}', '[[[]]]', '{"a":{"b":[1,{"c":null}]}}', '\t\r\n[1]\n']) {
      const doc = readJson(text);
      expect(doc, text).toBeDefined();
      expect(JSON.parse(compactJson(doc!)), text).toEqual(JSON.parse(text));
    }
    expect(readJson('['.repeat(MAX_JSON_DEPTH) + ']'.repeat(MAX_JSON_DEPTH))).toBeDefined();
  });
});

describe('decimalKey and survivesRoundTrip', () => {
  it.each([
    ['150', '15e1'],
    ['1.50e2', '15e1'],
    ['1.5E+2', '15e1'],
    ['0.00', '0'],
    ['-0', '0'],
    ['-12.340', '-1234e-2'],
    ['1e-7', '1e-7'],
  ])('decimalKey(%j) = %j', (literal, key) => {
    expect(decimalKey(literal)).toBe(key);
  });

  it.each<[string, boolean, boolean]>([
    ['{"a":1.5,"b":[1e2,"x"]}', true, true],
    ['9007199254740993', false, false],
    ['12345678901234567890', false, false],
    ['0.1', true, true],
    ['1e400', false, false],
    ['-0', false, false],
    ['{"a":1,"a":2}', false, false],
    ['{"2":1}', false, true],
    ['{"4294967295":1}', true, true],
    ['{"01":1}', true, true],
    ['{"__proto__":1}', false, true],
    ['["\\ud800"]', false, false],
    ['{"\\udc00":1}', false, false],
    ['["\\ud83d\\ude00"]', true, true],
  ])('%s survives in JavaScript: %s, in Python: %s', (text, js, py) => {
    const doc = readJson(text)!;
    expect(survivesRoundTrip(doc, 'javascript')).toBe(js);
    expect(survivesRoundTrip(doc, 'python')).toBe(py);
  });
});

describe('prettyJson', () => {
  const doc = readJson('{"a":[1,{"b":true,"c":null}],"e":{},"f":[],"__proto__":"p"}')!;
  it('JavaScript, two spaces, later lines indented by the line indent', () => {
    expect(prettyJson(doc, 2, 'javascript', '  ')).toBe(
      [
        '{',
        '    "a": [',
        '      1,',
        '      {',
        '        "b": true,',
        '        "c": null',
        '      }',
        '    ],',
        '    "e": {},',
        '    "f": [],',
        '    ["__proto__"]: "p"',
        '  }',
      ].join('\n'),
    );
  });
  it('Python, four spaces', () => {
    expect(prettyJson(doc, 4, 'python')).toBe(
      [
        '{',
        '    "a": [',
        '        1,',
        '        {',
        '            "b": True,',
        '            "c": None',
        '        }',
        '    ],',
        '    "e": {},',
        '    "f": [],',
        '    "__proto__": "p"',
        '}',
      ].join('\n'),
    );
  });
});
