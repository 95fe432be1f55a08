import { describe, expect, it } from 'vitest';
import { normalizeForCodegen, wireUrl } from '../../../src/model/codegen/normalize';
import type { HttpRequestSpec } from '../../../src/model/types';
import { kv, request, variable } from './fixtures';

const vars = [
  variable('baseUrl', 'http://127.0.0.1:9099'),
  variable('apiToken', 'zz-tst-mock-creds', true),
  variable('user', 'alice'),
];

describe('normalizeForCodegen: method and URL', () => {
  it.each([
    ['post', 'POST'],
    ['  patch\t', 'PATCH'],
    ['', 'GET'],
    ['   ', 'GET'],
    ['x-custom', 'X-CUSTOM'],
  ])('method %j gives %j', (method, expected) => {
    expect(normalizeForCodegen(request({ method }), [], true).method).toBe(expected);
  });

  it.each<[string, Partial<HttpRequestSpec>, string]>([
    ['no params', { url: '  {{baseUrl}}/api  ' }, 'http://127.0.0.1:9099/api'],
    [
      'enabled params with non-blank keys, keys trimmed, values form-encoded as the app sends them',
      {
        params: [kv(' a ', '1'), kv('b', 'x y'), kv('off', 'no', false), kv('  ', 'blank'), kv('c', " x'()*!~-._ ")],
      },
      'http://h/p?a=1&b=x+y&c=+x%27%28%29*%21%7E-._+',
    ],
    ['an empty query is replaced', { url: 'http://h/p?', params: [kv('a', '1')] }, 'http://h/p?a=1'],
    ['the URL as the app parses it', { url: 'HTTP://H:80/a/../b c/d"e?x=\'y z' }, 'http://h/b%20c/d%22e?x=%27y%20z'],
    ['"&" after an existing query', { url: 'http://h/p?z=0', params: [kv('a', '1')] }, 'http://h/p?z=0&a=1'],
    ['unicode and reserved marks', { params: [kv('名前', 'é&=+/?#')] }, 'http://h/p?%E5%90%8D%E5%89%8D=%C3%A9%26%3D%2B%2F%3F%23'],
    ['the query goes before a fragment', { url: 'http://h/p?z=0#top', params: [kv('a', '1')] }, 'http://h/p?z=0&a=1#top'],
    [
      'api key in the query comes last',
      { params: [kv('a', '1')], auth: { type: 'api_key', key: ' k ', value: '{{user}}', in_location: 'query' } },
      'http://h/p?a=1&k=alice',
    ],
    [
      'api key elsewhere is nowhere',
      { auth: { type: 'api_key', key: 'k', value: 'v', in_location: 'cookie' } },
      'http://h/p',
    ],
    ['a secret placeholder stays readable', { params: [kv('t', ' {{apiToken}} ')] }, 'http://h/p?t={{apiToken}}'],
    ['a non-secret placeholder is resolved and encoded', { params: [kv('u', '{{user}} x')] }, 'http://h/p?u=alice+x'],
  ])('%s', (_, over, url) => {
    expect(normalizeForCodegen(request(over), vars, true).url).toBe(url);
  });

  it('encodes a secret query value when masking is off', () => {
    const r = request({ params: [kv('t', '{{apiToken}}')] });
    expect(normalizeForCodegen(r, [variable('apiToken', 'a b&c', true)], false).url).toBe('http://h/p?t=a+b%26c');
  });

  it.each([
    ['http://h/a b/"q"<v>', 'http://h/a%20b/%22q%22%3Cv%3E'],
    ['http://h/é?x=中', 'http://h/%C3%A9?x=%E4%B8%AD'],
    ['http://h/50%/ok%20/%zz', 'http://h/50%25/ok%20/%25zz'],
    ['http://h/{{id}}/[a]|^`', 'http://h/{{id}}/[a]|^`'],
    ['http://例え.jp/p', 'http://例え.jp/p'],
    ['http://h/a\tb\u007f', 'http://h/a%09b%7F'],
    ['http://h/<REDACTED>/x y', 'http://h/<REDACTED>/x%20y'],
  ])('wireUrl(%j) is %j', (url, expected) => {
    expect(wireUrl(url)).toBe(expected);
  });
});

describe('normalizeForCodegen: headers and authorisation', () => {
  const headerPairs = (r: HttpRequestSpec, mask = true) =>
    normalizeForCodegen(r, vars, mask).headers.map((h) => `${h.key}: ${h.value}`);

  it.each<[string, Partial<HttpRequestSpec>, string[], boolean?]>([
    [
      'enabled headers with non-blank keys, keys trimmed, values as written',
      { headers: [kv(' X-A ', ' v '), kv('X-Off', 'x', false), kv(' ', 'blank'), kv('X-Empty', '')] },
      ['X-A:  v ', 'X-Empty: '],
    ],
    ['bearer with a trimmed token', { auth: { type: 'bearer', token: '  {{apiToken}} ' } }, ['Authorization: Bearer {{apiToken}}']],
    ['bearer with a blank token adds nothing', { auth: { type: 'bearer', token: '  ' } }, []],
    [
      'basic as Base64 of the UTF-8 credentials',
      { auth: { type: 'basic', username: 'us', password: 'pä' } },
      ['Authorization: Basic dXM6cMOk'],
      false,
    ],
    [
      'basic with a resolved non-secret placeholder',
      { auth: { type: 'basic', username: '{{user}}x', password: '' } },
      ['Authorization: Basic YWxpY2V4Og=='],
    ],
    [
      'basic with a placeholder left unresolved is redacted',
      { auth: { type: 'basic', username: '{{nope}}', password: 'p' } },
      ['Authorization: Basic <REDACTED>'],
    ],
    [
      'api key header with trimmed key',
      { auth: { type: 'api_key', key: ' X-Key ', value: 'v', in_location: 'header' } },
      ['X-Key: v'],
      false,
    ],
    [
      'the authorisation replaces a header of the same name',
      { headers: [kv('authorization', 'old'), kv('X-A', '1')], auth: { type: 'bearer', token: 't' } },
      ['X-A: 1', 'Authorization: Bearer t'],
      false,
    ],
    [
      'headers the app would not send are left out',
      { headers: [kv('X-Line', 'a\r\nInjected: 1'), kv('Bad Name', 'v'), kv('X-Nul', 'a\u0000'), kv('X-Tab', 'a\tb')] },
      ['X-Tab: a\tb'],
    ],
    [
      'an authorisation the app would not send replaces nothing',
      { headers: [kv('Authorization', 'kept')], auth: { type: 'bearer', token: 'a\nb' } },
      ['Authorization: kept'],
    ],
  ])('%s', (_, over, expected, mask = true) => {
    expect(headerPairs(request(over), mask)).toEqual(expected);
  });

  it('redacts basic credentials that hold a placeholder or a secret value, only with the flag', () => {
    const placeholder = request({ auth: { type: 'basic', username: 'me', password: '{{apiToken}}' } });
    const typed = request({ auth: { type: 'basic', username: 'me', password: 'x-zz-tst-mock-creds-y' } });
    const typedUser = request({ auth: { type: 'basic', username: 'zz-tst-mock-creds', password: 'p' } });
    expect(normalizeForCodegen(placeholder, vars, true)).toMatchObject({
      headers: [{ key: 'Authorization', value: 'Basic <REDACTED>' }],
      basicCurlUser: 'me:{{apiToken}}',
    });
    expect(normalizeForCodegen(typed, vars, true)).toMatchObject({
      headers: [{ key: 'Authorization', value: 'Basic <REDACTED>' }],
      basicCurlUser: 'me:<REDACTED>',
    });
    expect(normalizeForCodegen(typedUser, vars, true).basicCurlUser).toBe('<REDACTED>:<REDACTED>');
    expect(normalizeForCodegen(placeholder, vars, false)).toMatchObject({
      headers: [{ key: 'Authorization', value: `Basic ${btoa('me:zz-tst-mock-creds')}` }],
      basicCurlUser: 'me:zz-tst-mock-creds',
    });
  });

  it('leaves basicCurlUser null for other kinds', () => {
    expect(normalizeForCodegen(request({ auth: { type: 'bearer', token: 't' } }), [], true).basicCurlUser).toBeNull();
  });
});

describe('normalizeForCodegen: body', () => {
  it.each<[string, Partial<HttpRequestSpec>, { bodyText: string; contentType: string | null; formFields?: string[] }]>([
    ['none', {}, { bodyText: '', contentType: null }],
    ['json', { body: { mode: 'json', content: '{"a": 1}' } }, { bodyText: '{"a": 1}', contentType: 'application/json' }],
    [
      'json under a listed content type in any case',
      { headers: [kv('content-TYPE', 'application/vnd+json')], body: { mode: 'json', content: '{}' } },
      { bodyText: '{}', contentType: 'application/vnd+json' },
    ],
    ['raw with a blank type', { body: { mode: 'raw', content: 'x', content_type: '  ' } }, { bodyText: 'x', contentType: 'text/plain' }],
    ['raw with a type', { body: { mode: 'raw', content: 'x', content_type: ' text/csv ' } }, { bodyText: 'x', contentType: 'text/csv' }],
    [
      'form: enabled fields with non-blank keys, untrimmed, encoded',
      { body: { mode: 'form', fields: [kv('a', '1'), kv('b', 'x y'), kv('off', '0', false), kv(' ', 'z'), kv(' k ', '&=')] } },
      {
        bodyText: 'a=1&b=x+y&+k+=%26%3D',
        contentType: 'application/x-www-form-urlencoded',
        formFields: ['a=1', 'b=x y', ' k =&='],
      },
    ],
    [
      'form with no field left still gets its type',
      { body: { mode: 'form', fields: [kv('a', '1', false)] } },
      { bodyText: '', contentType: 'application/x-www-form-urlencoded', formFields: [] },
    ],
    [
      'graphql keeps the variables in the order written',
      { body: { mode: 'graphql', query: 'query { a }', variables: '{ "b": 1, "10": 2, "2": [1.50, {"z": null, "1": true}] }' } },
      { bodyText: '{"query":"query { a }","variables":{"b":1,"10":2,"2":[1.5,{"z":null,"1":true}]}}', contentType: 'application/json' },
    ],
    [
      'graphql with empty variables',
      { body: { mode: 'graphql', query: 'q', variables: '' } },
      { bodyText: '{"query":"q","variables":{}}', contentType: 'application/json' },
    ],
    [
      'graphql with variables that do not read',
      { body: { mode: 'graphql', query: 'q "x"', variables: '{a: 1}' } },
      { bodyText: '{"query":"q \\"x\\"","variables":{}}', contentType: 'application/json' },
    ],
  ])('%s', (_, over, expected) => {
    const n = normalizeForCodegen(request(over), [], true);
    expect(n.bodyText).toBe(expected.bodyText);
    expect(n.bodyMode).toBe(request(over).body.mode);
    expect(n.headers.find((h) => h.key.toLowerCase() === 'content-type')?.value ?? null).toBe(expected.contentType);
    expect(n.headers.filter((h) => h.key.toLowerCase() === 'content-type').length).toBeLessThanOrEqual(1);
    expect(n.formFields.map((f) => `${f.key}=${f.value}`)).toEqual(expected.formFields ?? []);
  });
});

describe('normalizeForCodegen: texts that cannot be sent as they stand', () => {
  it('replaces every lone surrogate by U+FFFD', () => {
    const n = normalizeForCodegen(
      request({
        method: 'GET',
        url: 'http://h/\uD800',
        params: [kv('k\uDC00', 'v\uD83D')],
        headers: [kv('X-A', 'a\uDFFFb')],
        body: { mode: 'raw', content: 'x\uD800y \u{1F600}', content_type: 'text/plain' },
      }),
      [],
      true,
    );
    expect(n.url).toBe('http://h/%EF%BF%BD?k%EF%BF%BD=v%EF%BF%BD');
    expect(n.headers[0].value).toBe('a\uFFFDb');
    expect(n.bodyText).toBe('x\uFFFDy \u{1F600}');
  });

  it('masks every secret value before it is encoded or escaped', () => {
    const secret = `S'e"c\\r$t\n`;
    const v = [variable('s', secret, true)];
    const n = normalizeForCodegen(
      request({
        url: `http://h/${secret}/x`,
        params: [kv(`k${secret}`, `v ${secret}`)],
        headers: [kv('X-A', `[${secret.trim()}]`)],
        body: { mode: 'json', content: JSON.stringify({ a: secret }) },
      }),
      [variable('s', secret.trim(), true), ...v],
      true,
    );
    expect(n.url).toBe('http://h/<REDACTED>/x?k<REDACTED>=v+<REDACTED>');
    expect(n.headers[0].value).toBe('[<REDACTED>]');
    expect(n.bodyText).toBe('{"a":"<REDACTED>"}');
  });

  it('masks form fields and GraphQL texts before they are encoded', () => {
    const v = [variable('s', 'a b"c', true)];
    const form = normalizeForCodegen(request({ body: { mode: 'form', fields: [kv('k', 'x a b"c')] } }), v, true);
    expect(form.bodyText).toBe('k=x+<REDACTED>');
    expect(form.formFields[0].value).toBe('x <REDACTED>');
    const gql = normalizeForCodegen(request({ body: { mode: 'graphql', query: 'q a b"c', variables: '{"v": "a b\\"c"}' } }), v, true);
    expect(gql.bodyText).toBe('{"query":"q <REDACTED>","variables":{"v":"<REDACTED>"}}');
  });

  it('masks nothing without the flag', () => {
    const v = [variable('s', 'tok', true)];
    const n = normalizeForCodegen(request({ headers: [kv('X', '{{s}} tok')] }), v, false);
    expect(n.headers[0].value).toBe('tok tok');
  });
});
