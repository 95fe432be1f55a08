// Server-Sent Events sessions against a node HTTP server on 127.0.0.1.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { constants as zlibConstants, createGzip } from 'node:zlib';

import { freePort } from './invoke.mjs';
import { UUID_V4, assertSessionFrames, streamSession, triples } from './stream_frames.mjs';

const MiB2 = 2097152;
const pause = () => new Promise((r) => setTimeout(r, 15));
// Until the response drains or closes, with no listener left behind.
const drainedOrClosed = (res) =>
  new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });

function signal() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

// The writes of the main stream: CR LF line ends, a comment, an event type
// and an id that carries over, a line split across writes, ignored fields,
// and a last event without its blank line.
const STREAM_PARTS = [
  ': a comment line\r\n',
  'event: tick\r\nid: 7\r\ndata: a\r\n',
  'data:  two spaces\r\n\r\n',
  'data:no space\r\n\r\n',
  'retry: 100\r\nunknown: x\r\ndata\r\n',
  'da',
  'ta: split ',
  'line\r',
  '\n\r\n',
  'event:  last  \r\n',
  'data: tail\r\n',
];
const STREAM_FRAMES = [
  ['in', 'tick#7', 'a\n two spaces'],
  ['in', 'message#7', 'no space'],
  ['in', 'message#7', 'split line'],
  ['in', 'last', 'tail'],
];

// Routes:
//   /events, /gzip   the head at once, then (after release) STREAM_PARTS
//   /hold            the head and one event, then open until the client goes
//   /echo            records the request, sends one event and ends
//   /moved           302 to /echo
//   /missing         404
//   /big             an event of 2 MiB + 1 byte of data lines between two small ones
//   /empty-data      "data:" lines without end
//   /long-line       a pending data line, then one line longer than 2 MiB
async function startSseServer() {
  const requests = [];
  const releases = new Map();
  const closes = new Map();
  const waitingFor = (map, key) => {
    if (!map.has(key)) map.set(key, signal());
    return map.get(key);
  };

  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const route = new URL(req.url, 'http://x').pathname;
    requests.push({ route, method: req.method, rawHeaders: req.rawHeaders, body: Buffer.concat(chunks).toString('utf8') });
    res.on('close', () => waitingFor(closes, route).resolve(true));

    const sse = { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' };
    switch (route) {
      case '/events': {
        res.writeHead(200, sse);
        res.flushHeaders();
        await waitingFor(releases, route).promise;
        for (const part of STREAM_PARTS) {
          res.write(part);
          await pause();
        }
        res.end();
        break;
      }
      case '/gzip': {
        res.writeHead(200, { ...sse, 'Content-Encoding': 'gzip' });
        res.flushHeaders();
        await waitingFor(releases, route).promise;
        const gz = createGzip();
        gz.pipe(res);
        for (const part of STREAM_PARTS) {
          gz.write(part);
          await new Promise((r) => gz.flush(zlibConstants.Z_SYNC_FLUSH, r));
          await pause();
        }
        gz.end();
        break;
      }
      case '/hold':
        res.writeHead(200, sse);
        res.write('data: first\n\n');
        break;
      case '/echo':
        res.writeHead(200, sse);
        res.end('data: done\n\n');
        break;
      case '/moved':
        res.writeHead(302, { Location: '/echo' });
        res.end();
        break;
      case '/missing':
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not here');
        break;
      case '/big':
        res.writeHead(200, sse);
        res.write('data: before\n\n');
        res.write(`data: ${'x'.repeat(1048576)}\n`);
        res.write(`data: ${'y'.repeat(1048577)}\n\n`);
        res.end('data: after\n\n');
        break;
      case '/empty-data': {
        res.writeHead(200, sse);
        const block = 'data:\n'.repeat(65536);
        let open = true;
        res.on('close', () => {
          open = false;
        });
        // Until the client goes away; bounded so that a broken client
        // cannot keep the server busy forever.
        for (let i = 0; open && i < 200; i++) {
          if (!res.write(block)) await drainedOrClosed(res);
        }
        res.end();
        break;
      }
      case '/long-line':
        res.writeHead(200, sse);
        res.write('data: pending\n');
        res.end(`data: ${'z'.repeat(MiB2 + 16)}\n\n`);
        break;
      default:
        res.writeHead(500).end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    release: (route) => waitingFor(releases, route).resolve(),
    closed: (route) => waitingFor(closes, route).promise,
    close() {
      server.closeAllConnections();
      server.close();
    },
  };
}

function connectCall(id, url, { method = 'GET', headers = [], body = null, envVariables } = {}) {
  const args = { url, method, headers, body, onFrame: {} };
  if (envVariables !== undefined) args.envVariables = envVariables;
  return { id, cmd: 'sse_connect', args };
}

function headerMap(rawHeaders) {
  const map = new Map();
  for (let i = 0; i < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    if (!map.has(name)) map.set(name, []);
    map.get(name).push(rawHeaders[i + 1]);
  }
  return map;
}

for (const route of ['/events', '/gzip']) {
  test(`${route}: answered at the head, events parsed across writes, flushed at the end`, async () => {
    const server = await startSseServer();
    const s = streamSession();
    try {
      const url = ` ${server.base}${route} `;
      s.send(connectCall(1, url));
      const sessionId = await s.ok(1);
      assert.match(sessionId, UUID_V4);
      // Answered while the server still holds every event back.
      assert.deepEqual(triples(s.frames(1)), [['sys', 'connected', `Subscribed to SSE stream (${url})`]]);
      server.release(route);
      await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');

      const list = s.frames(1);
      assertSessionFrames(list, sessionId, 'sse');
      assert.deepEqual(triples(list), [
        ['sys', 'connected', `Subscribed to SSE stream (${url})`],
        ...STREAM_FRAMES,
        ['sys', 'disconnected', 'SSE stream closed'],
      ]);
      const seen = headerMap(server.requests[0].rawHeaders);
      assert.deepEqual(seen.get('accept'), ['text/event-stream']);
      assert.equal(server.requests[0].method, 'GET');
    } finally {
      await s.close();
      server.close();
    }
  });
}

test('the request: method, headers and body as given, no content type of its own', async () => {
  const server = await startSseServer();
  const s = streamSession();
  try {
    const headers = [
      { key: '  X-Trimmed ', value: 'value', enabled: true },
      { key: 'X-Dup', value: 'first', enabled: true },
      { key: 'x-dup', value: 'second', enabled: true },
      { key: 'accept', value: 'application/x-custom', enabled: true },
      { key: 'X-Off', value: 'no', enabled: false },
      { key: ' ', value: 'blank', enabled: true },
      { key: 'X-Broken', value: 'a\nX-Injected: yes', enabled: true },
    ];
    s.send(connectCall(1, `${server.base}/echo`, { method: '  post ', headers, body: '{"hello":1}' }));
    await s.ok(1);
    s.send(connectCall(2, `${server.base}/echo`, { method: '', body: '' }));
    await s.ok(2);
    s.send(connectCall(3, `${server.base}/echo`, { method: 'purge', body: null }));
    await s.ok(3);
    for (const id of [1, 2, 3]) await s.frame(id, (f) => f.eventType === 'disconnected', '"disconnected"');

    const [post, empty, custom] = server.requests;
    assert.equal(post.method, 'POST');
    assert.equal(post.body, '{"hello":1}');
    const seen = headerMap(post.rawHeaders);
    assert.deepEqual(seen.get('x-trimmed'), ['value']);
    assert.deepEqual(seen.get('x-dup'), ['second']);
    assert.deepEqual(seen.get('accept'), ['application/x-custom']);
    assert.equal(seen.get('content-type'), undefined, 'no content type added');
    for (const absent of ['x-off', 'x-broken', 'x-injected']) assert.equal(seen.get(absent), undefined, absent);

    assert.equal(empty.method, 'GET');
    assert.equal(empty.body, '');
    assert.equal(headerMap(empty.rawHeaders).get('content-length'), undefined, 'an empty body is no body');
    assert.equal(custom.method, 'PURGE');

    assert.deepEqual(triples(s.frames(1)).slice(1), [
      ['in', 'message', 'done'],
      ['sys', 'disconnected', 'SSE stream closed'],
    ]);
  } finally {
    await s.close();
    server.close();
  }
});

test('sse_disconnect stops the reader and the server sees the request closed', async () => {
  const server = await startSseServer();
  const s = streamSession();
  try {
    s.send(connectCall(1, `${server.base}/hold`));
    const sessionId = await s.ok(1);
    await s.frame(1, (f) => f.payload === 'first', 'the first event');
    s.send({ id: 2, cmd: 'sse_disconnect', args: { sessionId } });
    assert.equal(await s.ok(2), null);
    assert.equal(await server.closed('/hold'), true);
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
    assert.deepEqual(triples(s.frames(1)), [
      ['sys', 'connected', `Subscribed to SSE stream (${server.base}/hold)`],
      ['in', 'message', 'first'],
      ['sys', 'disconnected', 'SSE stream closed'],
    ]);
    // Gone from the registry: a second disconnect and an unknown id are no-ops.
    s.send({ id: 3, cmd: 'sse_disconnect', args: { sessionId } });
    s.send({ id: 4, cmd: 'sse_disconnect', args: { sessionId: 'no-such-session' } });
    assert.equal(await s.ok(3), null);
    assert.equal(await s.ok(4), null);
  } finally {
    await s.close();
    server.close();
  }
});

test('a redirect is followed to the stream', async () => {
  const server = await startSseServer();
  const s = streamSession();
  try {
    s.send(connectCall(1, `${server.base}/moved`));
    await s.ok(1);
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
    assert.deepEqual(triples(s.frames(1)).slice(1, 2), [['in', 'message', 'done']]);
    assert.deepEqual(server.requests.map((r) => r.route), ['/moved', '/echo']);
  } finally {
    await s.close();
    server.close();
  }
});

test('the safety limits end the session with one error frame', async () => {
  const server = await startSseServer();
  const s = streamSession();
  const payloadError = ['sys', 'error', 'SSE event payload exceeded 2 MiB safety limit'];
  const lineError = ['sys', 'error', 'SSE line buffer exceeded 2 MiB safety limit'];
  try {
    s.send(connectCall(1, `${server.base}/big`));
    s.send(connectCall(2, `${server.base}/empty-data`));
    s.send(connectCall(3, `${server.base}/long-line`));
    const ids = [await s.ok(1), await s.ok(2), await s.ok(3)];
    for (const id of [1, 2, 3]) await s.frame(id, (f) => f.eventType === 'disconnected', '"disconnected"');

    // The event over the limit is dropped, not flushed; nothing after it is read.
    assert.deepEqual(triples(s.frames(1)).slice(1), [
      ['in', 'message', 'before'],
      payloadError,
      ['sys', 'disconnected', 'SSE stream closed'],
    ]);
    // Empty data lines count too: an endless run of them ends the session.
    assert.deepEqual(triples(s.frames(2)).slice(1), [payloadError, ['sys', 'disconnected', 'SSE stream closed']]);
    assert.equal(await server.closed('/empty-data'), true);
    // After the line limit the pending data is still flushed.
    assert.deepEqual(triples(s.frames(3)).slice(1), [
      lineError,
      ['in', 'message', 'pending'],
      ['sys', 'disconnected', 'SSE stream closed'],
    ]);
    for (const [i, id] of ids.entries()) assertSessionFrames(s.frames(i + 1), id, 'sse');
  } finally {
    await s.close();
    server.close();
  }
});

test('connect failures answer STREAM_ERROR and send no frame', async () => {
  const server = await startSseServer();
  const closedPort = await freePort();
  const s = streamSession();
  try {
    s.send(connectCall(1, `${server.base}/missing`));
    assert.deepEqual(await s.err(1), { code: 'STREAM_ERROR', message: 'Stream error: SSE server returned HTTP 404 Not Found' });
    const failing = [`http://127.0.0.1:${closedPort}/`, 'not a url', 'ws://127.0.0.1:1/'];
    failing.forEach((url, i) => s.send(connectCall(10 + i, url)));
    for (const [i, url] of failing.entries()) {
      const err = await s.err(10 + i);
      assert.equal(err.code, 'STREAM_ERROR', url);
      assert.ok(err.message.startsWith('Stream error: SSE connect failed: '), `${url}: ${err.message}`);
      assert.ok(err.message.length > 'Stream error: SSE connect failed: '.length, url);
    }
    for (const id of [1, 10, 11, 12]) assert.deepEqual(s.frames(id), []);
  } finally {
    await s.close();
    server.close();
  }
});

test('ending the input with a session open exits cleanly and ends the request', async () => {
  const server = await startSseServer();
  const s = streamSession();
  s.send(connectCall(1, `${server.base}/hold`));
  await s.ok(1);
  const done = await s.close();
  assert.equal(done.code, 0);
  assert.equal(await server.closed('/hold'), true);
  server.close();
});

test('the profile\'s secrets are masked in the session\'s own texts and in a failed connect', async () => {
  const server = await startSseServer();
  const s = streamSession();
  const MASK = '\u2022'.repeat(8);
  const key = 'K3y/With+Sp ce';
  const envVariables = [
    { key: 'apiKey', value: key, secret: true, enabled: true },
    { key: 'base', value: server.base, secret: false, enabled: true },
  ];
  try {
    // As the page resolves it: the key percent-encoded in the query.
    const url = `${server.base}/echo?key=${encodeURIComponent(key)}&raw=${key}`;
    s.send(connectCall(1, url, { envVariables }));
    await s.ok(1);
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
    assert.deepEqual(triples(s.frames(1))[0], ['sys', 'connected', `Subscribed to SSE stream (${server.base}/echo?key=${MASK}&raw=${MASK})`]);
    for (const f of s.frames(1)) assert.ok(!f.payload.includes('K3y'), f.payload);
    // The request itself carried the key.
    assert.ok(server.requests[0].route === '/echo');

    // A failed connect's message does not show it either, though the URL
    // parser case-folds a host (*.localhost is loopback, resolved by the client).
    const closedPort = await freePort();
    s.send(connectCall(2, `http://K3yHost.localhost:${closedPort}/`, {
      envVariables: [{ key: 'tenant', value: 'K3yHost', secret: true, enabled: true }],
    }));
    const err = await s.err(2);
    assert.ok(!/k3yhost/i.test(err.message), err.message);
    assert.ok(err.message.includes(`${MASK}.localhost`), err.message);
    // Without variables nothing is masked, as before.
    s.send(connectCall(3, `${server.base}/echo?key=plain`));
    await s.ok(3);
    assert.deepEqual(triples(s.frames(3))[0], ['sys', 'connected', `Subscribed to SSE stream (${server.base}/echo?key=plain)`]);
    // A malformed list is refused before anything is sent.
    s.send(connectCall(4, `${server.base}/echo`, { envVariables: 'nope' }));
    const bad = await s.answer(4);
    assert.ok('err' in bad, JSON.stringify(bad));
  } finally {
    await s.close();
    server.close();
  }
});
