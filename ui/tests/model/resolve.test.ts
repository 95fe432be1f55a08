import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MASK,
  RANDOM_EMAIL_DOMAIN,
  dynamicValue,
  dynamicVariableCatalog,
  dynamicVariableLabel,
  maskSecretText,
  randomBytes,
  randomUuid,
  resolveRequestDraft,
  resolveTemplate,
  resolvedPreviewUrl,
  type ResolveOptions,
} from '../../src/model/resolve';
import type { EnvVariable, HttpRequestSpec, KeyValueItem } from '../../src/model/types';

const v = (key: string, value: string, extra: Partial<EnvVariable> = {}): EnvVariable => ({
  key,
  value,
  secret: false,
  enabled: true,
  ...extra,
});
const kv = (key: string, value: string, enabled = true): KeyValueItem => ({ key, value, enabled });
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('resolveTemplate', () => {
  const cases: Array<{ name: string; text: string; vars?: EnvVariable[]; options?: ResolveOptions; want: string }> = [
    { name: 'no braces', text: 'plain', want: 'plain' },
    { name: 'a variable', text: '{{baseUrl}}/a', vars: [v('baseUrl', 'http://h')], want: 'http://h/a' },
    { name: 'spaces inside braces', text: '{{ baseUrl }}', vars: [v('baseUrl', 'B')], want: 'B' },
    { name: 'a key with spaces around it', text: '{{baseUrl}}', vars: [v(' baseUrl\t', 'B')], want: 'B' },
    { name: 'a later key replaces an earlier one', text: '{{host}}', vars: [v('host', '1'), v('host', '2')], want: '2' },
    {
      name: 'a disabled later key never overrides',
      text: '{{host}}',
      vars: [v('host', '1'), v('host', '2', { enabled: false })],
      want: '1',
    },
    { name: 'a blank key counts for nothing', text: '{{ }}', vars: [v('  ', 'X')], want: '{{ }}' },
    { name: 'a missing name stays as written', text: '{{missing}} {{ missing }}', want: '{{missing}} {{ missing }}' },
    { name: 'empty braces', text: '{{}}', want: '{{}}' },
    { name: 'no closing braces', text: 'a {{b', want: 'a {{b' },
    { name: 'an unclosed one after a closed one', text: 'x {{a}} {{b', vars: [v('a', '1')], want: 'x 1 {{b' },
    { name: 'the name runs to the first closing pair', text: '{{a {{b}}', vars: [v('b', 'B')], want: '{{a {{b}}' },
    { name: 'a name never holds "}"', text: '{{a}b}}', vars: [v('a}b', 'X'), v('a', 'A')], want: '{{a}b}}' },
    { name: 'values are not scanned again', text: '{{o}}', vars: [v('o', '{{i}}'), v('i', 'no')], want: '{{i}}' },
    { name: 'an empty value', text: '[{{e}}]', vars: [v('e', '')], want: '[]' },
    { name: 'values keep their spaces', text: '{{s}}', vars: [v('s', ' a ')], want: ' a ' },
    { name: 'unicode white space trims', text: '{{\u00a0a\u2003}}', vars: [v('a', 'A')], want: 'A' },
    { name: 'a "$" name that is not dynamic', text: '{{$UUID}}', vars: [v('$UUID', 'U')], want: 'U' },
    {
      name: 'preserved secret placeholder drops the spaces',
      text: '{{ token }}',
      vars: [v('token', 's3cret', { secret: true })],
      options: { preserveSecretPlaceholders: true },
      want: '{{token}}',
    },
    {
      name: 'a secret without the option gives its value',
      text: '{{ token }}',
      vars: [v('token', 's3cret', { secret: true })],
      want: 's3cret',
    },
    {
      name: 'the option leaves plain variables resolved',
      text: '{{a}}',
      vars: [v('a', '1')],
      options: { preserveSecretPlaceholders: true },
      want: '1',
    },
    {
      name: 'dynamic names off: $uuid is an ordinary unknown name',
      text: '{{$uuid}}',
      options: { resolveDynamic: false },
      want: '{{$uuid}}',
    },
    {
      name: 'dynamic names off: a variable named $uuid is used',
      text: '{{ $uuid }}',
      vars: [v('$uuid', 'mine')],
      options: { resolveDynamic: false },
      want: 'mine',
    },
    { name: 'a text of many unclosed openings', text: '{{'.repeat(50) + 'x', want: '{{'.repeat(50) + 'x' },
  ];
  it.each(cases)('$name', ({ text, vars, options, want }) => {
    expect(resolveTemplate(text, vars ?? [], options)).toBe(want);
  });

  it('a dynamic name wins over a variable of that name', () => {
    expect(resolveTemplate('{{$uuid}}', [v('$uuid', 'mine')])).toMatch(UUID_V4);
  });

  it('two {{$randomInt}} in one text are drawn separately, each within 1000..999999', () => {
    const seen = new Set<string>();
    for (let i = 0; i < 50; i++) {
      const [a, b] = resolveTemplate('http://h/{{$randomInt}}/{{$randomInt}}', []).slice('http://h/'.length).split('/');
      for (const n of [a, b]) {
        expect(n).toMatch(/^\d+$/);
        expect(Number(n)).toBeGreaterThanOrEqual(1000);
        expect(Number(n)).toBeLessThanOrEqual(999999);
      }
      seen.add(a).add(b);
    }
    expect(seen.size).toBeGreaterThan(50);
  });

  it('is linear on a long text of unclosed placeholders', () => {
    const text = '{{a'.repeat(200000);
    expect(resolveTemplate(text, [v('a', 'x')])).toBe(text);
  });
});

describe('dynamic values', () => {
  const shapes: Array<[string, RegExp]> = [
    ['$uuid', UUID_V4],
    ['$guid', UUID_V4],
    ['$timestamp', /^\d{10}$/],
    ['$timestampMs', /^\d{13}$/],
    ['$isoTimestamp', /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/],
    ['$randomInt', /^\d{4,6}$/],
    ['$randomString', /^[A-Za-z0-9]{12}$/],
    ['$randomHex', /^[0-9a-f]{16}$/],
    ['$randomEmail', new RegExp(`^user_[a-z0-9]{8}@${RANDOM_EMAIL_DOMAIN.replace(/\./g, '\\.')}$`)],
  ];
  it.each(shapes)('%s has its shape every time', (name, shape) => {
    for (let i = 0; i < 200; i++) expect(dynamicValue(name)).toMatch(shape);
  });

  it('every catalog token names a dynamic value', () => {
    for (const e of dynamicVariableCatalog) expect(dynamicValue(e.token.slice(2, -2))).toBeDefined();
  });

  it.each(['$UUID', '$custom', 'uuid', '', '$'])('%j is not dynamic', (name) => {
    expect(dynamicValue(name)).toBeUndefined();
  });

  it('$randomInt stays within 1000..999999 also for the extreme bytes', () => {
    for (const fill of [0x00, 0xff]) {
      vi.stubGlobal('crypto', { getRandomValues: (a: Uint8Array) => a.fill(fill) });
      const n = Number(dynamicValue('$randomInt'));
      expect(n).toBeGreaterThanOrEqual(1000);
      expect(n).toBeLessThanOrEqual(999999);
    }
    // 0xffffffff mod 999000 = 266295
    expect(dynamicValue('$randomInt')).toBe('267295');
    vi.stubGlobal('crypto', { getRandomValues: (a: Uint8Array) => a.set([0x01, 0x02, 0x03, 0x04]) ?? a });
    // bytes read little-endian: 0x04030201 = 67305985; mod 999000 = 372985
    expect(dynamicValue('$randomInt')).toBe(String(1000 + (67305985 % 999000)));
  });

  it('$randomHex is random in every digit (no fixed version digit)', () => {
    const thirteenth = new Set<string>();
    for (let i = 0; i < 300; i++) thirteenth.add(dynamicValue('$randomHex')![12]);
    expect(thirteenth.size).toBeGreaterThan(1);
  });

  it('$isoTimestamp and $timestamp read the same clock', () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(Date.UTC(2024, 1, 29, 23, 59, 58, 987));
      expect(dynamicValue('$isoTimestamp')).toBe('2024-02-29T23:59:58Z');
      expect(dynamicValue('$timestamp')).toBe(String(Math.floor(Date.UTC(2024, 1, 29, 23, 59, 58) / 1000)));
      expect(dynamicValue('$timestampMs')).toBe(String(Date.UTC(2024, 1, 29, 23, 59, 58, 987)));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('random sources', () => {
  const platform = globalThis.crypto;
  it('randomBytes fills large counts (the platform takes 64 KiB per call)', () => {
    const b = randomBytes(200000);
    expect(b.length).toBe(200000);
    expect(b.subarray(150000).some((x) => x !== 0)).toBe(true);
    expect(randomBytes(0).length).toBe(0);
  });

  it.each([
    ['the platform UUID', undefined],
    ['random bytes when there is no randomUUID', { getRandomValues: (a: Uint8Array) => platform.getRandomValues(a) }],
    ['Math.random when there is no crypto at all', null],
  ])('randomUuid from %s is a version 4 UUID', (_label, stub) => {
    if (stub !== undefined) vi.stubGlobal('crypto', stub ?? undefined);
    const seen = new Set<string>();
    for (let i = 0; i < 100; i++) {
      const id = randomUuid();
      expect(id).toMatch(UUID_V4);
      seen.add(id);
    }
    expect(seen.size).toBe(100);
  });

  it('the fallback UUID sets the version and variant bits', () => {
    vi.stubGlobal('crypto', { getRandomValues: (a: Uint8Array) => a.fill(0xff) });
    expect(randomUuid()).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    vi.stubGlobal('crypto', { getRandomValues: (a: Uint8Array) => a.fill(0x00) });
    expect(randomUuid()).toBe('00000000-0000-4000-8000-000000000000');
  });
});

describe('maskSecretText', () => {
  const s = (key: string, value: string, extra: Partial<EnvVariable> = {}) => v(key, value, { secret: true, ...extra });
  const cases: Array<{ name: string; text: string; vars: EnvVariable[]; mask?: string; want: string }> = [
    { name: 'every occurrence', text: 'k=abc&j=abc', vars: [s('a', 'abc')], want: `k=${MASK}&j=${MASK}` },
    { name: 'adjacent occurrences stay two masks', text: 'abcabc', vars: [s('a', 'abc')], want: MASK + MASK },
    { name: 'a plain variable is not masked', text: 'abc', vars: [v('a', 'abc')], want: 'abc' },
    { name: 'a disabled secret is not masked', text: 'abc', vars: [s('a', 'abc', { enabled: false })], want: 'abc' },
    { name: 'an empty secret masks nothing', text: 'abc', vars: [s('a', '')], want: 'abc' },
    { name: 'values are matched as written', text: 'x abc x', vars: [s('a', ' abc ')], want: `x${MASK}x` },
    { name: 'another mask text', text: 'Bearer tok', vars: [s('t', 'tok')], mask: '<REDACTED>', want: 'Bearer <REDACTED>' },
    // A secret that holds a shorter one is never left half shown.
    { name: 'a shorter secret listed first', text: 'abcdef', vars: [s('A', 'abc'), s('B', 'abcdef')], want: MASK },
    { name: 'overlapping secrets', text: 'abcde', vars: [s('A', 'abc'), s('B', 'cde')], want: MASK },
    { name: 'overlapping occurrences of one secret', text: 'xaaay', vars: [s('A', 'aa')], want: `x${MASK}y` },
    { name: 'the mask is never scanned again', text: 'pw', vars: [s('A', 'pw'), s('B', '\u2022')], want: MASK },
  ];
  it.each(cases)('$name', ({ text, vars, mask, want }) => {
    expect(mask === undefined ? maskSecretText(text, vars) : maskSecretText(text, vars, mask)).toBe(want);
  });

  it('the mask is eight bullets', () => {
    expect(MASK).toBe('••••••••');
    expect([...MASK].every((c) => c === '\u2022')).toBe(true);
  });
});

describe('resolvedPreviewUrl', () => {
  const cases: Array<{ name: string; url: string; params: KeyValueItem[]; vars?: EnvVariable[]; want: string }> = [
    { name: 'params are appended with "?"', url: 'http://h/p', params: [kv('a', '1'), kv('b', 'x y')], want: 'http://h/p?a=1&b=x%20y' },
    { name: 'after an existing query with "&"', url: 'http://h/p?z=0', params: [kv('a', '1')], want: 'http://h/p?z=0&a=1' },
    { name: 'no params, no separator', url: 'http://h/p', params: [], want: 'http://h/p' },
    {
      name: 'disabled params and blank keys are left out',
      url: 'http://h',
      params: [kv('a', '1', false), kv('  ', '2'), kv('c', '3')],
      want: 'http://h?c=3',
    },
    { name: 'keys are not trimmed', url: 'http://h', params: [kv(' k', 'v')], want: 'http://h?%20k=v' },
    {
      name: 'url and params resolve',
      url: '{{base}}/u',
      params: [kv('{{k}}', '{{val}}&=')],
      vars: [v('base', 'http://h'), v('k', 'q'), v('val', 'ü')],
      want: 'http://h/u?q=%C3%BC%26%3D',
    },
    {
      name: 'a secret in the url shows as the mask',
      url: 'http://h/{{token}}/x',
      params: [],
      vars: [v('token', 'tok123', { secret: true })],
      want: `http://h/${MASK}/x`,
    },
    {
      name: 'a masked param value keeps the mask readable',
      url: 'http://h',
      params: [kv('key', 'a{{token}}b')],
      vars: [v('token', 'tok 1', { secret: true })],
      want: `http://h?key=a${MASK}b`,
    },
  ];
  it.each(cases)('$name', ({ url, params, vars, want }) => {
    expect(resolvedPreviewUrl(url, params, vars ?? [])).toBe(want);
  });

  it('dynamic values are computed for the preview', () => {
    expect(resolvedPreviewUrl('http://h/{{$uuid}}', [kv('n', '{{$randomInt}}')], [])).toMatch(
      /^http:\/\/h\/[0-9a-f-]{36}\?n=\d{4,6}$/,
    );
  });

  describe('never shows a secret in any spelling', () => {
    const secret = 'p@ss word/✓';
    const vars = [v('pw', secret, { secret: true }), v('user', 'bob')];
    const spellings = [
      ['as written', secret],
      ['as a URI component', encodeURIComponent(secret)],
      ['as a URI component in lower-case hex', encodeURIComponent(secret).replace(/%[0-9A-F]{2}/g, (m) => m.toLowerCase())],
      ['with "+" for spaces', encodeURIComponent(secret).replace(/%20/g, '+')],
      ['form-encoded', new URLSearchParams({ x: secret }).toString().slice(2)],
      ['as a URI', encodeURI(secret)],
      ['without its last character', secret.slice(0, -1)],
      ['without its first character', secret.slice(1)],
    ];
    const uses: Array<{ name: string; url: string; params: KeyValueItem[] }> = [
      { name: 'in the url', url: 'http://h/{{pw}}', params: [] },
      { name: 'in the url query', url: 'http://h/?p={{pw}}', params: [] },
      { name: 'in a param value', url: 'http://h', params: [kv('p', '{{pw}}')] },
      { name: 'inside a param value', url: 'http://h', params: [kv('p', 'x{{pw}}y')] },
      { name: 'in a param key', url: 'http://h', params: [kv('{{pw}}', '1')] },
      { name: 'spaced in a param key', url: 'http://h', params: [kv(' {{ pw }} ', '1')] },
      { name: 'in key and value', url: 'http://h?a=1', params: [kv('{{pw}}', '{{pw}}'), kv('u', '{{user}}')] },
      { name: 'typed URI-encoded into the url', url: `http://h/${encodeURIComponent(secret)}`, params: [] },
      { name: 'typed "+"-encoded into the url', url: `http://h/?q=${encodeURIComponent(secret).replace(/%20/g, '+')}`, params: [] },
      { name: 'typed form-encoded into a param value', url: 'http://h', params: [kv('q', new URLSearchParams({ x: secret }).toString().slice(2))] },
      { name: 'typed URI-encoded into a param key', url: 'http://h', params: [kv(encodeURIComponent(secret), '1')] },
    ];
    it.each(uses)('$name', ({ url, params }) => {
      const preview = resolvedPreviewUrl(url, params, vars);
      expect(preview).toContain(MASK);
      for (const [label, text] of spellings) expect(preview, `${label}: ${preview}`).not.toContain(text);
    });
  });
});

describe('resolveRequestDraft', () => {
  const vars = [v('a', 'A'), v('s', 'S', { secret: true })];
  const draft: HttpRequestSpec = {
    id: 'r1',
    name: '{{a}} name',
    method: '{{a}}',
    url: 'http://h/{{a}}',
    params: [kv('{{a}}', '{{s}}'), kv('off{{a}}', 'x', false)],
    headers: [kv('X-{{a}}', '{{a}}', false)],
    auth: { type: 'api_key', key: '{{a}}', value: '{{s}}', in_location: '{{a}}' },
    body: { mode: 'form', fields: [kv('{{a}}', '{{s}}')] },
    assertions: [{ id: 'x', kind: 'body_contains', target: '{{a}}', expected: '{{a}}', enabled: true }],
    extractors: [{ id: 'e', enabled: true, name: '{{a}}', source: 'regex', expression: '{{a}}', targetVar: 't', secret: false }],
    timeoutMs: 1234,
    followRedirects: false,
  };

  it('resolves url, params, headers, auth and body; copies everything else', () => {
    const r = resolveRequestDraft(draft, vars);
    expect(r).toEqual({
      ...draft,
      url: 'http://h/A',
      params: [kv('A', 'S'), kv('offA', 'x', false)],
      headers: [kv('X-A', 'A', false)],
      auth: { type: 'api_key', key: 'A', value: 'S', in_location: '{{a}}' },
      body: { mode: 'form', fields: [kv('A', 'S')] },
    });
    expect(draft.url).toBe('http://h/{{a}}');
  });

  it('passes its options on', () => {
    const r = resolveRequestDraft(draft, vars, { preserveSecretPlaceholders: true });
    expect(r.params[0]).toEqual(kv('A', '{{s}}'));
    expect(r.auth).toEqual({ type: 'api_key', key: 'A', value: '{{s}}', in_location: '{{a}}' });
  });

  it.each([
    [{ type: 'bearer', token: '{{s}}' }, { type: 'bearer', token: 'S' }],
    [{ type: 'basic', username: '{{a}}', password: '{{s}}' }, { type: 'basic', username: 'A', password: 'S' }],
    [{ type: 'none' }, { type: 'none' }],
    [{ type: 'oauth2', token: 'x' }, { type: 'none' }],
  ])('auth %j', (auth, want) => {
    expect(resolveRequestDraft({ ...draft, auth: auth as HttpRequestSpec['auth'] }, vars).auth).toEqual(want);
  });

  it.each([
    [{ mode: 'json', content: '{"a":"{{a}}"}' }, { mode: 'json', content: '{"a":"A"}' }],
    [{ mode: 'raw', content: '{{a}}', content_type: 'text/{{a}}' }, { mode: 'raw', content: 'A', content_type: 'text/A' }],
    [{ mode: 'graphql', query: '{ {{a}} }', variables: '{"s":"{{s}}"}' }, { mode: 'graphql', query: '{ A }', variables: '{"s":"S"}' }],
    [{ mode: 'none' }, { mode: 'none' }],
    [{ mode: 'binary', path: '/x' }, { mode: 'none' }],
  ])('body %j', (body, want) => {
    expect(resolveRequestDraft({ ...draft, body: body as HttpRequestSpec['body'] }, vars).body).toEqual(want);
  });
});

describe('dynamic variable catalog', () => {
  it('lists the nine tokens in order', () => {
    expect(dynamicVariableCatalog.map((e) => e.token)).toEqual([
      '{{$uuid}}',
      '{{$guid}}',
      '{{$timestamp}}',
      '{{$timestampMs}}',
      '{{$isoTimestamp}}',
      '{{$randomInt}}',
      '{{$randomString}}',
      '{{$randomHex}}',
      '{{$randomEmail}}',
    ]);
  });

  it.each([
    ['zh-CN', '随机 GUID (UUID 别名)'],
    ['en-US', 'Random GUID (UUID alias)'],
    ['zh', 'Random GUID (UUID alias)'],
  ])('labels for %s', (locale, label) => {
    expect(dynamicVariableLabel(dynamicVariableCatalog[1], locale)).toBe(label);
  });
});
