// WebSocket sessions against real peers on 127.0.0.1: a server of the `ws`
// package (plain and over TLS) and a raw one that never answers a close.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { WebSocketServer } from 'ws';

import { tempDir, freePort } from './invoke.mjs';
import { UUID_V4, assertSessionFrames, streamSession, triples } from './stream_frames.mjs';

// A promise with its resolver, for what a server sees.
function signal() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

// The test peer: on each connection it sends an empty binary message, a
// 3-byte binary message and a text, pings, echoes what it gets as
// "echo:<text>", closes with 1000 on "bye" and drops the connection without
// a close frame on "drop". Each connection is recorded:
// raw handshake headers, request URL, SNI name, the pong and the close code.
async function startWsServer({ tls } = {}) {
  const server = tls ? createHttpsServer({ key: tls.key, cert: tls.cert }) : createHttpServer();
  const wss = new WebSocketServer({ server });
  const connections = [];
  const next = [];
  wss.on('connection', (sock, req) => {
    const pong = signal();
    const closed = signal();
    const record = {
      rawHeaders: req.rawHeaders,
      url: req.url,
      servername: req.socket.servername,
      pong: pong.promise,
      closeCode: closed.promise,
    };
    connections.push(record);
    sock.on('pong', () => pong.resolve(true));
    sock.on('close', (code) => closed.resolve(code));
    sock.on('message', (data, isBinary) => {
      const text = data.toString('utf8');
      if (!isBinary && text === 'bye') sock.close(1000, 'bye');
      else if (!isBinary && text === 'drop') sock.terminate();
      else sock.send(`echo:${text}`);
    });
    sock.send(Buffer.alloc(0), { binary: true });
    sock.send(Buffer.from([1, 2, 3]), { binary: true });
    sock.send('welcome ü');
    sock.ping();
    for (const w of next.splice(0)) w(record);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    port,
    connections,
    // The next (or an already made) connection's record.
    connection(index) {
      if (connections[index]) return Promise.resolve(connections[index]);
      return new Promise((resolve) => next.push(resolve)).then(() => this.connection(index));
    },
    async close() {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.close();
      server.closeAllConnections?.();
    },
  };
}

// A peer that completes the opening handshake and then reads forever: it
// never answers a close frame and never closes. Records what it read after
// the handshake.
async function startSilentServer() {
  const after = [];
  const gotBytes = [];
  const server = createTcpServer((sock) => {
    let head = Buffer.alloc(0);
    let upgraded = false;
    sock.on('data', (chunk) => {
      if (upgraded) {
        after.push(chunk);
        for (const w of gotBytes.splice(0)) w();
        return;
      }
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      const key = /sec-websocket-key:\s*(\S+)/i.exec(head.subarray(0, end).toString('latin1'))[1];
      const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
      sock.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      upgraded = true;
      if (head.length > end + 4) after.push(head.subarray(end + 4));
    });
    sock.on('error', () => {});
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    port: server.address().port,
    received: () => Buffer.concat(after),
    async waitForBytes(n) {
      while (Buffer.concat(after).length < n) await new Promise((r) => gotBytes.push(r));
    },
    close() {
      server.close();
    },
  };
}

// An HTTP server that declines every upgrade with 404.
async function startDecliningServer() {
  const server = createHttpServer((req, res) => {
    res.writeHead(404).end('no');
  });
  server.on('upgrade', (req, sock) => {
    sock.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, close: () => server.close() };
}

function connectCall(id, url, headers = [], envVariables = undefined) {
  const args = { url, headers, onFrame: {} };
  if (envVariables !== undefined) args.envVariables = envVariables;
  return { id, cmd: 'ws_connect', args };
}

// Header values by lower-case name, every occurrence kept.
function headerMap(rawHeaders) {
  const map = new Map();
  for (let i = 0; i < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    if (!map.has(name)) map.set(name, []);
    map.get(name).push(rawHeaders[i + 1]);
  }
  return map;
}

test('a session relays frames in the order made, answers pings and closes without a code', async () => {
  const server = await startWsServer();
  const s = streamSession();
  try {
    const url = `  ws://127.0.0.1:${server.port}/ws?room=1  `;
    s.send(connectCall(1, url));
    const sessionId = await s.ok(1);
    assert.match(sessionId, UUID_V4);
    // "connected" is sent before the answer, with the URL exactly as given.
    const connected = s.frames(1)[0];
    assert.deepEqual(triples([connected]), [['sys', 'connected', `Connected to ${url}`]]);

    const conn = await server.connection(0);
    assert.equal(conn.url, '/ws?room=1');
    assert.equal(await conn.pong, true, 'the ping is answered');
    await s.frame(1, (f) => f.eventType === 'text' && f.direction === 'in', 'the welcome text');

    s.send({ id: 2, cmd: 'ws_send', args: { sessionId, payload: 'hello' } });
    assert.equal(await s.ok(2), null);
    await s.frame(1, (f) => f.payload === 'echo:hello', 'the echo');

    s.send({ id: 3, cmd: 'ws_disconnect', args: { sessionId } });
    assert.equal(await s.ok(3), null);
    assert.equal(await conn.closeCode, 1005, 'a close frame without status code');
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');

    const list = s.frames(1);
    assertSessionFrames(list, sessionId, 'ws');
    assert.deepEqual(triples(list), [
      ['sys', 'connected', `Connected to ${url}`],
      ['in', 'binary', '<0 bytes binary frame>'],
      ['in', 'binary', '<3 bytes binary frame>'],
      ['in', 'text', 'welcome ü'],
      ['out', 'text', 'hello'],
      ['in', 'text', 'echo:hello'],
      ['sys', 'disconnected', 'WebSocket closed'],
    ]);

    // The session has left the registry.
    s.send({ id: 4, cmd: 'ws_send', args: { sessionId, payload: 'late' } });
    assert.deepEqual(await s.err(4), { code: 'STREAM_ERROR', message: 'Stream error: WebSocket session not found' });
    s.send({ id: 5, cmd: 'ws_disconnect', args: { sessionId } });
    assert.equal(await s.ok(5), null);
  } finally {
    await s.close();
    await server.close();
  }
});

test('handshake headers: trimmed names, skipped items, a later item or the own field replaced', async () => {
  const server = await startWsServer();
  const s = streamSession();
  try {
    const headers = [
      { key: '  X-Trimmed  ', value: 'kept as is', enabled: true },
      { key: 'X-Dup', value: 'first', enabled: true },
      { key: 'x-dup', value: 'second', enabled: true },
      { key: 'X-Off', value: 'no', enabled: false },
      { key: '   ', value: 'blank key', enabled: true },
      { key: 'X-Broken', value: 'a\r\nX-Injected: yes', enabled: true },
      { key: 'Bad Name', value: 'v', enabled: true },
      { key: 'Host', value: 'example.test', enabled: true },
    ];
    s.send(connectCall(1, `ws://127.0.0.1:${server.port}/`, headers));
    const sessionId = await s.ok(1);
    const seen = headerMap((await server.connection(0)).rawHeaders);
    assert.deepEqual(seen.get('x-trimmed'), ['kept as is']);
    assert.ok((await server.connection(0)).rawHeaders.includes('X-Trimmed'), 'sent under the trimmed name');
    assert.deepEqual(seen.get('x-dup'), ['second']);
    assert.deepEqual(seen.get('host'), ['example.test']);
    for (const absent of ['x-off', 'x-broken', 'x-injected', 'bad name']) assert.equal(seen.get(absent), undefined, absent);
    assert.deepEqual(seen.get('upgrade'), ['websocket']);

    s.send({ id: 2, cmd: 'ws_disconnect', args: { sessionId } });
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
  } finally {
    await s.close();
    await server.close();
  }
});

test('a close by the server ends the session; ws_send then finds no session', async () => {
  const server = await startWsServer();
  const s = streamSession();
  try {
    s.send(connectCall(1, `ws://127.0.0.1:${server.port}/`));
    const sessionId = await s.ok(1);
    await s.frame(1, (f) => f.eventType === 'text', 'the welcome text');
    s.send({ id: 2, cmd: 'ws_send', args: { sessionId, payload: 'bye' } });
    assert.equal(await s.ok(2), null);
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
    assert.equal(await (await server.connection(0)).closeCode, 1000);

    const list = s.frames(1);
    assertSessionFrames(list, sessionId, 'ws');
    assert.deepEqual(triples(list.slice(-2)), [
      ['out', 'text', 'bye'],
      ['sys', 'disconnected', 'WebSocket closed'],
    ]);
    assert.equal(list.filter((f) => f.eventType === 'error').length, 0, 'a close is no error');

    s.send({ id: 3, cmd: 'ws_send', args: { sessionId, payload: 'after' } });
    assert.deepEqual(await s.err(3), { code: 'STREAM_ERROR', message: 'Stream error: WebSocket session not found' });
  } finally {
    await s.close();
    await server.close();
  }
});

test('a connection lost without a close gives one error frame, then "disconnected"', async () => {
  const server = await startWsServer();
  const s = streamSession();
  try {
    s.send(connectCall(1, `ws://127.0.0.1:${server.port}/`));
    const sessionId = await s.ok(1);
    await s.frame(1, (f) => f.eventType === 'text', 'the welcome text');
    s.send({ id: 2, cmd: 'ws_send', args: { sessionId, payload: 'drop' } });
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
    const list = s.frames(1);
    assertSessionFrames(list, sessionId, 'ws');
    const tail = list.slice(-3);
    assert.deepEqual(triples(tail).map(([d, t]) => [d, t]), [
      ['out', 'text'],
      ['sys', 'error'],
      ['sys', 'disconnected'],
    ]);
    assert.ok(tail[1].payload.length > 0, 'the client\'s error text');
    s.send({ id: 3, cmd: 'ws_send', args: { sessionId, payload: 'after' } });
    assert.deepEqual(await s.err(3), { code: 'STREAM_ERROR', message: 'Stream error: WebSocket session not found' });
  } finally {
    await s.close();
    await server.close();
  }
});

test('unknown session ids: ws_disconnect answers null, ws_send is not found', async () => {
  const s = streamSession();
  try {
    s.send({ id: 1, cmd: 'ws_disconnect', args: { sessionId: 'no-such-session' } });
    assert.equal(await s.ok(1), null);
    s.send({ id: 2, cmd: 'ws_send', args: { sessionId: 'no-such-session', payload: 'x' } });
    assert.deepEqual(await s.err(2), { code: 'STREAM_ERROR', message: 'Stream error: WebSocket session not found' });
  } finally {
    await s.close();
  }
});

test('connect failures answer INVALID_URL or STREAM_ERROR and send no frame', async () => {
  const declining = await startDecliningServer();
  // A port that nobody listens on.
  const closedPort = await freePort();

  const cases = [
    { url: 'ws://', code: 'INVALID_URL', prefix: 'Invalid URL: invalid WebSocket URL: ' },
    { url: 'not a url', code: 'INVALID_URL', prefix: 'Invalid URL: invalid WebSocket URL: ' },
    { url: 'mailto:someone', code: 'INVALID_URL', prefix: 'Invalid URL: invalid WebSocket URL: ' },
    { url: `http://127.0.0.1:${declining.port}/`, code: 'STREAM_ERROR', prefix: 'Stream error: WebSocket connect failed: ' },
    { url: `ws://127.0.0.1:${closedPort}/`, code: 'STREAM_ERROR', prefix: 'Stream error: WebSocket connect failed: ' },
    { url: `ws://127.0.0.1:${declining.port}/`, code: 'STREAM_ERROR', prefix: 'Stream error: WebSocket connect failed: ', holds: '404' },
  ];
  const s = streamSession();
  try {
    cases.forEach((c, i) => s.send(connectCall(i + 1, c.url)));
    for (const [i, c] of cases.entries()) {
      const err = await s.err(i + 1);
      assert.equal(err.code, c.code, c.url);
      assert.ok(err.message.startsWith(c.prefix), `${c.url}: ${err.message}`);
      assert.ok(err.message.length > c.prefix.length, `${c.url}: the client's text follows`);
      if (c.holds) assert.ok(err.message.includes(c.holds), `${c.url}: ${err.message}`);
      assert.deepEqual(s.frames(i + 1), [], `${c.url}: no frames`);
    }
  } finally {
    await s.close();
    declining.close();
  }
});

test('a peer that never answers the close frame still lets the session end', async () => {
  const server = await startSilentServer();
  const s = streamSession();
  try {
    s.send(connectCall(1, `ws://127.0.0.1:${server.port}/`));
    const sessionId = await s.ok(1);
    s.send({ id: 2, cmd: 'ws_disconnect', args: { sessionId } });
    assert.equal(await s.ok(2), null);
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
    await server.waitForBytes(2);
    // A masked close frame with no payload: FIN + opcode 8, mask bit + length 0.
    assert.deepEqual([...server.received().subarray(0, 2)], [0x88, 0x80]);
    assert.deepEqual(triples(s.frames(1)), [
      ['sys', 'connected', `Connected to ws://127.0.0.1:${server.port}/`],
      ['sys', 'disconnected', 'WebSocket closed'],
    ]);
  } finally {
    await s.close();
    server.close();
  }
});

// Self-signed certificates made by the openssl tool, valid for a day.
function makeCertificate(dir, name, san) {
  const key = path.join(dir, `${name}.key`);
  const cert = path.join(dir, `${name}.pem`);
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '1',
    '-keyout', key, '-out', cert, '-subj', `/CN=${name}`, '-addext', `subjectAltName=${san}`,
  ], { stdio: 'ignore' });
  return { key: readFileSync(key), cert: readFileSync(cert), certFile: cert };
}

test('wss verifies the certificate and its name and sends SNI; SSL_CERT_FILE adds trust', async () => {
  const tmp = tempDir();
  const good = makeCertificate(tmp.dir, 'loopback', 'DNS:localhost,IP:127.0.0.1');
  const wrongName = makeCertificate(tmp.dir, 'elsewhere', 'DNS:elsewhere.test');
  const server = await startWsServer({ tls: good });
  const other = await startWsServer({ tls: wrongName });
  try {
    // Untrusted: the system roots do not know the certificate.
    {
      const s = streamSession();
      s.send(connectCall(1, `wss://127.0.0.1:${server.port}/`));
      const err = await s.err(1);
      assert.equal(err.code, 'STREAM_ERROR');
      assert.ok(err.message.startsWith('Stream error: WebSocket connect failed: '), err.message);
      assert.match(err.message, /certificate/i);
      assert.deepEqual(s.frames(1), []);
      await s.close();
    }
    // Trusted through SSL_CERT_FILE: by address and by name.
    {
      const s = streamSession({ env: { ...process.env, SSL_CERT_FILE: good.certFile } });
      s.send(connectCall(1, `wss://127.0.0.1:${server.port}/secure`));
      const byAddress = await s.ok(1);
      s.send(connectCall(2, `wss://localhost:${server.port}/named`));
      const byName = await s.ok(2);
      const first = await server.connection(0);
      const second = await server.connection(1);
      const [ipConn, nameConn] = first.url === '/secure' ? [first, second] : [second, first];
      assert.equal(ipConn.servername, false, 'no SNI for an address');
      assert.equal(nameConn.servername, 'localhost');

      s.send({ id: 3, cmd: 'ws_send', args: { sessionId: byAddress, payload: 'over tls' } });
      await s.frame(1, (f) => f.payload === 'echo:over tls', 'the echo over TLS');
      s.send({ id: 4, cmd: 'ws_disconnect', args: { sessionId: byAddress } });
      s.send({ id: 5, cmd: 'ws_disconnect', args: { sessionId: byName } });
      await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
      await s.frame(2, (f) => f.eventType === 'disconnected', '"disconnected"');
      assert.equal(await ipConn.closeCode, 1005);
      assertSessionFrames(s.frames(1), byAddress, 'ws');
      assert.equal(s.frames(1).filter((f) => f.eventType === 'error').length, 0);
      await s.close();
    }
    // Trusted, but issued for another name.
    {
      const s = streamSession({ env: { ...process.env, SSL_CERT_FILE: wrongName.certFile } });
      s.send(connectCall(1, `wss://127.0.0.1:${other.port}/`));
      s.send(connectCall(2, `wss://localhost:${other.port}/`));
      for (const id of [1, 2]) {
        const err = await s.err(id);
        assert.equal(err.code, 'STREAM_ERROR');
        assert.ok(err.message.startsWith('Stream error: WebSocket connect failed: '), err.message);
      }
      await s.close();
    }
  } finally {
    await server.close();
    await other.close();
    tmp.cleanup();
  }
});

test('ending the input with a session open exits cleanly and ends the connection', async () => {
  const server = await startWsServer();
  const s = streamSession();
  s.send(connectCall(1, `ws://127.0.0.1:${server.port}/`));
  await s.ok(1);
  const conn = await server.connection(0);
  const done = await s.close();
  assert.equal(done.code, 0);
  assert.ok([1005, 1006].includes(await conn.closeCode));
  await server.close();
});

test('the profile\'s secrets are masked in "connected", not in what is relayed', async () => {
  const server = await startWsServer();
  const MASK = '\u2022'.repeat(8);
  const token = 'T0k#En?Value';
  const envVariables = [
    { key: 'token', value: token, secret: true, enabled: true },
    { key: 'off', value: 'room', secret: true, enabled: false },
  ];
  const s = streamSession();
  try {
    // Lower-case hex, as some encoders write it.
    const spelled = 'T0k%23En%3fValue';
    const url = `ws://127.0.0.1:${server.port}/ws?room=1&token=${spelled}`;
    s.send(connectCall(1, url, [], envVariables));
    const sessionId = await s.ok(1);
    assert.deepEqual(triples([s.frames(1)[0]]), [
      ['sys', 'connected', `Connected to ws://127.0.0.1:${server.port}/ws?room=1&token=${MASK}`],
    ]);
    const conn = await server.connection(0);
    assert.equal(conn.url, `/ws?room=1&token=${spelled}`);
    // What the peer sends and what is sent stay as they are.
    s.send({ id: 2, cmd: 'ws_send', args: { sessionId, payload: token } });
    await s.frame(1, (f) => f.payload === `echo:${token}`, 'the echo, unmasked');
    assert.ok(s.frames(1).some((f) => f.direction === 'out' && f.payload === token));
    s.send({ id: 3, cmd: 'ws_disconnect', args: { sessionId } });
    await s.frame(1, (f) => f.eventType === 'disconnected', '"disconnected"');
  } finally {
    await s.close();
    await server.close();
  }
});
