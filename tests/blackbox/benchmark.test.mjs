// "run_benchmark" and "cancel_benchmark" through harbinet-invoke, against
// nginx (Debian's nginx-light) and small node servers on 127.0.0.1 that
// this file starts and stops: exact request counts in nginx's access log,
// pooled connections, the bound on requests in flight, fresh dynamic values
// per request, outcomes and their histogram, progress messages and
// cancelling.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

import { freePort, portAccepts, startInvoke, tempDir } from './invoke.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const request = (url, over = {}) => ({
  id: 'b', name: 'bench', method: 'GET', url, params: [], headers: [],
  auth: { type: 'none' }, body: { mode: 'none' }, assertions: [], extractors: [],
  timeoutMs: 15000, followRedirects: true, ...over,
});

// A live harbinet-invoke; each call's answer and its channel messages.
function session() {
  const s = startInvoke(['--no-app-dir'], { timeoutMs: 60000 });
  const lines = [];
  s.child.stdout.on('data', (chunk) => { lines.push(chunk); });
  let next = 1;
  const messages = (id) => lines.join('').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    .filter((m) => m.id === id && m.channel === 'onProgress').map((m) => m.message);
  return {
    start(cmd, args) {
      const id = next++;
      s.send({ id, cmd, args });
      return id;
    },
    async answer(id) { return JSON.parse(await s.answer(id)); },
    async call(cmd, args) { return this.answer(this.start(cmd, args)); },
    messages,
    async waitForMessages(id, n) {
      for (let i = 0; i < 400 && messages(id).length < n; i++) await sleep(25);
      return messages(id);
    },
    close: () => s.close(),
  };
}

async function bench(config) {
  const s = session();
  try {
    const id = s.start('run_benchmark', { config, onProgress: true });
    const answer = await s.answer(id);
    return { answer, progress: s.messages(id) };
  } finally {
    await s.close();
  }
}

function checkProgress(progress, result) {
  const step = Math.max(1, Math.floor(result.totalRequests / 25));
  const completed = progress.map((p) => p.completed).sort((a, b) => a - b);
  const expected = [];
  for (let n = 1; n <= result.completed; n++) if (n % step === 0 || n === result.totalRequests) expected.push(n);
  assert.deepEqual(completed, expected);
  for (const p of progress) {
    assert.equal(p.runId, result.runId);
    assert.equal(p.total, result.totalRequests);
    // Each request is counted as succeeded or failed before completed.
    assert.ok(p.succeeded + p.failed >= p.completed && p.succeeded + p.failed <= result.completed, JSON.stringify(p));
    assert.equal(typeof p.currentQps, 'number');
  }
}

describe('run_benchmark against nginx', () => {
  let dir, cleanup, nginx, port;
  const logFile = () => path.join(dir, 'access.log');

  before(async () => {
    ({ dir, cleanup } = tempDir('harbinet-bb-nginx-'));
    port = await freePort();
    fs.writeFileSync(path.join(dir, 'nginx.conf'), [
      'daemon off;', 'master_process off;', 'worker_processes 1;',
      `pid ${dir}/nginx.pid;`, `error_log ${dir}/error.log;`,
      'events { worker_connections 512; }',
      'http {',
      "  log_format bench '$connection $request_uri';",
      `  access_log ${logFile()} bench;`,
      ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `  ${t}_temp_path ${dir}/tmp-${t};`),
      '  server {',
      `    listen 127.0.0.1:${port};`,
      '    location / { return 200 "ok\\n"; }',
      '    location = /missing { return 404; }',
      '    location = /moved { return 302 /; }',
      '  }',
      '}',
    ].join('\n'));
    nginx = spawn('/usr/sbin/nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')],
      { stdio: 'ignore' });
    for (let i = 0; i < 200 && !(await portAccepts(port)); i++) await sleep(50);
    assert.ok(await portAccepts(port), 'nginx did not start (nginx-light installed?)');
  });

  after(async () => {
    if (nginx && nginx.exitCode === null) {
      const exited = new Promise((r) => nginx.once('exit', r));
      nginx.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (nginx.exitCode === null) nginx.kill('SIGKILL');
    }
    cleanup();
  });

  // The access log's lines since `from` bytes, once `count` have come (nginx
  // writes a line just after its answer, so the last may trail the result).
  async function logLines(from, count) {
    let lines = [];
    for (let i = 0; i < 100; i++) {
      lines = fs.readFileSync(logFile(), 'utf8').slice(from).split('\n').filter(Boolean);
      if (lines.length >= count) break;
      await sleep(20);
    }
    await sleep(50);
    return fs.readFileSync(logFile(), 'utf8').slice(from).split('\n').filter(Boolean);
  }

  test('sends exactly totalRequests over at most concurrency pooled connections', async () => {
    for (const [concurrency, total] of [[8, 300], [1, 40], [64, 1000]]) {
      const from = fs.statSync(logFile()).size;
      const { answer, progress } = await bench({
        request: request(`http://127.0.0.1:${port}/hello`), concurrency, totalRequests: total, envVariables: [],
      });
      const result = answer.ok;
      assert.ok(result, JSON.stringify(answer));
      assert.match(result.runId, UUID_V4);
      assert.deepEqual([result.cancelled, result.totalRequests, result.completed, result.succeeded, result.failed],
        [false, total, total, total, 0]);
      assert.deepEqual(result.statusHistogram, { 200: total });
      assert.ok(result.minMs <= result.p50Ms && result.p50Ms <= result.p95Ms && result.p95Ms <= result.p99Ms
        && result.p99Ms <= result.maxMs, JSON.stringify(result));
      assert.ok(result.qps > 0);
      const lines = await logLines(from, total);
      assert.equal(lines.length, total, `concurrency ${concurrency}`);
      const connections = new Set(lines.map((l) => l.split(' ')[0]));
      assert.ok(connections.size <= concurrency, `${connections.size} connections for concurrency ${concurrency}`);
      checkProgress(progress, result);
      if (total === 300) assert.equal(progress.length, 25);
    }
  });

  test('a dynamic value is drawn afresh for every request', async () => {
    const from = fs.statSync(logFile()).size;
    const { answer } = await bench({
      request: request('{{base}}/u?id={{$uuid}}&n={{n}}'), concurrency: 4, totalRequests: 50,
      envVariables: [{ key: 'base', value: `http://127.0.0.1:${port}`, secret: false, enabled: true },
        { key: 'n', value: '7', secret: false, enabled: true }],
    });
    assert.equal(answer.ok.succeeded, 50);
    const uris = (await logLines(from, 50)).map((l) => l.split(' ')[1]);
    assert.equal(uris.length, 50);
    assert.equal(new Set(uris).size, 50);
    for (const u of uris) assert.match(u, /^\/u\?id=[0-9a-f-]{36}&n=7$/);
  });

  test('statuses and errors in the histogram', async () => {
    const missing = (await bench({ request: request(`http://127.0.0.1:${port}/missing`), concurrency: 2, totalRequests: 6 })).answer.ok;
    assert.deepEqual([missing.succeeded, missing.failed, missing.statusHistogram], [0, 6, { 404: 6 }]);
    const moved = (await bench({
      request: request(`http://127.0.0.1:${port}/moved`, { followRedirects: false }), concurrency: 2, totalRequests: 4,
    })).answer.ok;
    assert.deepEqual([moved.succeeded, moved.failed, moved.statusHistogram], [4, 0, { 302: 4 }]);
    const closed = await freePort();
    const down = (await bench({ request: request(`http://127.0.0.1:${closed}/`), concurrency: 3, totalRequests: 9 })).answer.ok;
    assert.deepEqual([down.completed, down.succeeded, down.failed, down.statusHistogram], [9, 0, 9, { NETWORK_ERR: 9 }]);
    assert.ok(down.maxMs >= down.minMs);
  });

  test('totals and concurrency are bounded', async () => {
    const from = fs.statSync(logFile()).size;
    const one = (await bench({ request: request(`http://127.0.0.1:${port}/zero`), concurrency: 0, totalRequests: 0 })).answer.ok;
    assert.deepEqual([one.totalRequests, one.completed, one.succeeded], [1, 1, 1]);
    assert.equal((await logLines(from, 1)).length, 1);
    const many = (await bench({ request: request(`http://127.0.0.1:${port}/many`), concurrency: 500, totalRequests: 5000 })).answer.ok;
    assert.deepEqual([many.totalRequests, many.completed, many.succeeded], [2000, 2000, 2000]);
  });

  test('a request that cannot be built fails the command before anything is sent', async () => {
    const s = session();
    try {
      const id = s.start('run_benchmark', { config: { request: request('not a url'), concurrency: 1, totalRequests: 3 }, onProgress: true });
      const answer = await s.answer(id);
      assert.equal(answer.err.code, 'INVALID_URL');
      assert.deepEqual(s.messages(id), []);
      const badMethod = await s.call('run_benchmark', {
        config: { request: request(`http://127.0.0.1:${port}/{{$uuid}}`, { method: 'BAD METHOD' }), concurrency: 1, totalRequests: 3 },
        onProgress: true,
      });
      assert.equal(badMethod.err.code, 'INVALID_INPUT');
      assert.equal((await s.call('run_benchmark', { config: { request: request('x'), concurrency: 1, totalRequests: 1 } })).err,
        'invalid args `onProgress` for command `run_benchmark`: command run_benchmark missing required key onProgress');
      assert.match((await s.call('run_benchmark', { config: { request: request('x'), concurrency: -1, totalRequests: 1 }, onProgress: true })).err,
        /^invalid args `config` for command `run_benchmark`: /);
    } finally {
      await s.close();
    }
  });
});

describe('run_benchmark against a node server that counts requests in flight', () => {
  let server, base, inFlight = 0, most = 0, received = 0, holdMs = 20;

  before(async () => {
    server = http.createServer((req, res) => {
      received += 1;
      inFlight += 1;
      most = Math.max(most, inFlight);
      setTimeout(() => { inFlight -= 1; res.end('ok'); }, holdMs);
    });
    server.keepAliveTimeout = 30000;
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => new Promise((r) => { server.closeAllConnections(); server.close(r); }));

  test('never more than min(concurrency, 64) in flight', async () => {
    holdMs = 20;
    for (const [concurrency, total, bound] of [[100, 400, 64], [3, 30, 3], [0, 5, 1]]) {
      most = 0;
      const { answer } = await bench({ request: request(`${base}/x`), concurrency, totalRequests: total });
      assert.equal(answer.ok.succeeded, total);
      assert.ok(most <= bound, `${most} in flight for concurrency ${concurrency}`);
      assert.ok(most >= Math.min(bound, 2), `only ${most} in flight for concurrency ${concurrency}`);
    }
  });

  test('cancelling stops new requests; those under way are counted', async () => {
    holdMs = 100;
    received = 0;
    const s = session();
    try {
      const id = s.start('run_benchmark', { config: { request: request(`${base}/slow`), concurrency: 2, totalRequests: 40 }, onProgress: true });
      const [first] = await s.waitForMessages(id, 1);
      assert.ok(first, 'no progress message');
      assert.equal((await s.call('cancel_benchmark', { runId: first.runId })).ok, true);
      assert.equal((await s.call('cancel_benchmark', { runId: first.runId })).ok, true);
      const result = (await s.answer(id)).ok;
      assert.equal(result.runId, first.runId);
      assert.equal(result.cancelled, true);
      assert.equal(result.totalRequests, 40);
      assert.ok(result.completed < 40, `completed ${result.completed}`);
      assert.equal(result.completed, received);
      assert.equal(result.succeeded, result.completed);
      assert.equal((await s.call('cancel_benchmark', { runId: first.runId })).ok, false);
    } finally {
      await s.close();
    }
  });
});
