// The mock server through harbinet-invoke, driven by real clients on
// 127.0.0.1: curl for exact replies, a raw socket for the preflight, ab for
// load; the mock-hit events come out on harbinet-invoke's standard output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';

import { startInvoke } from './invoke.mjs';

const HEALTH_BODY = '{"status":"ok","service":"harbinet-mock","version":"0.2.1"}';
const ITEMS_BODY = '{"created":true,"id":"item-001","engine":"harbinet"}';
const PREFLIGHT =
  'HTTP/1.1 204 No Content\r\n' +
  'Access-Control-Allow-Origin: *\r\n' +
  'Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\n' +
  'Access-Control-Allow-Headers: *\r\n' +
  'X-Mock-Engine: Harbinet\r\n' +
  'Content-Length: 0\r\n' +
  'Connection: close\r\n' +
  '\r\n';

function run(cmd, args, timeout = 60000) {
  return new Promise((resolve) => {
    execFile(cmd, args, { timeout, maxBuffer: 16 * 1024 * 1024, encoding: 'utf8' }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? 'killed') : 0, stdout, stderr });
    });
  });
}

const curl = (...args) => run('curl', ['-sS', '--max-time', '20', ...args]);

// Sends raw bytes and collects the reply up to the server's close.
function rawExchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
    socket.setTimeout(20000, () => socket.destroy(new Error('no reply in time')));
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', reject);
    socket.on('close', () => resolve(Buffer.concat(chunks)));
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// A session with the mock server started on a port the system picks.
async function mockSession(extraCalls = []) {
  const s = startInvoke(['--no-app-dir'], { timeoutMs: 120000 });
  let id = 0;
  s.call = async (cmd, args = {}) => {
    id += 1;
    s.send({ id, cmd, args });
    return JSON.parse(await s.answer(id));
  };
  for (const [cmd, args] of extraCalls) await s.call(cmd, args);
  const started = await s.call('mock_start', { port: 0 });
  assert.ok(started.ok, JSON.stringify(started));
  s.port = started.ok.port;
  s.started = started.ok;
  return s;
}

const hitEvents = (lines) =>
  lines.filter((l) => l.startsWith('{"event":"harbinet://mock-hit"')).map((l) => JSON.parse(l));

test('curl sees the default rules, the JSON 404 and the events', async () => {
  const s = await mockSession();
  assert.equal(s.started.running, true);
  assert.notEqual(s.port, 9099);
  const base = `http://127.0.0.1:${s.port}`;

  const health = await curl('-si', `${base}/api/health`);
  assert.equal(health.code, 0, health.stderr);
  assert.equal(
    health.stdout,
    'HTTP/1.1 200 OK\r\n' +
      'Content-Type: application/json\r\n' +
      'Access-Control-Allow-Origin: *\r\n' +
      'X-Mock-Engine: Harbinet\r\n' +
      `Content-Length: ${HEALTH_BODY.length}\r\n` +
      'Connection: close\r\n' +
      '\r\n' +
      HEALTH_BODY,
  );

  const items = await curl('-si', '-X', 'POST', '--data', '{"name":"x"}', `${base}/api/items/42?x=1`);
  assert.equal(
    items.stdout,
    'HTTP/1.1 201 Created\r\n' +
      'Content-Type: application/json\r\n' +
      'Access-Control-Allow-Origin: *\r\n' +
      'X-Mock-Engine: Harbinet\r\n' +
      `Content-Length: ${ITEMS_BODY.length}\r\n` +
      'Connection: close\r\n' +
      '\r\n' +
      ITEMS_BODY,
  );

  const missing = await curl('-si', '-X', 'DELETE', `${base}/nothing`);
  const body = '{"error":"no mock route matched","method":"DELETE","path":"/nothing"}';
  assert.equal(
    missing.stdout,
    'HTTP/1.1 404 Not Found\r\n' +
      'Content-Type: application/json\r\n' +
      'Access-Control-Allow-Origin: *\r\n' +
      `Content-Length: ${body.length}\r\n` +
      'Connection: close\r\n' +
      '\r\n' +
      body,
  );

  const status = await s.call('mock_status');
  assert.deepEqual(status.ok.rules.map((r) => r.hitCount), [1, 1]);
  const done = await s.close();
  assert.equal(done.code, 0);
  assert.deepEqual(
    done.lines.filter((l) => l.includes('harbinet://mock-hit')),
    [
      '{"event":"harbinet://mock-hit","payload":{"ruleId":"mock-health","hitCount":1}}',
      '{"event":"harbinet://mock-hit","payload":{"ruleId":"mock-items","hitCount":1}}',
    ],
  );
});

test('an unanswered OPTIONS gets the 225-byte preflight and counts nothing', async () => {
  const s = await mockSession();
  const reply = await rawExchange(s.port, 'OPTIONS /api/health HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n\r\n');
  assert.equal(reply.length, 225);
  assert.equal(reply.toString('latin1'), PREFLIGHT);
  const viaCurl = await curl('-si', '-X', 'OPTIONS', `http://127.0.0.1:${s.port}/api/items`);
  assert.equal(viaCurl.stdout, PREFLIGHT);
  const status = await s.call('mock_status');
  assert.deepEqual(status.ok.rules.map((r) => r.hitCount), [0, 0]);
  const done = await s.close();
  assert.deepEqual(hitEvents(done.lines), []);
});

test('a delayed rule answers after its delay without holding up other requests', async () => {
  const slow = {
    id: 'slow', name: 'Slow', method: 'GET', path: '/slow', matchPrefix: false, status: 202,
    delayMs: 1500, headers: [], body: 'late', enabled: true, hitCount: 0,
  };
  const s = await mockSession([['mock_update_rules', { rules: [slow, { ...slow, id: 'fast', path: '/fast', delayMs: 0, body: 'soon' }] }]]);
  const base = `http://127.0.0.1:${s.port}`;
  const order = [];
  const t0 = Date.now();
  const slowReply = curl('-si', `${base}/slow`).then((r) => { order.push('slow'); return { ...r, ms: Date.now() - t0 }; });
  await new Promise((r) => setTimeout(r, 200));
  const fastReply = curl('-s', `${base}/fast`).then((r) => { order.push('fast'); return r; });
  const [late, soon] = await Promise.all([slowReply, fastReply]);
  assert.equal(soon.stdout, 'soon');
  assert.ok(late.stdout.startsWith('HTTP/1.1 202 Accepted\r\n'), late.stdout);
  assert.ok(late.stdout.endsWith('\r\n\r\nlate'));
  assert.ok(late.ms >= 1500, `answered after ${late.ms} ms`);
  assert.deepEqual(order, ['fast', 'slow']);
  await s.close();
});

test('ab -n 2000 -c 64: every request answered, counted and reported once', async () => {
  const s = await mockSession();
  const ab = await run('ab', ['-q', '-n', '2000', '-c', '64', '-s', '20', `http://127.0.0.1:${s.port}/api/health`], 120000);
  assert.equal(ab.code, 0, ab.stderr + ab.stdout);
  assert.match(ab.stdout, /Complete requests:\s+2000\n/);
  assert.match(ab.stdout, /Failed requests:\s+0\n/);
  assert.doesNotMatch(ab.stdout, /Non-2xx responses/);
  const status = await s.call('mock_status');
  assert.equal(status.ok.rules[0].hitCount, 2000);
  const done = await s.close();
  const events = hitEvents(done.lines);
  assert.equal(events.length, 2000);
  assert.ok(events.every((e) => e.payload.ruleId === 'mock-health'));
  const counts = events.map((e) => e.payload.hitCount).sort((a, b) => a - b);
  assert.deepEqual(counts, Array.from({ length: 2000 }, (_, i) => i + 1));
});

test('starting again on the same port, stopping, and the bind error', async () => {
  const s = await mockSession();
  const port = s.port;
  const again = await s.call('mock_start', { port });
  assert.equal(again.ok?.port, port, JSON.stringify(again));
  assert.equal(again.ok.running, true);
  assert.equal((await curl('-s', `http://127.0.0.1:${port}/api/health`)).stdout, HEALTH_BODY);

  const stopped = await s.call('mock_stop');
  assert.deepEqual([stopped.ok.running, stopped.ok.port], [false, 9099]);
  assert.equal(await canConnect(port), false, 'the listener is closed once mock_stop has answered');
  const restarted = await s.call('mock_start', { port });
  assert.equal(restarted.ok?.port, port, JSON.stringify(restarted));

  // A port that someone else holds.
  const other = net.createServer();
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const taken = other.address().port;
  const failed = await s.call('mock_start', { port: taken });
  other.close();
  assert.deepEqual(failed.err, {
    code: 'SERVER_ERROR',
    message: `Server error: mock bind 127.0.0.1:${taken} failed: Address already in use`,
  });
  // The start stopped the running server before its bind failed.
  assert.equal((await s.call('mock_status')).ok.running, false);
  assert.equal(await canConnect(port), false);

  const bad = await s.call('mock_start', { port: 70000 });
  assert.equal(typeof bad.err, 'string');
  assert.match(bad.err, /^invalid args `port` for command `mock_start`: /);
  await s.close();
});

test('after the exit handler no listener is left', async () => {
  const s = await mockSession();
  const port = s.port;
  const before = await run('ss', ['-Hltn', `sport = :${port}`]);
  assert.equal(before.stdout.trim().split('\n').filter(Boolean).length, 1, before.stdout);
  // A connection still waiting for its first bytes does not hold up the exit.
  const idle = net.connect(port, '127.0.0.1');
  idle.on('error', () => {});
  await new Promise((r) => idle.on('connect', r));
  const done = await s.close();
  idle.destroy();
  assert.equal(done.code, 0);
  const after = await run('ss', ['-Hltn', `sport = :${port}`]);
  assert.equal(after.stdout.trim(), '');
  assert.equal(await canConnect(port), false);
});

// A head that arrives in two parts is answered as a whole, not from the
// first part alone (which would be a 404 for /api/he).
test('a request head sent in two parts 0.3 s apart is answered whole', async () => {
  const s = await mockSession();
  try {
    const reply = await new Promise((resolve, reject) => {
      const chunks = [];
      const socket = net.connect(s.port, '127.0.0.1', () => {
        socket.write('GET /api/he');
        setTimeout(() => socket.write('alth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'), 300);
      });
      socket.setTimeout(20000, () => socket.destroy(new Error('no reply in time')));
      socket.on('data', (d) => chunks.push(d));
      socket.on('error', reject);
      socket.on('close', () => resolve(Buffer.concat(chunks).toString()));
    });
    assert.match(reply, /^HTTP\/1\.1 200 OK\r\n/);
    assert.ok(reply.endsWith(`\r\n\r\n${HEALTH_BODY}`), reply);
  } finally {
    await s.close();
  }
});

// Replies that every client would refuse are refused when the rules come in.
test('mock_update_rules refuses interim statuses and header names that are not tokens', async () => {
  const s = await mockSession();
  try {
    const rule = { id: 'r', name: 'R', method: 'GET', path: '/r', status: 200, headers: [], body: '' };
    for (const status of [100, 103, 199]) {
      const answer = await s.call('mock_update_rules', { rules: [{ ...rule, status }] });
      assert.equal(answer.err, `invalid args \`rules\` for command \`mock_update_rules\`: invalid value: integer \`${status}\`, expected an HTTP status code from 200 to 999`);
    }
    const spaced = await s.call('mock_update_rules', { rules: [{ ...rule, headers: [{ key: 'X Bad', value: '1', enabled: true }] }] });
    assert.match(spaced.err, /^invalid args `rules` for command `mock_update_rules`: invalid value: header name `X Bad` of rule `r`, expected an HTTP token/);
    // Nothing was replaced: the default rules still answer.
    const health = await curl('-s', `http://127.0.0.1:${s.port}/api/health`);
    assert.equal(health.stdout, HEALTH_BODY);
  } finally {
    await s.close();
  }
});
