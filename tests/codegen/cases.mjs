// The requests whose snippets are run. Every URL starts with {{baseUrl}},
// which each run points at its own path prefix on the echo server. Texts
// that would do something if a snippet let them out of their literal write
// to MARKER_NAME under the marker folder; the test checks it never appears.

export const MARKER_NAME = 'pwned';

const request = (over) => ({
  id: 'case',
  name: 'case',
  method: 'GET',
  url: '{{baseUrl}}/',
  params: [],
  headers: [],
  auth: { type: 'none' },
  body: { mode: 'none' },
  assertions: [],
  extractors: [],
  timeoutMs: 15000,
  followRedirects: false,
  ...over,
});

const kv = (key, value, enabled = true) => ({ key, value, enabled });

/** The case table; `marker` is the path a leaked command would create. */
export function codegenCases(marker) {
  const sh = `$(touch ${marker}) \`touch ${marker}\``;
  const ps = `$(New-Item ${marker}) @(New-Item ${marker})`;
  const hostileLine = `it's "q" ${sh} $HOME \${x} \\ back\\\\slash %s %n {{nope}} ’@ ‘x’ ‚y‛`;
  const hostileBody = [
    `line1 'single' "double" ${sh}`,
    "'@",
    '’@ typographic',
    `${ps}`,
    '"@',
    `tab\there; crlf\r\nlone-cr\rend`,
    'bom\uFEFF rlo\u202E u2028\u2028 lone\uD800 low\uDC00 pair\u{1F600} é 中文',
    '</script> */ # -- ; %00 \\u0041 \\x41 \\N',
    '',
  ].join('\n');

  return [
    {
      id: 'get-plain',
      request: request({ url: '{{baseUrl}}/plain' }),
    },
    {
      id: 'query-unicode',
      request: request({
        url: '{{baseUrl}}/search?x=1',
        params: [
          kv('q', 'a b & c=d'),
          kv('名前', 'é ü 中文 \u{1F600}'),
          kv(' plus ', '1+1=2'),
          kv('empty', ''),
          kv('off', 'never', false),
          kv('   ', 'blank key'),
          kv('hostile', hostileLine),
        ],
        headers: [kv('Accept', 'application/json')],
      }),
    },
    {
      id: 'bearer-json',
      request: request({
        method: 'post',
        url: '{{baseUrl}}/items',
        headers: [kv('Accept', 'application/json'), kv('X-Trace', 'abc')],
        auth: { type: 'bearer', token: '  {{apiToken}}  ' },
        body: {
          mode: 'json',
          content: '{"b": 1, "2": true, "1": null, "a": [1.5, -3e2, {"x": "y \\"q\\" \\u00e9\\/"}], "é": "中文"}',
        },
      }),
    },
    {
      id: 'basic-raw',
      request: request({
        method: 'PUT',
        url: '{{baseUrl}}/basic',
        auth: { type: 'basic', username: `us'er ${sh}`, password: 'p@ss:"w$rd`\\ é' },
        body: { mode: 'raw', content: hostileBody, content_type: 'text/plain; charset=utf-8' },
      }),
    },
    {
      id: 'api-key-header',
      request: request({
        method: 'DELETE',
        url: '{{baseUrl}}/key',
        auth: { type: 'api_key', key: ' X-Api-Key ', value: `k$'"\`${sh}`, in_location: 'header' },
      }),
    },
    {
      id: 'api-key-query',
      request: request({
        url: '{{baseUrl}}/key?a=b',
        params: [kv('page', '2')],
        auth: { type: 'api_key', key: 'api key', value: 'v&1=2 {{apiToken}}', in_location: 'query' },
      }),
    },
    {
      id: 'form',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/form',
        body: {
          mode: 'form',
          fields: [
            kv('a', '1'),
            kv('b', 'x y'),
            kv('k&=y @x', 'v=&1+2'),
            kv('名', 'é 中文'),
            kv('off', 'never', false),
            kv('hostile', hostileLine),
          ],
        },
      }),
    },
    {
      id: 'form-repeated',
      request: request({
        method: 'PATCH',
        url: '{{baseUrl}}/form2',
        headers: [kv('Content-Type', 'application/x-www-form-urlencoded; charset=utf-8')],
        body: { mode: 'form', fields: [kv('a', '1'), kv('a', '2'), kv('__proto__', 'p'), kv('A', '3')] },
      }),
    },
    {
      id: 'graphql',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/graphql',
        body: {
          mode: 'graphql',
          query: 'query Q($id: ID!) {\n  item(id: $id) { name "quoted" }\n}',
          variables: '{"z": 1, "10": 2, "2": [true, null], "a": {"1": "x", "b": {}}, "s": "it\'s $HOME"}',
        },
      }),
    },
    {
      id: 'empty-header',
      request: request({
        url: '{{baseUrl}}/empty',
        headers: [kv('X-Empty', ''), kv('X-After', 'after')],
      }),
    },
    {
      id: 'hostile-headers',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/hostile',
        headers: [
          kv('X-Hostile', hostileLine),
          kv('X-Ps', `'@ ${ps} ’’ "`),
          kv('X-Line', 'one\r\ntwo: injected'),
          kv('Bad Name', 'dropped'),
          kv('__proto__', 'proto'),
          kv('X-Dup', 'a'),
          kv('x-dup', 'b'),
          kv('Authorization', 'replaced by the auth'),
          kv('Connection', 'keep-alive'),
        ],
        auth: { type: 'bearer', token: '{{apiToken}}' },
        body: { mode: 'raw', content: hostileBody, content_type: 'application/octet-stream' },
      }),
    },
    {
      id: 'odd-method-url',
      request: request({
        method: ' x-m|`~^*!+. ',
        url: '{{baseUrl}}/p a/[x]{y}/é/"q"<v>|^`/50%/z?raw=a|b^c{d}[e]#frag',
        params: [kv('after', 'fragment')],
      }),
    },
    {
      id: 'method-shell-marks',
      request: request({ method: "m$'&#%", url: '{{baseUrl}}/method' }),
      // reqwest's http crate (0.2) refuses # $ % & ' in a method, though HTTP allows them.
      skip: ['rust-reqwest'],
    },
    {
      id: 'json-exact',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/exact',
        body: {
          mode: 'json',
          content: '{"id": 12345678901234567890, "f": 1.0, "e": 1E2, "__proto__": {"x": 1}, "d": 1, "d": 2}',
        },
      }),
    },
    {
      id: 'json-proto',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/proto',
        body: { mode: 'json', content: '{"__proto__": {"polluted": true}, "n": -0.5, "deep": [[[{"k": "\\ud83d\\ude00"}]]]}' },
      }),
    },
    {
      id: 'json-invalid',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/invalid',
        body: { mode: 'json', content: `{not json, ${sh} '@` },
      }),
    },
    {
      id: 'json-empty',
      request: request({ method: 'POST', url: '{{baseUrl}}/json-empty', body: { mode: 'json', content: '' } }),
    },
    {
      id: 'get-with-body',
      request: request({
        url: '{{baseUrl}}/get-body',
        body: { mode: 'json', content: '{"q": 1}' },
      }),
      // fetch refuses a body with GET, so its snippet leaves the body out.
      differs: { 'javascript-fetch': ['body'] },
    },
    {
      id: 'nul',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/nul',
        auth: { type: 'basic', username: 'u\u0000', password: 'p' },
        body: { mode: 'raw', content: "a\u0000b %s %% \\n 'q' \u0000", content_type: 'application/octet-stream' },
      }),
    },
    {
      id: 'nul-form',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/nul-form',
        body: { mode: 'form', fields: [kv('k\u0000', 'v\u0000w')] },
      }),
    },
    {
      id: 'head',
      request: request({ method: 'HEAD', url: '{{baseUrl}}/head', headers: [kv('X-H', '1')] }),
    },
    {
      id: 'query-space',
      request: request({
        url: '{{baseUrl}}/space?',
        params: [kv('q', 'a b'), kv('marks', "!'()~*-._"), kv('k y', 'x+y=z')],
      }),
    },
    {
      id: 'put-no-body',
      request: request({ method: 'PUT', url: '{{baseUrl}}/put', headers: [kv('X-A', '1')] }),
    },
    {
      id: 'expect',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/expect',
        headers: [kv('Expect', '100-continue'), kv('X-After', 'after')],
        body: { mode: 'raw', content: 'hello', content_type: 'text/plain' },
      }),
    },
    {
      id: 'graphql-unsorted',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/graphql2',
        body: {
          mode: 'graphql',
          query: 'query Q($zeta: String) { item(name: $zeta) { id } }',
          variables: '{"zeta": "x y", "alpha": [1, 2.5, true], "mid": {"b": null, "a": "é"}}',
        },
      }),
    },
    {
      id: 'graphql-numbers',
      request: request({
        method: 'POST',
        url: '{{baseUrl}}/graphql3',
        body: {
          mode: 'graphql',
          query: 'query { n }',
          // Keys in ascending order, so only the spelling of the numbers and
          // the repeated key can differ from the core.
          variables: '{"a": 1.0, "b": 1E2, "c": 12345678901234567890, "d": 0.000001, "e": -0, "f": 1.50, "g": 1, "g": 2}',
        },
      }),
    },
    {
      id: 'masked-line-break',
      request: request({
        url: '{{baseUrl}}/masked',
        headers: [kv('X-Secret', '{{lineSecret}}'), kv('X-Kept', 'kept')],
        auth: { type: 'bearer', token: '{{lineSecret}}' },
      }),
      // Generated with masking on: the secret holds a line break, so neither
      // the core nor the masked snippet may send the headers that carry it.
      masked: true,
      absent: ['x-secret', 'authorization'],
    },
    {
      id: 'method-semicolon',
      request: request({ method: 'GET;ID', url: '{{baseUrl}}/refused' }),
      // The core refuses the method: every snippet says so and sends nothing.
      refused: true,
    },
    {
      id: 'utf8-header',
      request: request({ url: '{{baseUrl}}/utf8', headers: [kv('X-Utf8', 'café 中文 \u{1F600}'), kv('X-Latin', 'é')] }),
    },
  ];
}
