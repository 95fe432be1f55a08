// What makes a snippet send the request the app sends: the same request
// target, no header the app leaves out, nothing at all for a method the app
// refuses, and the client quirks each writer works around.
import { describe, expect, it } from 'vitest';
import { codeTargets, generateClientCode, normalizeForCodegen, type CodeTargetId } from '../../../src/model/codegen';
import { readJson, rewritesExactly, sentNumberText } from '../../../src/model/codegen/json';
import { goParsableUrl, goReencodedPath } from '../../../src/model/codegen/goHttp';
import { pythonUrl, requestsKeepsUrl } from '../../../src/model/codegen/pythonRequests';
import { formEncode } from '../../../src/model/codegen/quote';
import type { EnvVariable, HttpRequestSpec } from '../../../src/model/types';
import { kv, request, variable } from './fixtures';

const gen = (r: HttpRequestSpec, target: CodeTargetId, vars: EnvVariable[] = [], maskSecrets = true) =>
  generateClientCode(r, vars, target, { maskSecrets });

describe('query and form spelling', () => {
  it.each([
    ['a b', 'a+b'],
    ["!'()~", '%21%27%28%29%7E'],
    ['*-._', '*-._'],
    ['+&=%', '%2B%26%3D%25'],
    ['é', '%C3%A9'],
  ])('formEncode(%j) is %j', (text, expected) => {
    expect(formEncode(text)).toBe(expected);
  });

  it('writes "^" in a path as %5E and leaves it bare in the query', () => {
    expect(normalizeForCodegen(request({ url: 'http://h/a^b?c^d' }), [], false).url).toBe('http://h/a%5Eb?c^d');
  });
});

describe('a method that is not an HTTP token', () => {
  const ALLOWED = /^(\s*(#|\/\/).*|package main|func main\(\) \{\}|fn main\(\) \{\}|public class ApiRequest \{|\s*public static void main\(String\[\] args\) \{|\s*\}|)$/;

  it.each(['GET;id', '$(touch x)', 'a\nrm -rf /', 'é', 'x\\u000a y', 'get id'])('%j: every target says so and sends nothing', (method) => {
    for (const { id } of codeTargets) {
      for (const mask of [true, false]) {
        const snippet = gen(request({ method, url: 'http://h/p' }), id, [], mask);
        expect(snippet).toContain('This request cannot be sent');
        for (const line of snippet.split('\n')) expect(line).toMatch(ALLOWED);
        expect(snippet).not.toContain('\\u');
        expect(snippet).not.toMatch(/http:\/\/h/);
      }
    }
  });

  it('a placeholder in the method is not resolved, as the app does not resolve it', () => {
    expect(gen(request({ method: '{{ok}}' }), 'curl', [variable('ok', 'PATCH')])).toContain('cannot be sent');
  });
});

describe('a secret holding a line break', () => {
  const vars = [variable('nl', 'one\r\ntwo: injected', true)];
  it.each<[string, Partial<HttpRequestSpec>]>([
    ['a header', { headers: [kv('X-Secret', '{{nl}}'), kv('X-Kept', 'k')] }],
    ['a bearer token', { headers: [kv('X-Kept', 'k')], auth: { type: 'bearer', token: '{{nl}}' } }],
    ['an api key header', { headers: [kv('X-Kept', 'k')], auth: { type: 'api_key', key: 'X-Key', value: '{{nl}}', in_location: 'header' } }],
    ['a raw content type', { headers: [kv('X-Kept', 'k')], body: { mode: 'raw', content: 'x', content_type: '{{nl}}' } }],
  ])('in %s: the header is left out, masked or not', (_, over) => {
    for (const mask of [true, false]) {
      const n = normalizeForCodegen(request(over), vars, mask);
      expect(n.headers.map((h) => h.key)).toEqual(['X-Kept']);
    }
  });

  it('a user Authorization stays when the bearer token would not go out', () => {
    const r = request({ headers: [kv('Authorization', 'Token t')], auth: { type: 'bearer', token: '{{nl}}' } });
    expect(normalizeForCodegen(r, vars, true).headers).toEqual([kv('Authorization', 'Token t')]);
  });
});

describe('client quirks', () => {
  it('axios sends no content type of its own for a POST, PUT or PATCH without a body', () => {
    for (const method of ['POST', 'PUT', 'PATCH']) {
      expect(gen(request({ method }), 'typescript-axios')).toContain('  headers: {\n    "Content-Type": false,\n  },');
    }
    expect(gen(request({ method: 'DELETE' }), 'typescript-axios')).not.toContain('Content-Type');
    const json = request({ method: 'PUT', body: { mode: 'json', content: '{}' } });
    expect(gen(json, 'typescript-axios')).not.toContain('false');
    const typed = request({ method: 'PUT', headers: [kv('Content-Type', 'text/x')] });
    expect(gen(typed, 'typescript-axios')).not.toContain('false');
  });

  it('fetch leaves out the headers it refuses, saying so', () => {
    const r = request({
      headers: [kv('Expect', '100-continue'), kv('Upgrade', 'h2c'), kv('Keep-Alive', '5'), kv('Transfer-Encoding', 'chunked'), kv('Connection', 'Upgrade'), kv('Connection', 'close'), kv('X-A', '1')],
    });
    const snippet = gen(r, 'javascript-fetch');
    for (const k of ['Expect', 'Upgrade', 'Keep-Alive', 'Transfer-Encoding']) {
      expect(snippet).toContain(`    // ${k} is left out: fetch refuses to send it.\n`);
    }
    // Two Connection headers merge into "Upgrade, close", which fetch refuses too.
    expect(snippet).toContain('    // Connection is left out: fetch refuses to send it.\n');
    expect(snippet).toContain('    "X-A": "1",\n');
    expect(gen(request({ headers: [kv('Connection', 'close')] }), 'javascript-fetch')).toContain('    "Connection": "close",');
    expect(gen(r, 'typescript-axios')).toContain('"Expect": "100-continue"');
  });

  it('Java asks for HTTP/1.1', () => {
    expect(gen(request(), 'java-httpclient')).toContain(
      'HttpClient client = HttpClient.newBuilder().version(HttpClient.Version.HTTP_1_1).build();',
    );
  });

  it.each([
    ['http://h/p?a=1&b=x+y', true],
    ['http://h/p?m=%21%7E', false],
    ['http://h/p?m=%2a', false],
    ['http://h/a|b', false],
    ['http://h/p?q=[1]', true],
  ])('requests keeps %j as written: %s', (url, keeps) => {
    expect(requestsKeepsUrl(url)).toBe(keeps);
  });

  it('Python sends a URL that requests would re-encode through a prepared request', () => {
    const plain = gen(request({ params: [kv('q', 'a b')] }), 'python-requests');
    expect(plain).toContain('response = requests.request("GET", url)');
    const tilde = gen(request({ params: [kv('q', '~')] }), 'python-requests');
    expect(tilde).toContain('url = "http://h/p?q=%7E"');
    expect(tilde).toContain('prepared = session.prepare_request(requests.Request("GET", url))\n');
    expect(tilde).toContain('prepared.url = url\n');
  });

  it('Python writes what urllib3 would encode as urllib3 sends it', () => {
    expect(pythonUrl('http://H/a|b/50%/[x]%7e?q={y}^#f|')).toBe('http://H/a%7Cb/50%25/%5Bx%5D%7E?q=%7By%7D%5E#f|');
  });

  it('Python sends a GraphQL body compactly as the app does', () => {
    const r = request({ method: 'POST', body: { mode: 'graphql', query: 'q', variables: '{"b": 1.5, "a": "é"}' } });
    const snippet = gen(r, 'python-requests');
    expect(snippet.split('\n')[0]).toBe('import json');
    expect(snippet).toContain('data=json.dumps(payload, separators=(",", ":"), ensure_ascii=False).encode("utf-8")');
    expect(snippet).toContain('        "b": 1.5,\n        "a": "é"\n');
  });

  it('Go sends a path it would encode anew through req.URL.Opaque', () => {
    expect(goReencodedPath('http://h/a/b%20c')).toBeNull();
    expect(goReencodedPath('http://h/a|b/50%/z?q=|')).toBe('/a|b/50%/z');
    expect(goParsableUrl('http://h/a|b/50%/z?q=5%#f%')).toBe('http://h/a|b/50%25/z?q=5%#f%25');
    const snippet = gen(request({ url: 'http://h/a|b/50%' }), 'go-http');
    expect(snippet).toContain('http.NewRequest("GET", "http://h/a|b/50%25", nil)');
    expect(snippet).toContain('\treq.URL.Opaque = "/a|b/50%"\n');
  });
});

describe('a GraphQL body as a value only when it comes back byte for byte', () => {
  it.each<[string, boolean, boolean]>([
    ['{"b":1,"a":[true,null,"x"]}', true, true],
    ['{"n":1.5}', true, true],
    ['{"n":1.0}', false, true],
    ['{"n":1E2}', false, true],
    ['{"n":12345678901234567890}', false, false],
    ['{"n":1e-7}', true, false],
    ['{"10":1,"2":2}', false, true],
    ['{"d":1,"d":2}', true, true],
    ['{"s":"\\u00e9"}', true, true],
  ])('%s: JavaScript %s, Python %s', (variables, js, py) => {
    // The text as the normaliser writes it: compact, numbers as the app writes them.
    const body = normalizeForCodegen(request({ body: { mode: 'graphql', query: 'q', variables } }), [], false).bodyText;
    const doc = readJson(body)!;
    expect(rewritesExactly(body, doc, 'javascript')).toBe(js);
    expect(rewritesExactly(body, doc, 'python')).toBe(py);
  });

  it.each([
    ['0', '0'],
    ['-0', '0'],
    ['12345678901234567890', '12345678901234567890'],
    ['-9223372036854775808', '-9223372036854775808'],
    ['18446744073709551616', '1.8446744073709552e19'],
    ['1.0', '1.0'],
    ['1E2', '100.0'],
    ['1.50', '1.5'],
    ['0.0', '0.0'],
    ['-0.0', '-0.0'],
    ['0.00001', '0.00001'],
    ['0.000001', '1e-6'],
    ['1e16', '1e16'],
    ['1.5e300', '1.5e300'],
    ['9999999999999998.0', '9999999999999998.0'],
  ])('a variable number %s is sent as %s', (literal, sent) => {
    expect(sentNumberText(literal)).toBe(sent);
  });

  it('a repeated variable keeps its last value at its first place', () => {
    const n = normalizeForCodegen(request({ body: { mode: 'graphql', query: 'q', variables: '{"a": 1, "b": 2, "a": 3}' } }), [], false);
    expect(n.bodyText).toBe('{"query":"q","variables":{"a":3,"b":2}}');
  });

  it('keeps the variables in their written order', () => {
    const n = normalizeForCodegen(request({ body: { mode: 'graphql', query: 'q', variables: '{"z": 1, "a": {"y": 2, "b": 3}}' } }), [], false);
    expect(n.bodyText).toBe('{"query":"q","variables":{"z":1,"a":{"y":2,"b":3}}}');
    expect(gen(request({ method: 'POST', body: { mode: 'graphql', query: 'q', variables: '{"z": 1, "a": 2}' } }), 'javascript-fetch')).toContain(
      '  body: JSON.stringify({\n    "query": "q",\n    "variables": {\n      "z": 1,\n      "a": 2\n    }\n  }),',
    );
  });
});

describe('masked, the credentials typed into the request are hidden as the export hides them', () => {
  const TOKEN = 'tok-typed-1234';
  const PASSWORD = 'pw-typed-5678';
  const KEY = 'key-typed-9012';
  const cases: [string, Partial<HttpRequestSpec>, string][] = [
    ['a bearer token', { auth: { type: 'bearer', token: ` ${TOKEN} ` } }, TOKEN],
    ['a basic password', { auth: { type: 'basic', username: 'me', password: PASSWORD } }, PASSWORD],
    ['an api key in a header', { auth: { type: 'api_key', key: 'X-Key', value: KEY, in_location: 'header' } }, KEY],
    ['an api key in the query', { auth: { type: 'api_key', key: 'key', value: KEY, in_location: 'query' } }, KEY],
  ];

  it.each(cases)('%s: hidden in every target with the switch on, shown with it off', (_, over, secret) => {
    const r = request({ method: 'POST', ...over });
    for (const { id } of codeTargets) {
      const masked = gen(r, id);
      expect(masked).not.toContain(secret);
      expect(masked).not.toContain(btoa(`me:${PASSWORD}`));
      expect(masked).toContain('<REDACTED>');
      expect(gen(r, id, [], false)).toContain(id === 'curl' || secret !== PASSWORD ? secret : btoa(`me:${PASSWORD}`));
    }
  });

  it('keeps the user name, the key name and a single placeholder', () => {
    const vars = [variable('tok', 'real-secret', true), variable('pub', 'public')];
    const basic = normalizeForCodegen(request({ auth: { type: 'basic', username: 'me', password: ' {{tok}} ' } }), vars, true);
    expect(basic.basicCurlUser).toBe('me: {{tok}} ');
    const bearer = normalizeForCodegen(request({ auth: { type: 'bearer', token: '{{pub}}' } }), vars, true);
    expect(bearer.headers).toEqual([kv('Authorization', 'Bearer public')]);
    const mixed = normalizeForCodegen(request({ auth: { type: 'bearer', token: 'x{{tok}}' } }), vars, true);
    expect(mixed.headers).toEqual([kv('Authorization', 'Bearer <REDACTED>')]);
    const key = normalizeForCodegen(request({ auth: { type: 'api_key', key: 'X-Key', value: 'v', in_location: 'header' } }), vars, true);
    expect(key.headers).toEqual([kv('X-Key', '<REDACTED>')]);
    expect(gen(request({ auth: { type: 'basic', username: 'me', password: 'pw' } }), 'curl')).toBe(
      "curl 'http://h/p' \\\n  -u 'me:<REDACTED>'",
    );
  });
});
