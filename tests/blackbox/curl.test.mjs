// The cURL interchange against the real curl binary.
//
// Parser: each command line runs twice against a small echo server on
// 127.0.0.1 that records method, target, headers and body: once through
// bash with /usr/bin/curl (every connection redirected to the echo server,
// proxies off), once through "parse_curl_command" followed by
// "send_http_request". The two requests that arrive must agree, field by
// field, except for the differences listed in INTENDED below; a case names
// the differences it shows and what our side sends instead, and each named
// difference must really show.
//
// Printer: the command printed by "export_curl_command", run with real curl,
// must send what "send_http_request" sends for the same request, with the
// same kind of table for the printer's own differences (empty now).
//
// Round trip: every runnable command here, parsed and printed again, runs in
// curl to the same request as the send of the parsed request, and parses
// back to that request.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startInvoke, tempDir } from './invoke.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = path.resolve(HERE, '../../../shared/testdata/curl');
const CURL = '/usr/bin/curl';
const STEP_TIMEOUT_MS = 20000;

// ---- intended differences ------------------------------------------------------------

// Each entry: why our side differs from real curl, and which fields of the
// arrived request it may change ("h:name" is one header, "h:*" any header).
const INTENDED = {
  'attached-value': {
    why: 'options written with their value attached (-XPOST, -HX:1, -dx) are ignored; curl reads them',
    fields: ['method', 'body', 'h:*'],
  },
  'double-quote-backslash': {
    why: 'inside double quotes every backslash escapes the next character and is dropped; bash keeps it unless $ ` " \\ or a newline follows',
    fields: ['target', 'body', 'h:*'],
  },
  'text-plain-default': {
    why: 'data that does not look like JSON becomes a raw text/plain body; curl labels -d data application/x-www-form-urlencoded',
    fields: ['h:content-type'],
  },
  'json-content-type': {
    why: 'data that looks like JSON becomes a json body, sent as application/json; curl labels it application/x-www-form-urlencoded',
    fields: ['h:content-type'],
  },
  'https-default': {
    why: 'a URL written without scheme gets https:// in front; curl assumes http://',
    fields: ['scheme'],
  },
  'ignored-option': {
    why: 'options outside the understood set are ignored (-F, --digest, --range, ...); curl acts on them',
    fields: ['method', 'body', 'h:*'],
  },
  'query-normalised': {
    why: 'the query moves into params and is sent form-urlencoded: empty pairs and a trailing "&" drop, %20 becomes "+", keys are trimmed and a pair without a key drops',
    fields: ['target'],
  },
  'empty-header-value': {
    why: '-H "Name:" is read as a header with an empty value; curl takes it as "remove this header" and sends nothing',
    fields: ['h:*'],
  },
  'data-urlencode': {
    why: '--data-urlencode values are taken as written; curl percent-encodes them',
    fields: ['body'],
  },
  'data-file': {
    why: '-d @file and -d @- are sent as written: reading local files named by a pasted text would be unsafe; curl sends the file, or standard input',
    fields: ['body'],
  },
  'ansi-c-quoting': {
    why: "$'...' is read as a \"$\" and a single-quoted text with its escapes left as written; bash decodes \\r, \\n and the rest",
    fields: ['body'],
  },
};

// ---- the parser's cases ----------------------------------------------------------------

const READS_FILE = 'reads a local file';
const READS_STDIN = 'reads standard input';
const PROXY = 'names a proxy (traffic could leave 127.0.0.1)';

// Every file of the fixture folder, run or skipped with the reason.
const FIXTURE_CASES = [
  { file: 'bash_redirect_heredoc.sh', skip: READS_STDIN },
  { file: 'broken_cookie.sh' },
  { file: 'delete.sh' },
  { file: 'get_basic_auth.sh' },
  { file: 'get_cert_cacert.sh', skip: READS_FILE },
  { file: 'get_charles_syntax.sh', differ: ['query-normalised'], ours: { target: '/?format=json' } },
  { file: 'get_cookie_with_empty_value.sh' },
  {
    file: 'get_digest_auth.sh',
    differ: ['ignored-option'],
    ours: { 'h:authorization': ['Basic c29tZV91c2VybmFtZTpzb21lX3Bhc3N3b3Jk'] },
  },
  { file: 'get_header_with_quotes.sh' },
  { file: 'get_insecure_basic_auth.sh' },
  { file: 'get_insecure_k.sh' },
  { file: 'get_long_form_header.sh' },
  { file: 'get_max_time_and_connect_timeout.sh' },
  { file: 'get_proxy_with_auth.sh', skip: PROXY },
  { file: 'get_silent.sh', differ: ['https-default'], ours: { scheme: 'https' } },
  { file: 'get_user_agent.sh' },
  { file: 'get_with_all_numerical_data.sh' },
  { file: 'get_with_cookie_in_headers.sh' },
  { file: 'get_with_data2.sh' },
  {
    file: 'get_with_form.sh',
    differ: ['ignored-option'],
    ours: { method: 'GET', body: '', 'h:content-type': null },
  },
  { file: 'get_with_header_without_value.sh', differ: ['https-default'], ours: { scheme: 'https' } },
  { file: 'head.sh' },
  { file: 'head_without_http.sh', differ: ['https-default'], ours: { scheme: 'https' } },
  {
    file: 'j_patch_array.sh',
    differ: ['attached-value', 'text-plain-default'],
    ours: { method: 'POST', 'h:content-type': ['text/plain'] },
  },
  { file: 'j_patch_file_with_data.sh', skip: READS_FILE },
  {
    file: 'j_post_form_f.sh',
    differ: ['ignored-option'],
    ours: { method: 'GET', body: '', 'h:content-type': null },
  },
  { file: 'multiline_post_with_data.sh', differ: ['text-plain-default'], ours: { 'h:content-type': ['text/plain'] } },
  { file: 'multipart_with_headers.sh', skip: READS_FILE },
  { file: 'multiple_d_post.sh', differ: ['text-plain-default'], ours: { 'h:content-type': ['text/plain'] } },
  { file: 'no_location_with_full_cookie_jar.sh', skip: READS_FILE },
  { file: 'parse_form_data.sh', differ: ['ansi-c-quoting'], ours: { body: ansiCLiteral('parse_form_data.sh') } },
  { file: 'pipelines.sh', skip: 'a pipeline of several commands that read standard input' },
  { file: 'post_binary_file.sh', skip: READS_FILE },
  { file: 'post_empty.sh', differ: ['text-plain-default'], ours: { 'h:content-type': ['text/plain'] } },
  {
    file: 'post_escaped_single_quotes_in_double_quotes.sh',
    differ: ['double-quote-backslash', 'text-plain-default'],
    ours: { body: "foo='bar'", 'h:content-type': ['text/plain'] },
  },
  { file: 'post_image.sh', skip: READS_FILE },
  { file: 'post_json_multiple_headers.sh' },
  {
    file: 'post_quotes_inside_data.sh',
    differ: ['https-default', 'text-plain-default'],
    ours: { scheme: 'https', 'h:content-type': ['text/plain'] },
  },
  { file: 'post_with_browser_headers.sh' },
  { file: 'post_with_data-ascii.sh' },
  { file: 'post_with_data_raw.sh', differ: ['text-plain-default'], ours: { 'h:content-type': ['text/plain'] } },
  {
    file: 'post_with_double_quotes_inside_single_quotes.sh',
    differ: ['text-plain-default'],
    ours: { 'h:content-type': ['text/plain'] },
  },
  { file: 'post_with_extra_whitespace.sh', skip: READS_FILE },
  {
    file: 'post_with_single_quotes_inside_double_quotes.sh',
    differ: ['text-plain-default'],
    ours: { 'h:content-type': ['text/plain'] },
  },
  { file: 'post_with_urlencoded_data_and_headers.sh' },
  { file: 'put_basic_auth_json_data.sh', differ: ['json-content-type'], ours: { 'h:content-type': ['application/json'] } },
  { file: 'put_with_file.sh', skip: READS_FILE },
  { file: 'range.sh', differ: ['ignored-option'], ours: { 'h:range': null } },
  { file: 'read_stdin.sh', skip: READS_STDIN },
  { file: 'redirect_command_url_query.sh', skip: READS_STDIN },
  { file: 'redirect_variable_data.sh', skip: READS_STDIN },
  { file: 'socks_proxy.sh', skip: PROXY },
  { file: 'upload_file.sh', skip: READS_FILE },
  { file: 'url_query_reads_file.sh', skip: READS_FILE },
];

// Hand-written command lines for what the fixtures leave out.
const HAND_CASES = [
  {
    name: 'json with its content type, bearer auth, continued lines',
    cmd: "curl -X PUT 'http://api.example.com/v1/items/7?x=1' \\\n  -H 'Content-Type: application/json' \\\n" +
      "  -H 'Authorization: Bearer abc.def' \\\n  --data-raw '{\"name\":\"it'\\''s\",\"n\":[1,2]}'",
  },
  { name: 'basic auth with a colon in the password', cmd: "curl -u 'bob:p:a ss' http://h.example/me" },
  { name: 'user without password', cmd: 'curl --user alice http://h.example/me' },
  { name: '--url and a method', cmd: 'curl -X PATCH --url http://h.example/u -H "X-A: 1"' },
  { name: 'explicit GET keeps the body', cmd: "curl -X GET http://h.example/g -H 'Content-Type: application/json' -d '{\"q\":1}'" },
  { name: 'repeated headers and quoting styles', cmd: `curl http://h.example/r -H 'X-Dup: 1' -H "X-Dup: 2" -H X-Bare:3 -H 'X-Mix: '"it's"' ok'` },
  { name: 'unicode in header and body', cmd: "curl http://h.example/u -H 'X-U: caf\u00e9' -H 'Content-Type: text/plain' -d 'na\u00efve'" },
  { name: 'skipped option values', cmd: 'curl -m 5 --connect-timeout 3.5 -s -L -k --compressed http://h.example/s' },
  { name: 'get mode with data and a method', cmd: "curl -G -X POST http://h.example/search -d 'q=ab' -d page=2" },
  { name: 'get mode after an existing query', cmd: "curl --get 'http://h.example/search?lang=en#top' --data q=1" },
  { name: 'head', cmd: 'curl -I http://h.example/h -H "X-A: 1"' },
  { name: 'head in get mode', cmd: 'curl --head -G http://h.example/h -d x=1' },
  { name: 'json option', cmd: `curl --json '{"a":1}' --json ',"b":2}' http://h.example/j` },
  { name: 'json option with its own accept', cmd: `curl --json '[1]' -H 'Accept: text/x' http://h.example/j` },
  { name: 'oauth2 bearer', cmd: 'curl --oauth2-bearer t0k.en http://h.example/me' },
  {
    name: 'bare localhost with port, path and query',
    cmd: 'curl localhost:28139/path?x=1',
    differ: ['https-default'],
    ours: { scheme: 'https' },
  },
  { name: 'bare localhost alone', cmd: 'curl -s localhost', differ: ['https-default'], ours: { scheme: 'https' } },
  { name: 'bracketed IPv6 host', cmd: "curl -g '[::1]:28139/v6?a=b'", differ: ['https-default'], ours: { scheme: 'https' } },
  { name: 'IPv4 host without scheme', cmd: 'curl 127.0.0.1:28139/ip', differ: ['https-default'], ours: { scheme: 'https' } },
  {
    name: 'values of ignored options are skipped',
    cmd: 'curl --trace-ascii trace.txt -o out.txt -D head.txt -w %{http_code} --retry 2 --max-redirs 3 http://h.example/v',
  },
  { name: 'backslash-newline inside double quotes', cmd: 'curl http://h.example/c -H "X-Long: ab\\\ncd"' },
  { name: 'backslash-newline outside quotes joins the word', cmd: 'curl http://h.example/jo\\\nined -H X-J:a\\\nb' },
  { name: 'backslash-newline kept inside single quotes', cmd: "curl http://h.example/s -H 'Content-Type: text/plain' -d 'a\\\nb'" },
  {
    name: 'attached method and header',
    cmd: "curl -XDELETE -HX-Attached:1 http://h.example/a -H 'X-Kept: 1'",
    differ: ['attached-value'],
    ours: { method: 'GET', 'h:x-attached': null },
  },
  {
    name: 'backslash before a letter in double quotes',
    cmd: 'curl http://h.example/b -H "X-Path: C:\\dir\\n" -H "X-Quote: say \\"hi\\""',
    differ: ['double-quote-backslash'],
    ours: { 'h:x-path': ['C:dirn'] },
  },
  {
    name: 'form-looking data',
    cmd: "curl http://h.example/f -d 'a=1' -d 'b=two'",
    differ: ['text-plain-default'],
    ours: { 'h:content-type': ['text/plain'] },
  },
  {
    name: 'json-looking data without a content type',
    cmd: "curl http://h.example/j -d '  [1, {\"a\": true}]'",
    differ: ['json-content-type'],
    ours: { 'h:content-type': ['application/json'] },
  },
  {
    name: 'json content type decides for form-looking data',
    cmd: "curl http://h.example/j -H 'content-type: application/vnd.api+json' -d a=1",
  },
  {
    name: 'dotted host without scheme',
    cmd: "curl 'h.example/path?q=1'",
    differ: ['https-default'],
    ours: { scheme: 'https' },
  },
  {
    name: 'query re-encoded',
    cmd: "curl 'http://h.example/s?q=a%20b&r=c+d&&e=%7Bx%7D&'",
    differ: ['query-normalised'],
    ours: { target: '/s?q=a+b&r=c+d&e=%7Bx%7D' },
  },
  {
    name: 'user agent, referer and cookie options',
    cmd: "curl -A 'Agent/1.0' -e 'http://ref.example/;auto' -b 'k=v' -b 'k2=v2' -b jar.txt http://h.example/o",
  },
  { name: 'a header option wins over the agent option', cmd: "curl -A 'Agent/1.0' -H 'User-Agent: Mine/2' http://h.example/o" },
  { name: 'header without colon', cmd: "curl http://h.example/h -H 'X-Semi;' -H 'X-Bare' -H 'X-Kept: 1'" },
  {
    name: 'header with an empty value',
    cmd: "curl http://h.example/h -H 'X-Empty:' -H 'X-Kept: 1'",
    differ: ['empty-header-value'],
    ours: { 'h:x-empty': [''] },
  },
  {
    name: 'data-urlencode',
    cmd: "curl http://h.example/d -H 'Content-Type: text/plain' --data-urlencode 'msg=a b&c'",
    differ: ['data-urlencode'],
    ours: { body: 'msg=a b&c' },
  },
  { name: 'json option with a plain content type', cmd: "curl --json 'x' -H 'Content-Type: text/plain' http://h.example/j" },
  { name: 'option values with outer spaces', cmd: "curl -A ' Agent/1 ' -e ' http://r.example/ ' -b ' k=v ' http://h.example/o" },
  {
    name: 'data from a file',
    cmd: "curl http://h.example/f -H 'Content-Type: text/plain' -d @body.txt",
    differ: ['data-file'],
    ours: { body: '@body.txt' },
  },
  {
    name: 'data from standard input',
    cmd: "curl http://h.example/s -H 'Content-Type: text/plain' --data-binary @-",
    differ: ['data-file'],
    ours: { body: '@-' },
  },
  // A pasted script: the shell runs every command, the import reads the
  // first; what the first sends must agree.
  {
    name: 'a script with comments and three commands',
    cmd: "# Fetch one item (https://user:secret@issues.example/68): it doesn't need a token\n" +
      '\n' +
      "curl 'http://h.example/items/1?x=1' \\\n  -H 'X-First: 1'  # it's the first one\n" +
      "# the others\ncurl http://h.example/second -H 'X-Second: 2' -d two; curl http://h.example/third -H 'X-Third: 3' && echo done\n",
    requests: 3,
  },
];

// The text of an $'...' fixture as our splitter reads it: the "$" kept,
// the escapes left as written.
function ansiCLiteral(file) {
  const text = fs.readFileSync(path.join(FIXTURES, file), 'utf8');
  const m = text.match(/--data-raw \$'([^']*)'/);
  return m ? `$${m[1]}` : undefined;
}

// ---- the printer's cases ------------------------------------------------------------------

// None left: a printed command sends what the send sends.
const PRINT_INTENDED = {};

const kv = (key, value, enabled = true) => ({ key, value, enabled });
const spec = (fields) => ({
  id: 'r1', name: 'case', method: 'GET', url: '{{base}}/x', params: [], headers: [],
  auth: { type: 'none' }, body: { mode: 'none' }, assertions: [], extractors: [],
  timeoutMs: 10000, followRedirects: false, ...fields,
});

const PRINT_CASES = [
  {
    name: 'params, headers and placeholders',
    request: spec({
      url: '{{base}}/items/{{id}}?fixed=1',
      params: [kv('page', '2'), kv('off', 'x', false), kv('tag', '{{tag}}')],
      headers: [kv('X-Quote', `it's "q" $HOME \`id\``), kv('X-Off', '1', false), kv('Accept', 'application/json')],
    }),
  },
  {
    name: 'basic auth with shell characters',
    request: spec({ method: 'DELETE', auth: { type: 'basic', username: "o'neil", password: 'p:w$d;|&' } }),
  },
  {
    name: 'bearer token from a secret variable',
    request: spec({ method: 'patch', auth: { type: 'bearer', token: '{{token}}' } }),
  },
  {
    name: 'api key header',
    request: spec({ auth: { type: 'api_key', key: 'X-Api-Key', value: '{{token}}', in_location: 'header' } }),
  },
  {
    name: 'json body with its content type',
    request: spec({
      method: 'POST',
      headers: [kv('Content-Type', 'application/json')],
      body: { mode: 'json', content: `{"name":"it's","n":[1,2],"u":"caf\u00e9"}` },
    }),
  },
  {
    name: 'form body of plain fields',
    request: spec({ method: 'POST', body: { mode: 'form', fields: [kv('a', '1'), kv('off', '0', false), kv('b', 'two')] } }),
  },
  {
    name: 'graphql body with its content type',
    request: spec({
      method: 'POST',
      headers: [kv('Content-Type', 'application/json')],
      body: { mode: 'graphql', query: 'query($id: ID!) { item(id: $id) { name } }', variables: '{"z": {"b": 1.5, "a": [true, null]}, "id": "{{id}}"}' },
    }),
  },
  {
    name: 'extension method',
    request: spec({ method: 'PURGE' }),
  },
  { name: 'json body without a content type', request: spec({ method: 'POST', body: { mode: 'json', content: '{"a":1}' } }) },
  {
    name: 'graphql body without a content type',
    request: spec({ method: 'POST', body: { mode: 'graphql', query: '{ me }', variables: '' } }),
  },
  {
    name: 'raw body with its own content type',
    request: spec({ method: 'PUT', body: { mode: 'raw', content: 'a,b\n1,2\n', content_type: 'text/csv' } }),
  },
  { name: 'raw body without a content type', request: spec({ method: 'PUT', body: { mode: 'raw', content: 'x', content_type: '' } }) },
  {
    name: 'form body with characters that need encoding',
    request: spec({ method: 'POST', body: { mode: 'form', fields: [kv('q', 'a b'), kv('amp', '&'), kv('@at', '\u00e9')] } }),
  },
  { name: 'api key in the query', request: spec({ params: [kv('p', '1')], auth: { type: 'api_key', key: 'api_key', value: 'k 1', in_location: 'query' } }) },
  { name: 'header with an empty value', request: spec({ headers: [kv('X-Empty', ''), kv('X-Kept', '1')] }) },
  { name: 'param with a space', request: spec({ params: [kv('q', 'a b')] }) },
  { name: 'params holding & and # go before the fragment', request: spec({ url: '{{base}}/x?q=1#frag', params: [kv('a', 'x&y#z'), kv('b', '=+')] }) },
  { name: 'brackets and braces are no globs', request: spec({ url: '{{base}}/items/{id}?city[id]=0', params: [kv('f[]', '{a}')] }) },
  { name: 'a space and non-ASCII in the URL', request: spec({ url: '{{base}}/a b/caf\u00e9?q=\u00e9 x' }) },
  { name: 'a GET with a body names its method', request: spec({ body: { mode: 'raw', content: 'x', content_type: 'text/plain' } }) },
  { name: 'a POST without a body names its method', request: spec({ method: 'post' }) },
  { name: 'HEAD', request: spec({ method: 'HEAD', headers: [kv('X-A', '1')] }) },
];

// ---- machinery ------------------------------------------------------------------------------

// Environment without proxy settings and without the user's curl config.
function cleanEnv(home) {
  const env = { ...process.env, HOME: home, CURL_HOME: home, no_proxy: '*', NO_PROXY: '*' };
  for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'ftp_proxy']) {
    delete env[k];
  }
  return env;
}

function startEcho() {
  const records = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      records.push({
        method: req.method,
        target: req.url,
        rawHeaders: req.rawHeaders,
        body: Buffer.concat(chunks).toString('latin1'),
      });
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('ok');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, records, port: server.address().port }));
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// Runs `script` in bash with `curl` bound to the real binary, every
// connection sent to the echo server; answers the exit code and stderr.
function runBash(script, { port, cwd, env }) {
  const prelude =
    `curl() { command ${CURL} -q --connect-to ::127.0.0.1:${port} --noproxy '*' ` +
    `-s -S -o /dev/null --max-time 10 "$@"; }\n`;
  return new Promise((resolve, reject) => {
    const child = spawn('bash', ['-c', prelude + script], { cwd, env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), STEP_TIMEOUT_MS);
    child.on('error', reject);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stderr }); });
  });
}

// The arrived request as comparable fields: scheme, method, target, host,
// body and "h:name" -> values in order. Transport details (length,
// framing, connection, expect) and each client's own defaults are left out.
function flatten(rec, { scheme, defaults, hostFor }) {
  const out = { scheme, method: rec.method, target: rec.target, body: rec.body };
  for (let i = 0; i < rec.rawHeaders.length; i += 2) {
    const name = rec.rawHeaders[i].toLowerCase();
    const value = rec.rawHeaders[i + 1];
    if (['content-length', 'transfer-encoding', 'connection', 'expect', 'keep-alive'].includes(name)) continue;
    if (name === 'host') {
      out.host = hostFor(value);
      continue;
    }
    if (defaults[name] && defaults[name](value)) continue;
    (out[`h:${name}`] ??= []).push(value);
  }
  return out;
}

function fieldCovered(field, tags, table) {
  return tags.some((t) => table[t].fields.some((f) => f === field || (f === 'h:*' && field.startsWith('h:'))));
}

// Our side must equal curl's except for the fields the case names; each
// named field must really differ from curl's and be one its differences
// may change.
function assertAgree(curlSide, ourSide, c, table) {
  const tags = c.differ ?? [];
  for (const t of tags) assert.ok(table[t], `unknown difference ${t}`);
  const overrides = c.ours ?? {};
  for (const field of Object.keys(overrides)) {
    assert.ok(fieldCovered(field, tags, table), `${field} differs, but none of [${tags}] may change it`);
  }
  const fields = new Set([...Object.keys(curlSide), ...Object.keys(ourSide), ...Object.keys(overrides)]);
  for (const field of fields) {
    const mine = ourSide[field] ?? null;
    const theirs = curlSide[field] ?? null;
    if (field in overrides) {
      assert.deepEqual(mine, overrides[field], `${field}: our side`);
      assert.notDeepEqual(theirs, overrides[field], `${field}: the intended difference does not show`);
    } else {
      assert.deepEqual(mine, theirs, `${field}: ours ${JSON.stringify(mine)}, curl ${JSON.stringify(theirs)}`);
    }
  }
}

// ---- the tests -------------------------------------------------------------------------------

describe('cURL interchange against real curl', { timeout: 300000 }, () => {
  let echo;
  let session;
  let scratch;
  let env;
  let nextId = 1;
  const defaults = { curl: {}, ours: {} };

  async function call(cmd, args) {
    const id = nextId++;
    session.send({ id, cmd, args });
    const line = await withTimeout(session.answer(id), STEP_TIMEOUT_MS, `${cmd} answer`);
    const { ok, err } = JSON.parse(line);
    return err === undefined ? { ok } : { err };
  }

  // The requests that arrive while `send` runs.
  async function capture(send) {
    echo.records.length = 0;
    const result = await send();
    return { result, records: [...echo.records] };
  }

  async function sendThroughEngine(request) {
    const { result, records } = await capture(() => call('send_http_request', { request, envVariables: [] }));
    assert.ok(result.ok, `send_http_request failed: ${JSON.stringify(result.err)}`);
    assert.equal(records.length, 1, 'exactly one request from the engine');
    return records[0];
  }

  // The first request of `script`, which must make `requests` of them
  // (one after another).
  async function sendThroughCurl(script, requests = 1) {
    const { result, records } = await capture(() => runBash(script, { port: echo.port, cwd: scratch.dir, env }));
    assert.equal(result.code, 0, `curl failed: ${result.stderr}`);
    assert.equal(records.length, requests, `requests from curl: ${records.map((r) => r.target)}`);
    return records[0];
  }

  function hostOf(url) {
    return new URL(url).host;
  }

  function onEcho(url) {
    const u = new URL(url);
    return `http://127.0.0.1:${echo.port}${u.pathname}${u.search}`;
  }

  before(async () => {
    scratch = tempDir('harbinet-curl-');
    env = cleanEnv(scratch.dir);
    echo = await startEcho();
    fs.writeFileSync(path.join(scratch.dir, 'body.txt'), 'LOCAL-FILE-CONTENT');
    session = startInvoke(['--no-app-dir'], { env, timeoutMs: 280000 });

    // Each client's defaults, measured: what each sends when told nothing.
    const plainCurl = await sendThroughCurl('curl --compressed http://h.example/');
    const curlEncoding = plainCurl.rawHeaders[plainCurl.rawHeaders.findIndex((h) => /^accept-encoding$/i.test(h)) + 1];
    defaults.curl = {
      'user-agent': (v) => /^curl\/\d/.test(v),
      accept: (v) => v === '*/*',
      'accept-encoding': (v) => v === curlEncoding,
    };
    const plainOurs = await sendThroughEngine(spec({ url: `http://127.0.0.1:${echo.port}/` }));
    const ourHeaders = new Map();
    for (let i = 0; i < plainOurs.rawHeaders.length; i += 2) {
      ourHeaders.set(plainOurs.rawHeaders[i].toLowerCase(), plainOurs.rawHeaders[i + 1]);
    }
    assert.equal(ourHeaders.get('user-agent'), 'Harbinet/0.2.1');
    defaults.ours = {
      'user-agent': (v) => v === 'Harbinet/0.2.1',
      accept: (v) => v === ourHeaders.get('accept'),
      'accept-encoding': (v) => v === ourHeaders.get('accept-encoding'),
    };
  });

  after(async () => {
    if (session) await session.close();
    if (echo) await new Promise((resolve) => { echo.server.closeAllConnections(); echo.server.close(resolve); });
    if (scratch) scratch.cleanup();
  });

  // Runs one command line both ways and compares what arrives.
  async function differential(text, c) {
    const parsed = await call('parse_curl_command', { command: text });
    if (c.parseError) {
      assert.deepEqual(parsed.err, { code: 'INVALID_INPUT', message: `Invalid input: ${c.parseError}` });
      if (!c.curlSkipped) await sendThroughCurl(text);  // curl itself still sends it
      return;
    }
    assert.ok(parsed.ok, `parse_curl_command failed: ${JSON.stringify(parsed.err)}`);
    const request = parsed.ok;

    const theirs = flatten(await sendThroughCurl(text, c.requests), {
      scheme: 'http', defaults: defaults.curl, hostFor: (h) => h,
    });
    const ourHost = `127.0.0.1:${echo.port}`;
    const mine = flatten(await sendThroughEngine({ ...request, url: onEcho(request.url) }), {
      scheme: new URL(request.url).protocol.replace(':', ''),
      defaults: defaults.ours,
      hostFor: (h) => (h === ourHost ? hostOf(request.url) : h),
    });
    assertAgree(theirs, mine, c, INTENDED);
  }

  test('arguments and answers of the two commands', async () => {
    const parsed = await call('parse_curl_command', { command: "curl -X post 'https://a.example/p?q=1' -d '{}'" });
    assert.match(parsed.ok.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual({ ...parsed.ok, id: 'x' }, {
      id: 'x', name: 'POST p', method: 'POST', url: 'https://a.example/p', params: [{ key: 'q', value: '1', enabled: true }],
      headers: [], auth: { type: 'none' }, body: { mode: 'json', content: '{}' }, assertions: [], extractors: [],
      timeoutMs: 15000, followRedirects: true,
    });
    assert.deepEqual(await call('parse_curl_command', { command: "curl 'x" }),
      { err: { code: 'INVALID_INPUT', message: 'Invalid input: unclosed quote in cURL command' } });
    assert.deepEqual(await call('parse_curl_command', {}),
      { err: 'invalid args `command` for command `parse_curl_command`: command parse_curl_command missing required key command' });

    // The request may come as an array of its fields; absent optional fields take their defaults.
    const printed = await call('export_curl_command', {
      request: ['r', 'n', 'put', 'https://a.example/{{p}}'],
      envVariables: [{ key: 'p', value: 'v' }],
      maskSecrets: true,
    });
    assert.equal(printed.ok, "curl -X PUT -g 'https://a.example/v'");

    // A URL that starts with a placeholder is taken as it is; the starter
    // collection's requests survive a copy and paste.
    const placeholder = await call('parse_curl_command', { command: "curl '{{baseUrl}}/api/health' -H 'Accept: application/json'" });
    assert.equal(placeholder.ok.url, '{{baseUrl}}/api/health');
    const again = await call('export_curl_command', { request: placeholder.ok, envVariables: [], maskSecrets: true });
    assert.equal(again.ok, "curl -g '{{baseUrl}}/api/health' -H 'Accept: application/json'");
    const back = await call('parse_curl_command', { command: again.ok });
    assert.deepEqual({ ...back.ok, id: 'x' }, { ...placeholder.ok, id: 'x' });
    const missing = await call('export_curl_command', { request: spec({}), envVariables: [] });
    assert.match(missing.err, /^invalid args `maskSecrets` for command `export_curl_command`: /);
  });

  test('every fixture file is listed', () => {
    const files = fs.readdirSync(FIXTURES).filter((f) => f.endsWith('.sh')).sort();
    assert.deepEqual(FIXTURE_CASES.map((c) => c.file).sort(), files);
  });

  for (const c of FIXTURE_CASES) {
    test(`fixture ${c.file}`, { skip: c.skip }, async () => {
      await differential(fs.readFileSync(path.join(FIXTURES, c.file), 'utf8'), c);
    });
  }

  for (const c of HAND_CASES) {
    test(`command: ${c.name}`, async () => {
      await differential(c.cmd, c);
    });
  }

  const VARIABLES = (base) => [
    { key: 'base', value: base, secret: false, enabled: true },
    { key: 'id', value: '42', secret: false, enabled: true },
    { key: 'tag', value: 'blue', secret: false, enabled: true },
    { key: 'token', value: "t0k'en\"$x", secret: true, enabled: true },
  ];

  for (const c of PRINT_CASES) {
    test(`printed: ${c.name}`, async () => {
      const envVariables = VARIABLES(`http://127.0.0.1:${echo.port}`);
      const printed = await call('export_curl_command', { request: c.request, envVariables, maskSecrets: false });
      assert.equal(typeof printed.ok, 'string', JSON.stringify(printed));
      const line = printed.ok;
      assert.ok(line.startsWith('curl '), line);

      if (c.curlRefuses) {
        const { result, records } = await capture(() => runBash(line, { port: echo.port, cwd: scratch.dir, env }));
        assert.notEqual(result.code, 0, `curl accepted ${line}`);
        assert.equal(records.length, 0);
        return;
      }
      const same = { scheme: 'http', hostFor: (h) => h };
      const theirs = flatten(await sendThroughCurl(line), { ...same, defaults: defaults.curl });
      const { result, records } = await capture(() => call('send_http_request', { request: c.request, envVariables }));
      assert.ok(result.ok, `send_http_request failed: ${JSON.stringify(result.err)}`);
      assert.equal(records.length, 1);
      const mine = flatten(records[0], { ...same, defaults: defaults.ours });
      assertAgree(theirs, mine, c, PRINT_INTENDED);
    });
  }

  // The round trip: every runnable command of the corpus and of the table
  // above, parsed and printed again, makes curl send what the send sends
  // for the parsed request, and the printed command parses back to it.
  const ROUND_TRIPS = [
    ...FIXTURE_CASES.filter((c) => !c.skip && !c.parseError)
      .map((c) => ({ name: c.file, text: () => fs.readFileSync(path.join(FIXTURES, c.file), 'utf8') })),
    ...HAND_CASES.filter((c) => !c.parseError).map((c) => ({ name: c.name, text: () => c.cmd })),
  ];
  for (const c of ROUND_TRIPS) {
    test(`round trip through curl: ${c.name}`, async () => {
      const parsed = await call('parse_curl_command', { command: c.text() });
      assert.ok(parsed.ok, JSON.stringify(parsed.err));
      const request = { ...parsed.ok, url: onEcho(parsed.ok.url) };
      const printed = await call('export_curl_command', { request, envVariables: [], maskSecrets: false });
      assert.equal(typeof printed.ok, 'string', JSON.stringify(printed));
      const same = { scheme: 'http', hostFor: (h) => h };
      const theirs = flatten(await sendThroughCurl(printed.ok), { ...same, defaults: defaults.curl });
      const mine = flatten(await sendThroughEngine(request), { ...same, defaults: defaults.ours });
      assertAgree(theirs, mine, {}, PRINT_INTENDED);

      const back = await call('parse_curl_command', { command: printed.ok });
      assert.ok(back.ok, JSON.stringify(back.err));
      for (const field of ['method', 'params', 'auth', 'body']) {
        assert.deepEqual(back.ok[field], request[field], `${field} after ${printed.ok}`);
      }
      assert.equal(new URL(back.ok.url).href, new URL(request.url).href);
    });
  }

  // Text from an imported file must never run as shell code when the
  // printed command is pasted. The method is upper-cased, so the payloads
  // are redirections, which need no command name.
  test('printed commands run no shell code', async () => {
    const marker = path.join(scratch.dir, 'PWNED');
    const url = `http://127.0.0.1:${echo.port}/m`;
    const hostile = [
      spec({ method: 'X$(>PWNED)', url }),
      spec({ method: 'GET;>PWNED', url }),
      spec({ method: 'GET`>PWNED`', url }),
      spec({ method: 'GET&&>PWNED', url }),
      spec({ method: 'GET >PWNED', url }),
      spec({
        url: `${url}'; touch ${marker}; echo '`,
        headers: [kv('X-Evil', `'; touch ${marker}; echo '`)],
        body: { mode: 'raw', content: `$(touch ${marker})'"'"'`, content_type: 'text/plain' },
      }),
      spec({ url, auth: { type: 'basic', username: `'$(touch ${marker})'`, password: '{{s}}' } }),
    ];
    for (const request of hostile) {
      for (const maskSecrets of [false, true]) {
        const envVariables = [{ key: 's', value: "'", secret: true, enabled: true }];
        const printed = await call('export_curl_command', { request, envVariables, maskSecrets });
        assert.equal(typeof printed.ok, 'string');
        await capture(() => runBash(printed.ok, { port: echo.port, cwd: scratch.dir, env }));
        assert.equal(fs.existsSync(marker), false, `ran shell code: ${printed.ok}`);
      }
    }
  });

  // "-d @name" makes curl read a local file and send it.
  test('a printed form never makes curl read a file', async () => {
    const secretFile = path.join(scratch.dir, 'secret=x');
    fs.writeFileSync(secretFile, 'LOCAL-FILE-CONTENT');
    const request = spec({
      method: 'POST',
      url: `http://127.0.0.1:${echo.port}/f`,
      body: { mode: 'form', fields: [kv(`@${path.join(scratch.dir, 'secret')}`, 'x')] },
    });
    const printed = await call('export_curl_command', { request, envVariables: [], maskSecrets: false });
    const rec = await sendThroughCurl(printed.ok);
    assert.ok(!rec.body.includes('LOCAL-FILE-CONTENT'), rec.body);
    assert.equal(rec.body, `${encodeURIComponent(`@${path.join(scratch.dir, 'secret')}`)}=x`);
  });

  test('a masked secret with shell quotes stays hidden', async () => {
    const envVariables = [{ key: 'token', value: "it's\\\"|$", secret: true, enabled: true }];
    const request = spec({
      url: `http://127.0.0.1:${echo.port}/m`,
      headers: [kv('X-T', '{{token}}')],
      body: { mode: 'graphql', query: 'query { t(v: "{{token}}") }', variables: '{"t":"{{token}}"}' },
    });
    const printed = await call('export_curl_command', { request, envVariables, maskSecrets: true });
    const line = printed.ok;
    assert.ok(!line.includes("it'\\''s"), line);
    assert.ok(!line.includes('|$'), line);
    const rec = await sendThroughCurl(line);
    assert.ok(!rec.body.includes("it's"), rec.body);
    assert.ok(!rec.rawHeaders.some((h) => h.includes("it's")), rec.rawHeaders.join('|'));
  });
});
