// "send_http_request", the history it writes and "get_app_info", through
// harbinet-invoke, against a node HTTP server on 127.0.0.1 that this file
// starts and stops.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const INVOKE = process.env.HARBINET_INVOKE;
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Runs one harbinet-invoke process over `calls` ([cmd, args] pairs, sent
// one after another) and answers the answer lines in call order.
function invoke(calls, { env = {}, appArgs = ['--no-app-dir'] } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(INVOKE, appArgs, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('harbinet-invoke did not finish')); }, 60000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('close', () => {
      clearTimeout(timer);
      const byId = new Map();
      for (const line of out.split('\n').filter(Boolean)) {
        const msg = JSON.parse(line);
        if (msg.id !== undefined) byId.set(msg.id, msg);
      }
      resolve(calls.map((_, i) => byId.get(i + 1)));
    });
    calls.forEach(([cmd, args], i) => child.stdin.write(JSON.stringify({ id: i + 1, cmd, args: args ?? {} }) + '\n'));
    child.stdin.end();
  });
}

// Sends the calls one at a time in one process, each after the previous
// answer: the history's order is then the calls' order.
function invokeInTurn(calls, opts = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(INVOKE, opts.appArgs ?? ['--no-app-dir'],
      { env: { ...process.env, ...(opts.env ?? {}) }, stdio: ['pipe', 'pipe', 'inherit'] });
    const answers = [];
    let buffer = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('harbinet-invoke did not finish')); }, 120000);
    const next = () => {
      if (answers.length === calls.length) { child.stdin.end(); return; }
      const [cmd, args] = calls[answers.length];
      child.stdin.write(JSON.stringify({ id: answers.length + 1, cmd, args: args ?? {} }) + '\n');
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      buffer += d;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const msg = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        if (msg.id !== undefined) { answers.push(msg); next(); }
      }
    });
    child.on('error', reject);
    child.on('close', () => { clearTimeout(timer); resolve(answers); });
    next();
  });
}

const request = (over = {}) => ({
  id: 'r1', name: 'probe', method: 'GET', url: '', params: [], headers: [],
  auth: { type: 'none' }, body: { mode: 'none' }, assertions: [], extractors: [],
  timeoutMs: 15000, followRedirects: true, ...over,
});

describe('send_http_request and the history', () => {
  let server, base, refused;
  before(async () => {
    server = http.createServer((req, res) => {
      if (req.url === '/redirect') { res.writeHead(302, { Location: '/final' }); res.end(); return; }
      if (req.url === '/missing') { res.writeHead(404, { 'Content-Type': 'text/plain' }); res.end('no'); return; }
      if (req.url === '/echo') {
        const chunks = [];
        req.on('data', (d) => chunks.push(d));
        req.on('end', () => {
          res.writeHead(200, { 'Content-Type': 'text/plain', 'X-Type': req.headers['content-type'] ?? '' });
          res.end(Buffer.concat(chunks));
        });
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json', 'Set-Cookie': 'a=1' });
      res.end(JSON.stringify({ path: req.url, method: req.method }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    // A port with nobody on it.
    const probe = http.createServer();
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    refused = `http://127.0.0.1:${probe.address().port}/`;
    await new Promise((r) => probe.close(r));
  });
  after(() => new Promise((r) => server.close(r)));

  test('a send answers the record and records the resolved final URL', async () => {
    const before = Date.now();
    const sent = request({
      method: 'get', url: '{{baseUrl}}/redirect',
      assertions: [{ id: 'a1', kind: 'json_field_equals', target: 'path', expected: '/final', enabled: true }],
    });
    const [answer, history] = await invokeInTurn([
      ['send_http_request', { request: sent, envVariables: [{ key: 'baseUrl', value: base, secret: false, enabled: true }] }],
      ['list_history'],
    ]);
    const after = Date.now();
    assert.equal(answer.ok.status, 200);
    assert.equal(answer.ok.statusText, 'OK');
    assert.equal(answer.ok.finalUrl, `${base}/final`);
    assert.equal(answer.ok.contentType, 'application/json');
    assert.deepEqual(JSON.parse(answer.ok.body), { path: '/final', method: 'GET' });
    assert.equal(answer.ok.sizeBytes, Buffer.byteLength(answer.ok.body));
    assert.equal(answer.ok.truncated, false);
    assert.ok(answer.ok.headers.some((h) => h.key === 'set-cookie' && h.value === '[REDACTED]' && h.enabled));
    assert.equal(answer.ok.assertions.length, 1);
    assert.equal(answer.ok.assertions[0].passed, true);

    assert.equal(history.ok.length, 1);
    const entry = history.ok[0];
    assert.match(entry.id, UUID_V4);
    assert.ok(entry.timestampMs >= before && entry.timestampMs <= after);
    assert.equal(entry.method, 'get');  // as received
    assert.equal(entry.url, `${base}/final`);
    assert.equal(entry.status, 200);
    assert.equal(entry.durationMs, answer.ok.durationMs);
    assert.equal(entry.sizeBytes, answer.ok.sizeBytes);
    assert.deepEqual(entry.request, sent);  // placeholders unresolved
  });

  test('a 404 is recorded, a failed send is not', async () => {
    const [missing, down, badUrl, badMethod, history] = await invokeInTurn([
      ['send_http_request', { request: request({ url: `${base}/missing` }), envVariables: [] }],
      ['send_http_request', { request: request({ url: refused }), envVariables: [] }],
      ['send_http_request', { request: request({ url: 'nope' }), envVariables: [] }],
      ['send_http_request', { request: request({ method: ' ', url: base }), envVariables: [] }],
      ['list_history'],
    ]);
    assert.equal(missing.ok.status, 404);
    assert.equal(missing.ok.statusText, 'Not Found');
    assert.equal(missing.ok.body, 'no');
    assert.equal(down.err.code, 'HTTP_ERROR');
    assert.match(down.err.message, /^HTTP error: ./);
    assert.equal(badUrl.err.code, 'INVALID_URL');
    assert.match(badUrl.err.message, /^Invalid URL: nope: ./);
    assert.deepEqual(badMethod.err, { code: 'INVALID_INPUT', message: 'Invalid input: unsupported HTTP method:  ' });
    assert.deepEqual(history.ok.map((e) => e.status), [404]);
  });

  test('a GraphQL send writes the variables in the order they were written', async () => {
    const graphql = (variables) => request({
      method: 'POST', url: `${base}/echo`, body: { mode: 'graphql', query: 'query($b: ID) { t(b: $b) }', variables },
    });
    const [written, nested, blank] = await invoke([
      ['send_http_request', { request: graphql('{"b":"2","10":1,"a":3}'), envVariables: [] }],
      ['send_http_request', { request: graphql(' {"z": {"y": [2, {"x": "{{v}}", "w": null}], "a": 1.5}, "m": true} '),
        envVariables: [{ key: 'v', value: 'é', secret: false, enabled: true }] }],
      ['send_http_request', { request: graphql('  '), envVariables: [] }],
    ]);
    assert.equal(written.ok.body, '{"query":"query($b: ID) { t(b: $b) }","variables":{"b":"2","10":1,"a":3}}');
    assert.ok(written.ok.headers.some((h) => h.key === 'x-type' && h.value === 'application/json'));
    assert.equal(nested.ok.body,
      '{"query":"query($b: ID) { t(b: $b) }","variables":{"z":{"y":[2,{"x":"é","w":null}],"a":1.5},"m":true}}');
    assert.equal(blank.ok.body, '{"query":"query($b: ID) { t(b: $b) }","variables":{}}');
  });

  test('missing arguments are rejected by the shell', async () => {
    const [noVars, noRequest] = await invoke([
      ['send_http_request', { request: request({ url: base }) }],
      ['send_http_request', { envVariables: [] }],
    ]);
    assert.equal(noVars.err,
      'invalid args `envVariables` for command `send_http_request`: command send_http_request missing required key envVariables');
    assert.equal(noRequest.err,
      'invalid args `request` for command `send_http_request`: command send_http_request missing required key request');
  });

  test('the history keeps the newest 200 sends, newest first', async () => {
    const calls = [];
    for (let i = 0; i < 201; i++) {
      calls.push(['send_http_request', { request: request({ id: `r${i}`, url: `${base}/n/${i}` }), envVariables: [] }]);
    }
    calls.push(['list_history'], ['clear_history'], ['list_history']);
    const answers = await invokeInTurn(calls);
    const history = answers[201].ok;
    assert.equal(history.length, 200);
    assert.equal(history[0].request.id, 'r200');
    assert.equal(history[199].request.id, 'r1');
    assert.ok(!history.some((e) => e.request.id === 'r0'));
    assert.equal(answers[202].ok, null);
    assert.deepEqual(answers[203].ok, []);
  });
});

describe('get_app_info', () => {
  test('names the product and the temporary workspace when none is set', async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'harbinet-bb-info-'));
    try {
      const runtime = path.join(tmp, 'run');
      const env = { ...process.env, TMPDIR: tmp };
      delete env.XDG_RUNTIME_DIR;
      const [withRuntime] = await invoke([['get_app_info']], { env: { XDG_RUNTIME_DIR: runtime } });
      assert.deepEqual(withRuntime.ok, {
        name: 'Harbinet', version: '0.2.1', identifier: 'dev.harbinet.app',
        workspacePath: path.join(runtime, 'harbinet-workspace'),
      });
      const [noRuntime] = await new Promise((resolve, reject) => {
        const child = spawn(INVOKE, ['--no-app-dir'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
        let out = '';
        child.stdout.on('data', (d) => { out += d; });
        child.on('error', reject);
        child.on('close', () => resolve(out.split('\n').filter(Boolean).map((l) => JSON.parse(l))));
        child.stdin.end(JSON.stringify({ id: 1, cmd: 'get_app_info', args: {} }) + '\n');
      });
      assert.equal(noRuntime.ok.workspacePath, path.join(tmp, `harbinet-workspace-${process.getuid()}`));
      // Creating the folder is not this command's business.
      assert.ok(!fs.existsSync(noRuntime.ok.workspacePath));

      const appDir = path.join(tmp, 'app');
      const [withApp] = await invoke([['get_app_info']], { appArgs: ['--app-dir', appDir] });
      assert.equal(withApp.ok.workspacePath, path.join(appDir, 'workspace'));
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });
});

describe('secrets in what a send shows', () => {
  const MASK = '\u2022'.repeat(8);
  let server, port, refusedPort;
  before(async () => {
    server = http.createServer((req, res) => {
      const u = new URL(req.url, 'http://x');
      // A redirect that re-encodes its target with lower-case hex, as some
      // servers do.
      if (u.pathname === '/bounce') {
        const to = req.url.slice(req.url.indexOf('to=') + 3);
        res.writeHead(302, { Location: decodeURIComponent(to).replace(/%[0-9A-F]{2}/g, (m) => m.toLowerCase()) });
        res.end();
        return;
      }
      // The request line as the server saw it, in a header.
      res.writeHead(200, { 'Content-Type': 'text/plain', 'X-Seen': req.url });
      res.end('ok');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    const probe = http.createServer();
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    refusedPort = probe.address().port;
    await new Promise((r) => probe.close(r));
  });
  after(() => new Promise((r) => server.close(r)));

  const seen = { id: 'a1', kind: 'header_exists', target: 'X-Seen', expected: '', enabled: true };
  // Names ending in .localhost are loopback (the client resolves them itself).
  const cases = [
    {
      name: 'a mixed-case secret in the host comes back case-folded',
      secret: 'TeNaNtXy',
      url: () => `http://{{s}}.localhost:${port}/ok`,
      finalUrl: () => `http://${MASK}.localhost:${port}/ok`,
    },
    {
      name: 'a secret holding "#" is cut by the URL parser; the server sees the rest',
      secret: 'AbCdEfG#hIjKlM',
      url: () => `http://127.0.0.1:${port}/echo?key={{s}}`,
      finalUrl: () => `http://127.0.0.1:${port}/echo?key=${MASK}`,
      actual: `/echo?key=${MASK}`,
    },
    {
      // Path and query encode differently: "{" only in the path, "'" only in the query.
      name: 'a secret holding "?" in the path is split into path and query',
      secret: "Pa{Th1234?qUe'Ry",
      url: () => `http://127.0.0.1:${port}/{{s}}`,
      finalUrl: () => `http://127.0.0.1:${port}/${MASK}`,
      actual: `/${MASK}`,
    },
    {
      name: 'a redirect re-encodes the secret with lower-case hex',
      secret: 'Sl/as h+Plus',
      url: () => `http://127.0.0.1:${port}/bounce?to=${encodeURIComponent(`/landed?k=${encodeURIComponent('Sl/as h+Plus')}`)}`,
      finalUrl: () => `http://127.0.0.1:${port}/landed?k=${MASK}`,
      actual: `/landed?k=${MASK}`,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const envVariables = [{ key: 's', value: c.secret, secret: true, enabled: true }];
      const [answer, history] = await invokeInTurn([
        ['send_http_request', { request: request({ url: c.url(), assertions: [seen] }), envVariables }],
        ['list_history'],
      ]);
      assert.ok(answer.ok, JSON.stringify(answer));
      assert.equal(answer.ok.status, 200);
      assert.equal(answer.ok.finalUrl, c.finalUrl());
      assert.equal(history.ok[0].url, c.finalUrl());
      if (c.actual) assert.equal(answer.ok.assertions[0].actual, c.actual);
      // No four characters of the secret in a row anywhere but the body and
      // the headers, which stay as received.
      const shown = JSON.stringify([answer.ok.finalUrl, answer.ok.assertions, history.ok[0].url]).toLowerCase();
      for (let i = 0; i + 4 <= c.secret.length; i++) {
        const run = c.secret.slice(i, i + 4).toLowerCase();
        if (/[#?]/.test(run)) continue;
        assert.ok(!shown.includes(run) && !shown.includes(encodeURIComponent(run).toLowerCase()), `${run} in ${shown}`);
      }
    });
  }

  test('an error text does not show a secret the host case-folded', async () => {
    const envVariables = [{ key: 's', value: 'TeNaNtXy', secret: true, enabled: true }];
    const [failed, history] = await invokeInTurn([
      ['send_http_request', { request: request({ url: `http://{{s}}.localhost:${refusedPort}/` }), envVariables }],
      ['list_history'],
    ]);
    assert.equal(failed.err.code, 'HTTP_ERROR');
    assert.ok(!/tenantxy/i.test(failed.err.message), failed.err.message);
    assert.ok(failed.err.message.includes(`${MASK}.localhost`), failed.err.message);
    assert.deepEqual(history.ok, []);
  });
});
