import { describe, expect, it } from 'vitest';
import { CURL_ERRORS, graphqlPayload, parseCurl, printCurl, splitShellCommands, splitShellWords } from '../../src/preview/curl';
import type { EnvVariable, HttpRequestSpec } from '../../src/model/types';
import { MASK } from '../../src/model/resolve';
import { makeRequest } from '../support/requests';

const now = () => 1234;

function header(key: string, value: string) {
  return { key, value, enabled: true };
}

function parsed(command: string): HttpRequestSpec {
  const r = parseCurl(command, now);
  if (!r.ok) throw new Error(`parse failed: ${r.error.message}`);
  return r.request;
}

describe('splitShellWords', () => {
  it.each([
    ['plain words and runs of spaces', 'curl   -X  POST\thttp://h', ['curl', '-X', 'POST', 'http://h']],
    ['single quotes keep everything, backslashes too', `-H 'a: "b" \\n'`, ['-H', 'a: "b" \\n']],
    ['a backslash in double quotes takes the next character', `"a\\"b\\qc"`, ['a"bqc']],
    ['touching pieces form one word', `a'b'"c"d`, ['abcd']],
    ['empty quotes are an empty word', `x '' ""`, ['x', '', '']],
    ['a line continuation is a space', 'curl \\\n  -v \\\r\n http://h', ['curl', '-v', 'http://h']],
    ['an escaped space joins words', 'a\\ b', ['a b']],
    ['a trailing lone backslash is dropped', 'a \\', ['a']],
    ['Unicode white space separates', 'a\u00a0b\u3000c', ['a', 'b', 'c']],
  ])('%s', (_label, text, words) => {
    expect(splitShellWords(text)).toEqual({ ok: true, words });
  });

  it.each([`'open`, `"open`, `a "b\\"`])('fails on an unclosed quote: %s', (text) => {
    expect(splitShellWords(text)).toEqual({
      ok: false,
      error: { code: 'INVALID_INPUT', message: CURL_ERRORS.unclosedQuote },
    });
  });
});

describe('parseCurl', () => {
  it.each([
    ['an empty text', '', CURL_ERRORS.empty],
    ['white space and continuations only', '  \\\n  \\', CURL_ERRORS.empty],
    ['an unclosed quote', `curl 'http://h`, CURL_ERRORS.unclosedQuote],
    ['curl alone', 'curl', CURL_ERRORS.noUrl],
    ['options only', 'CURL -v -X POST', CURL_ERRORS.noUrl],
  ])('fails on %s', (_label, text, message) => {
    expect(parseCurl(text, now)).toEqual({ ok: false, error: { code: 'INVALID_INPUT', message } });
  });

  it('reads a full command: method, headers, bearer, body and query', () => {
    const r = parsed(
      `curl -X post 'https://API.example.com:443/v1/items?q=a+b&x=%26#top' -H 'Accept: application/json' ` +
        `-H 'authorization: bEaReR   tok-1 ' --data '{"a":1}'`,
    );
    expect(r).toEqual({
      id: 'req-1234',
      name: 'POST items#top',
      method: 'POST',
      url: 'https://api.example.com/v1/items#top',
      params: [
        { key: 'q', value: 'a b', enabled: true },
        { key: 'x', value: '&', enabled: true },
      ],
      headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
      auth: { type: 'bearer', token: 'tok-1' },
      body: { mode: 'json', content: '{"a":1}' },
      assertions: [],
      extractors: [],
      timeoutMs: 15000,
      followRedirects: true,
    });
  });

  it.each([
    ['no data: GET without body', `curl http://h/a`, 'GET', { mode: 'none' }],
    ['data makes a POST with a raw body', `curl http://h/a -d a=1 -d b=2`, 'POST', { mode: 'raw', content: 'a=1&b=2', content_type: 'text/plain' }],
    ['a brace after spaces is JSON', `curl http://h/a --data-raw '  {"x":1}'`, 'POST', { mode: 'json', content: '  {"x":1}' }],
    ['a JSON content type makes JSON', `curl http://h/a -H 'content-type: application/JSON' -d a=1`, 'POST', { mode: 'json', content: 'a=1' }],
    ['-X GET keeps the body', `curl -X GET http://h/a --data-binary x`, 'GET', { mode: 'raw', content: 'x', content_type: 'text/plain' }],
    ['-G drops the data and the method', `curl -G -X POST http://h/a -d a=1`, 'GET', { mode: 'none' }],
    ['--data-urlencode data is taken as written', `curl http://h/a --data-urlencode 'q=a b'`, 'POST', { mode: 'raw', content: 'q=a b', content_type: 'text/plain' }],
  ])('%s', (_label, text, method, body) => {
    const r = parsed(text);
    expect(r.method).toBe(method);
    expect(r.body).toEqual(body);
  });

  it.each([
    ['-u with a colon', `curl -u 'ann:pa:ss' http://h`, { type: 'basic', username: 'ann', password: 'pa:ss' }],
    ['-u without a colon', `curl --user ann http://h`, { type: 'basic', username: 'ann', password: '' }],
    ['a later -u replaces bearer', `curl -H 'Authorization: Bearer t' -u a:b http://h`, { type: 'basic', username: 'a', password: 'b' }],
    ['"Bearer" without white space stays a header', `curl -H 'Authorization: Bearer' http://h`, { type: 'none' }],
  ])('auth: %s', (_label, text, auth) => {
    expect(parsed(text).auth).toEqual(auth);
  });

  it('keeps headers in order, ignores one without a key before its colon, and keeps a bearer of another header name', () => {
    const r = parsed(`curl http://h -H ':x' -H ' : y' -H 'noColon' -H 'B: 2' -H ' A :  1 ' -H 'X-Auth: Bearer t'`);
    expect(r.headers).toEqual([
      { key: 'B', value: '2', enabled: true },
      { key: 'A', value: '1', enabled: true },
      { key: 'X-Auth', value: 'Bearer t', enabled: true },
    ]);
    expect(r.auth).toEqual({ type: 'none' });
  });

  it.each([
    ['the first plain word is the URL, later ones are ignored', `curl {{baseUrl}}/api/health other.example.com`, '{{baseUrl}}/api/health'],
    ['--url replaces a URL taken before', `curl http://a/x --url http://b/y`, 'http://b/y'],
    ['the value of -A is not the URL', `curl -A 'Mozilla/5.0' -e ref.example.com http://h/p`, 'http://h/p'],
    ['an unknown option is skipped on its own', `curl -L --compressed -XPOST http://h/p`, 'http://h/p'],
    ['an option without its value at the end is ignored', `curl http://h/p -H`, 'http://h/p'],
  ])('URL: %s', (_label, text, url) => {
    expect(parsed(text).url).toBe(url);
  });

  it.each([
    ['a comment line before the command', `# https://u:p@github.com/issues/68\ncurl http://h/p`, 'http://h/p', []],
    ["an apostrophe in a comment", `# doesn't fail\ncurl http://h/p # it's fine`, 'http://h/p', []],
    ['a "#" inside a word', `curl http://h/p#top -H X:a#b`, 'http://h/p#top', [header('X', 'a#b')]],
    [
      'three commands: only the first counts',
      `\ncurl http://h/one -H 'A: 1'\ncurl http://h/two -H 'B: 2'; curl -H 'C: 3' && curl x || curl y | jq`,
      'http://h/one',
      [header('A', '1')],
    ],
    ['the curl command of a pipeline', `echo x | curl http://h/p -H 'A: 1'`, 'http://h/p', [header('A', '1')]],
    ['--next starts another request', `curl http://h/one --next http://h/two -H 'B: 2'`, 'http://h/one', []],
    ['quoted separators stay', `curl 'http://h/p' -H 'X: a;b | c && d'`, 'http://h/p', [header('X', 'a;b | c && d')]],
  ])('script: %s', (_label, text, url, headers) => {
    const r = parsed(text);
    expect([r.url, r.headers]).toEqual([url, headers]);
  });

  it('an open quote after the curl command is not read', () => {
    expect(parsed(`curl http://h/p --data-binary @- <<EOF\nit's\nEOF`).url).toBe('http://h/p');
    expect(splitShellCommands(`a 'b'\nc;d`)).toEqual({ ok: true, commands: [['a', 'b'], ['c'], ['d']] });
  });

  it.each([
    ['a placeholder URL keeps its query', `curl '{{baseUrl}}/p?a=1'`, '{{baseUrl}}/p?a=1', [], 'GET p?a=1'],
    ['a bare "?" is dropped', `curl 'http://h/p?'`, 'http://h/p', [], 'GET p'],
    ['a URL ending in "/" is named Imported', `curl 'http://h/api/?x=1'`, 'http://h/api/', [{ key: 'x', value: '1', enabled: true }], 'GET Imported'],
    ['a URL without a query is left as written', `curl 'HTTP://H/p'`, 'HTTP://H/p', [], 'GET p'],
  ])('%s', (_label, text, url, params, name) => {
    const r = parsed(text);
    expect([r.url, r.params, r.name]).toEqual([url, params, name]);
  });
});

function request(patch: Partial<HttpRequestSpec>): HttpRequestSpec {
  return makeRequest({ id: 'r', name: 'r', ...patch });
}

const kv = (key: string, value: string, enabled = true) => ({ key, value, enabled });
const secret = (key: string, value: string, enabled = true): EnvVariable => ({ key, value, secret: true, enabled });

describe('printCurl', () => {
  it.each<[string, Partial<HttpRequestSpec>, string]>([
    ['a GET in any case prints only the URL', { method: 'get' }, `curl 'http://h/p'`],
    ['another method is upper-cased and bare', { method: 'post' }, `curl -X POST 'http://h/p'`],
    ['a method that is not a plain token is quoted', { method: 'GET;id' }, `curl -X 'GET;ID' 'http://h/p'`],
    ['a method with a shell expansion is quoted', { method: '$(id)' }, `curl -X '$(ID)' 'http://h/p'`],
    [
      'params go unencoded after "&" when the URL has a query; a blank key is left out',
      { url: 'http://h/p?z=0', params: [kv('a', '1'), kv('b', 'x y'), kv('  ', 'no'), kv('off', '1', false)] },
      `curl 'http://h/p?z=0&a=1&b=x y'`,
    ],
    [
      'headers: enabled with a key; a quote is written as \'\\\'\'',
      { headers: [kv('A', "it's"), kv(' ', 'blank'), kv('Off', 'x', false)] },
      `curl 'http://h/p' -H 'A: it'\\''s'`,
    ],
    ['bearer', { auth: { type: 'bearer', token: 't' } }, `curl 'http://h/p' -H 'Authorization: Bearer t'`],
    ['an empty bearer prints nothing', { auth: { type: 'bearer', token: '' } }, `curl 'http://h/p'`],
    ['basic with empty parts', { auth: { type: 'basic', username: '', password: '' } }, `curl 'http://h/p' -u ':'`],
    ['an api key in a header', { auth: { type: 'api_key', key: 'X-Key', value: 'v', in_location: 'header' } }, `curl 'http://h/p' -H 'X-Key: v'`],
    ['an api key in the query is not printed', { auth: { type: 'api_key', key: 'k', value: 'v', in_location: 'query' } }, `curl 'http://h/p'`],
    ['json', { method: 'POST', body: { mode: 'json', content: '{"a":1}' } }, `curl -X POST 'http://h/p' --data-raw '{"a":1}'`],
    ['raw leaves its content type out', { body: { mode: 'raw', content: 'x', content_type: 'text/csv' } }, `curl 'http://h/p' --data-raw 'x'`],
    ['form', { body: { mode: 'form', fields: [kv('a', '1'), kv('b', '2 3'), kv('c', '', false)] } }, `curl 'http://h/p' -d 'a=1&b=2 3'`],
    ['a form of disabled fields prints no data', { body: { mode: 'form', fields: [kv('a', '1', false)] } }, `curl 'http://h/p'`],
    ['a form starting with "@" is sent as text, not read from a file', { body: { mode: 'form', fields: [kv('@/etc/passwd', '')] } }, `curl 'http://h/p' --data-raw '@/etc/passwd='`],
    [
      'graphql sorts the variables',
      { body: { mode: 'graphql', query: 'query { a }', variables: '{"b":1,"a":{"d":2,"c":3}}' } },
      `curl 'http://h/p' --data-raw '{"query":"query { a }","variables":{"a":{"c":3,"d":2},"b":1}}'`,
    ],
    ['graphql variables that are not JSON become {}', { body: { mode: 'graphql', query: 'q', variables: 'nope' } }, `curl 'http://h/p' --data-raw '{"query":"q","variables":{}}'`],
  ])('%s', (_label, patch, expected) => {
    expect(printCurl(request(patch), [], true)).toBe(expected);
  });

  it('resolves placeholders and masks secrets only when asked, and only enabled ones', () => {
    const vars: EnvVariable[] = [
      { key: 'baseUrl', value: 'http://api', secret: false, enabled: true },
      secret('apiToken', 'tok-9'),
      secret('old', 'http', false),
    ];
    const r = request({ url: '{{baseUrl}}/x/{{missing}}', auth: { type: 'bearer', token: '{{apiToken}}' } });
    expect(printCurl(r, vars, true)).toBe(`curl 'http://api/x/{{missing}}' -H 'Authorization: Bearer ${MASK}'`);
    expect(printCurl(r, vars, false)).toBe(`curl 'http://api/x/{{missing}}' -H 'Authorization: Bearer tok-9'`);
  });

  it('masks a secret that quoting or JSON escaping would have changed', () => {
    const vars = [secret('pw', `a'b"c`)];
    const r = request({
      headers: [kv('X-Pw', '{{pw}}')],
      body: { mode: 'graphql', query: 'q', variables: '{"pw":"a\'b\\"c"}' },
    });
    const out = printCurl(r, vars, true);
    expect(out).toBe(`curl 'http://h/p' -H 'X-Pw: ${MASK}' --data-raw '{"query":"q","variables":{"pw":"${MASK}"}}'`);
    expect(out).not.toContain('b"c');
    expect(out).not.toContain('b\\"c');
  });
});

describe('graphqlPayload', () => {
  it.each([
    ['keeps a 64-bit integer exactly', '{"id":12345678901234567890}', '{"id":12345678901234567890}'],
    ['a repeated key keeps its last value', '{"a":1,"a":2}', '{"a":2}'],
    ['integer-like keys sort as text', '{"b":0,"10":1,"9":2}', '{"10":1,"9":2,"b":0}'],
    ['other numbers take their shortest form', '{"x":1.50,"y":1e2}', '{"x":1.5,"y":100}'],
    ['arrays and escapes survive', '[true,null,"\\u00e9\\n"]', '[true,null,"é\\n"]'],
    ['an empty text is {}', '', '{}'],
    ['trailing text is not JSON', '{} x', '{}'],
    ['a byte-order mark is not JSON', '\uFEFF{"a":1}', '{}'],
  ])('%s', (_label, variables, expected) => {
    expect(graphqlPayload('q', variables)).toBe(`{"query":"q","variables":${expected}}`);
  });

  it('refuses nesting deeper than the page reads as JSON', () => {
    const deep = '['.repeat(600) + ']'.repeat(600);
    expect(graphqlPayload('q', deep)).toBe('{"query":"q","variables":{}}');
  });
});
