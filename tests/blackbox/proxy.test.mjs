// The capture proxy through harbinet-invoke ("proxy_start" and the state
// commands), driven by real clients: curl and openssl s_client through the
// proxy to nginx (plain and TLS with a self-signed certificate), raw
// sockets for malformed heads and tunnels, and node servers that echo what
// they received. Everything runs on 127.0.0.1 and is started and stopped
// here with bounded waits.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { freePort, portAccepts, tempDir } from './invoke.mjs';

const INVOKE = process.env.HARBINET_INVOKE;
const BOUND_MS = 20000;
const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(file, args, { input, timeout = BOUND_MS } = {}) {
  return new Promise((resolve) => {
    const child = execFile(file, args, { timeout, encoding: 'buffer', maxBuffer: 64 * MiB }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? -1) : 0, stdout, stderr: stderr.toString() });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

// Writes `bytes` to host:port on a raw socket, half-closes if asked, and
// answers everything that comes back until the peer closes.
function rawExchange(port, bytes, { end = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('raw exchange timed out')); }, BOUND_MS);
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => { clearTimeout(timer); resolve(Buffer.concat(chunks)); });
    socket.on('connect', () => { socket.write(bytes); if (end) socket.end(); });
  });
}

const plainReply = (status, reason, text) =>
  `HTTP/1.1 ${status} ${reason}\r\nContent-Type: text/plain; charset=utf-8\r\n` +
  `Content-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`;

// One harbinet-invoke session that keeps every answer and event; `launcher`
// runs it through another program (prlimit, say).
function session({ args = ['--no-app-dir'], launcher = [] } = {}) {
  const [file, ...rest] = [...launcher, INVOKE, ...args];
  const child = spawn(file, rest, { stdio: ['pipe', 'pipe', 'pipe'] });
  const answers = new Map();
  const events = [];
  let pending = '';
  let nextId = 1;
  const waiters = new Set();
  const wake = () => { for (const w of [...waiters]) w(); };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const msg = JSON.parse(pending.slice(0, nl));
      pending = pending.slice(nl + 1);
      if (msg.event === 'harbinet://proxy-entry') events.push(msg.payload);
      else if (msg.id !== undefined) answers.set(msg.id, msg);
    }
    wake();
  });
  child.stderr.resume();
  const exited = new Promise((r) => child.on('close', r));
  const killer = setTimeout(() => child.kill('SIGKILL'), 180000);

  function until(test, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = test();
        if (v === undefined || v === false) return;
        waiters.delete(check);
        clearTimeout(timer);
        resolve(v);
      };
      const timer = setTimeout(() => { waiters.delete(check); reject(new Error(`timed out waiting for ${what}`)); }, BOUND_MS);
      waiters.add(check);
      check();
    });
  }

  return {
    child,
    events,
    async call(cmd, args = {}) {
      const id = nextId++;
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      const msg = await until(() => answers.get(id), `the answer to ${cmd}`);
      if ('err' in msg) throw Object.assign(new Error(JSON.stringify(msg.err)), { err: msg.err });
      return msg.ok;
    },
    waitEvents(n) { return until(() => (events.length >= n ? events.slice() : undefined), `${n} proxy-entry events`); },
    async close() {
      child.stdin.end();
      await exited;
      clearTimeout(killer);
    },
  };
}

function listeningPorts() {
  return run('/usr/bin/ss', ['-Hltn']).then(({ stdout }) =>
    stdout.toString().split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/)[3]));
}

test('proxy_start rejects a missing or out-of-range port before starting anything', async () => {
  const s = session();
  try {
    await assert.rejects(s.call('proxy_start', {}), (e) => {
      assert.equal(e.err, 'invalid args `port` for command `proxy_start`: command proxy_start missing required key port');
      return true;
    });
    for (const port of [65536, -1, '8899', 1.5]) {
      await assert.rejects(s.call('proxy_start', { port }), (e) => {
        assert.match(e.err, /^invalid args `port` for command `proxy_start`: /);
        return true;
      });
    }
    assert.deepEqual(await s.call('proxy_status'), { running: false, port: 8899, capturedCount: 0 });
  } finally {
    await s.close();
  }
});

describe('capture proxy with real clients', () => {
  let dir, cleanup, nginx, webPort, tlsPort, echo, echoPort, tunnelEcho, tunnelPort, s, proxyPort;
  const big = crypto.randomBytes(MiB);

  before(async () => {
    assert.ok(INVOKE, 'HARBINET_INVOKE must name the harbinet-invoke binary');
    ({ dir, cleanup } = tempDir('harbinet-bb-proxy-'));
    fs.mkdirSync(path.join(dir, 'www'));
    fs.writeFileSync(path.join(dir, 'www', 'big.bin'), big);
    fs.writeFileSync(path.join(dir, 'www', 'index.html'), '<h1>harbinet proxy test</h1>\n');
    const cert = await run('/usr/bin/openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')]);
    assert.equal(cert.code, 0, cert.stderr);

    webPort = await freePort();
    tlsPort = await freePort();
    fs.writeFileSync(path.join(dir, 'nginx.conf'), [
      'daemon off;', 'master_process off;', 'worker_processes 1;',
      `pid ${dir}/nginx.pid;`, `error_log ${dir}/error.log;`,
      'events { worker_connections 1024; }',
      'http {',
      '  access_log off;',
      ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `  ${t}_temp_path ${dir}/tmp-${t};`),
      '  default_type application/octet-stream;',
      `  server { listen 127.0.0.1:${webPort}; root ${dir}/www; }`,
      `  server { listen 127.0.0.1:${tlsPort} ssl; ssl_certificate ${dir}/cert.pem; ` +
        `ssl_certificate_key ${dir}/key.pem; root ${dir}/www; }`,
      '}',
    ].join('\n'));
    nginx = spawn('/usr/sbin/nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')],
      { stdio: 'ignore' });
    for (let i = 0; i < 200 && !((await portAccepts(webPort)) && (await portAccepts(tlsPort))); i++) await sleep(50);
    assert.ok(await portAccepts(tlsPort), 'nginx did not start (nginx-light installed?)');

    // Answers the length and SHA-256 of the body it got, with its headers.
    echo = http.createServer((req, res) => {
      const hash = crypto.createHash('sha256');
      let length = 0;
      req.on('data', (d) => { length += d.length; hash.update(d); });
      req.on('end', () => {
        res.setHeader('content-type', 'application/json');
        res.end(JSON.stringify({ method: req.method, url: req.url, length, sha256: hash.digest('hex'), headers: req.headers }));
      });
    });
    await new Promise((r) => echo.listen(0, '127.0.0.1', r));
    echoPort = echo.address().port;

    // Takes 517 bytes, answers 4410, then ends its stream.
    tunnelEcho = net.createServer((socket) => {
      let got = 0;
      socket.on('data', (d) => {
        got += d.length;
        if (got >= 517 && !socket.answered) { socket.answered = true; socket.end(Buffer.alloc(4410, 'r')); }
      });
      socket.on('error', () => {});
    });
    await new Promise((r) => tunnelEcho.listen(0, '127.0.0.1', r));
    tunnelPort = tunnelEcho.address().port;

    s = session();
    const status = await s.call('proxy_start', { port: 0 });
    assert.equal(status.running, true);
    assert.notEqual(status.port, 0);
    proxyPort = status.port;
  });

  after(async () => {
    if (s) await s.close();
    echo?.close();
    tunnelEcho?.close();
    if (nginx && nginx.exitCode === null) {
      const exited = new Promise((r) => nginx.once('exit', r));
      nginx.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (nginx.exitCode === null) nginx.kill('SIGKILL');
    }
    cleanup?.();
  });

  const proxy = () => `http://127.0.0.1:${proxyPort}`;
  const curl = (args, opts) => run('/usr/bin/curl', ['-sS', '--max-time', '20', '--noproxy', '', '-x', proxy(), ...args], opts);

  test('curl -x fetches a 1 MiB file byte for byte, and HEAD returns at once', async () => {
    const before = s.events.length;
    const got = await curl(['-w', '\n%{http_code}', `http://127.0.0.1:${webPort}/big.bin`]);
    assert.equal(got.code, 0, got.stderr);
    const body = got.stdout.subarray(0, got.stdout.length - 4);
    assert.equal(got.stdout.subarray(-3).toString(), '200');
    assert.equal(body.length, MiB);
    assert.equal(sha256(body), sha256(big));

    const head = await curl(['-I', '--max-time', '5', `http://127.0.0.1:${webPort}/big.bin`]);
    assert.equal(head.code, 0, head.stderr);
    const text = head.stdout.toString();
    assert.match(text, /^HTTP\/1\.1 200 OK\r\n/);
    assert.doesNotMatch(text, /content-length/i);
    assert.match(text, /Connection: close/);

    const events = await s.waitEvents(before + 2);
    const [get, headEntry] = events.slice(before);
    assert.equal(get.method, 'GET');
    assert.equal(get.url, `http://127.0.0.1:${webPort}/big.bin`);
    assert.equal(get.status, 200);
    assert.equal(get.sizeBytes, MiB);
    assert.equal(headEntry.method, 'HEAD');
    assert.equal(headEntry.sizeBytes, 0);
  });

  test('a chunked upload arrives whole; Proxy-Authorization stays with the proxy', async () => {
    const file = path.join(dir, 'upload.bin');
    const data = crypto.randomBytes(MiB + 12345);
    fs.writeFileSync(file, data);
    const before = s.events.length;
    const got = await curl(['-U', 'user:secret', '-T', file, '-H', 'Transfer-Encoding: chunked',
      `http://127.0.0.1:${echoPort}/up`]);
    assert.equal(got.code, 0, got.stderr);
    const echoed = JSON.parse(got.stdout.toString());
    assert.equal(echoed.method, 'PUT');
    assert.equal(echoed.length, data.length);
    assert.equal(echoed.sha256, sha256(data));
    assert.equal(echoed.headers['proxy-authorization'], undefined);
    assert.equal(echoed.headers['proxy-connection'], undefined);
    assert.equal(echoed.headers.via, '1.1 harbinet');

    const [entry] = (await s.waitEvents(before + 1)).slice(before);
    const auth = entry.requestHeaders.find((h) => h.key.toLowerCase() === 'proxy-authorization');
    assert.deepEqual(auth, { key: 'Proxy-Authorization', value: '[REDACTED]', enabled: true });
    assert.equal(entry.requestBodyPreview.length > 0, true);
  });

  test('exactly 4 MiB goes through; one byte more is answered 413', async () => {
    const limit = path.join(dir, 'limit.bin');
    const over = path.join(dir, 'over.bin');
    const data = crypto.randomBytes(4 * MiB + 1);
    fs.writeFileSync(limit, data.subarray(0, 4 * MiB));
    fs.writeFileSync(over, data);
    const url = `http://127.0.0.1:${echoPort}/limit`;

    const ok = await curl(['--data-binary', `@${limit}`, url]);
    assert.equal(ok.code, 0, ok.stderr);
    const echoed = JSON.parse(ok.stdout.toString());
    assert.equal(echoed.length, 4 * MiB);
    assert.equal(echoed.sha256, sha256(data.subarray(0, 4 * MiB)));

    const tooLarge = plainReply(413, 'Payload Too Large', 'Request payload exceeds Harbinet 4 MiB proxy limit.');
    for (const extra of [[], ['-H', 'Transfer-Encoding: chunked']]) {
      const refused = await curl(['-i', '--data-binary', `@${over}`, ...extra, url]);
      assert.equal(refused.code, 0, `${extra}: ${refused.stderr}`);
      const text = refused.stdout.toString();
      assert.equal(text.slice(text.lastIndexOf('HTTP/1.1 413')), tooLarge, extra.join(' '));
    }
  });

  test('malformed heads get the exact replies', async () => {
    const cases = [
      ['\r\n\r\n', plainReply(400, 'Bad Request', 'Malformed HTTP request line.')],
      ['GET\r\nHost: x\r\n\r\n', plainReply(400, 'Bad Request', 'Malformed HTTP request line.')],
      ['POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n', plainReply(400, 'Bad Request', 'Invalid Content-Length header.')],
      ['POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n', plainReply(400, 'Bad Request', 'Invalid Content-Length header.')],
      ['POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n',
        plainReply(400, 'Bad Request', 'Conflicting Content-Length headers.')],
      ['POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n',
        plainReply(413, 'Payload Too Large', 'Request payload exceeds Harbinet 4 MiB proxy limit.')],
      ['POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x10\r\n', plainReply(400, 'Bad Request', 'Invalid hex chunk size.')],
      ['GET / HTTP/1.1\r\nX: ' + 'a'.repeat(70000), plainReply(400, 'Bad Request', 'HTTP request header section too large.')],
      ['CONNECT example.test HTTP/1.1\r\n\r\n', plainReply(400, 'Bad Request', 'Invalid CONNECT host:port target.')],
      ['CONNECT [::1]:0 HTTP/1.1\r\n\r\n', plainReply(400, 'Bad Request', 'Invalid CONNECT host:port target.')],
    ];
    for (const [request, reply] of cases) {
      assert.equal((await rawExchange(proxyPort, request)).toString(), reply, JSON.stringify(request.slice(0, 60)));
    }
    // A body cut short by the client's end of stream is refused.
    const cut = await rawExchange(proxyPort, `POST http://127.0.0.1:${echoPort}/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc`,
      { end: true });
    assert.equal(cut.toString(), plainReply(400, 'Bad Request', 'Unexpected EOF in request body.'));
    // A bare-LF head never completes: closed without a reply at the end of stream.
    assert.equal((await rawExchange(proxyPort, 'GET / HTTP/1.1\nHost: x\n\n', { end: true })).length, 0);
  });

  test('HTTPS through CONNECT stays end to end (openssl s_client, curl --cacert)', async () => {
    const before = s.events.length;
    const ossl = await run('/usr/bin/openssl', ['s_client', '-proxy', `127.0.0.1:${proxyPort}`,
      '-connect', `127.0.0.1:${tlsPort}`, '-CAfile', path.join(dir, 'cert.pem'), '-verify_return_error', '-quiet'],
    { input: 'GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' });
    assert.equal(ossl.code, 0, ossl.stderr);
    assert.match(ossl.stdout.toString(), /<h1>harbinet proxy test<\/h1>/);

    const got = await curl(['--cacert', path.join(dir, 'cert.pem'), `https://127.0.0.1:${tlsPort}/big.bin`]);
    assert.equal(got.code, 0, got.stderr);
    assert.equal(sha256(got.stdout), sha256(big));

    const entries = (await s.waitEvents(before + 2)).slice(before);
    for (const e of entries) {
      assert.equal(e.method, 'CONNECT');
      assert.equal(e.url, `127.0.0.1:${tlsPort}`);
      assert.equal(e.status, 200);
      const [, tx, rx] = e.responseHeaders[0].value.match(/^tx=(\d+)B, rx=(\d+)B$/);
      assert.equal(e.sizeBytes, Number(tx) + Number(rx));
      assert.ok(Number(tx) > 0);
      assert.equal(e.responseBodyPreview, `HTTPS CONNECT tunnel to 127.0.0.1:${tlsPort} (tx ${tx} B, rx ${rx} B)`);
    }
    const rx = Number(entries[1].responseHeaders[0].value.match(/rx=(\d+)B/)[1]);
    assert.ok(rx > MiB, 'the whole encrypted body came back through the tunnel');
  });

  test('a tunnel entry carries the bytes of both directions', async () => {
    const before = s.events.length;
    const target = `127.0.0.1:${tunnelPort}`;
    const reply = await new Promise((resolve, reject) => {
      const socket = net.connect(proxyPort, '127.0.0.1');
      const chunks = [];
      const timer = setTimeout(() => { socket.destroy(); reject(new Error('tunnel timed out')); }, BOUND_MS);
      socket.on('data', (d) => chunks.push(d));
      socket.on('end', () => socket.end());
      socket.on('close', () => { clearTimeout(timer); resolve(Buffer.concat(chunks)); });
      // 17 bytes follow the head at once, 500 more once the tunnel is open.
      socket.write(`CONNECT ${target} HTTP/1.1\r\nHost: ${target}\r\n\r\n${'h'.repeat(17)}`);
      socket.once('data', () => socket.write('b'.repeat(500)));
    });
    assert.equal(reply.subarray(0, 39).toString(), 'HTTP/1.1 200 Connection Established\r\n\r\n');
    assert.equal(reply.length, 39 + 4410);
    const [entry] = (await s.waitEvents(before + 1)).slice(before);
    assert.deepEqual(entry.responseHeaders, [{ key: 'X-Tunnel-Bytes', value: 'tx=517B, rx=4410B', enabled: true }]);
    assert.equal(entry.responseBodyPreview, `HTTPS CONNECT tunnel to ${target} (tx 517 B, rx 4410 B)`);
    assert.equal(entry.sizeBytes, 4927);
    assert.equal(entry.requestBodyPreview, '');
  });

  test('600 requests leave the 500 newest entries, one event each', async () => {
    await s.call('proxy_clear_entries');
    const before = s.events.length;
    const request = `GET http://127.0.0.1:${webPort}/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
    for (let i = 0; i < 600; i += 20) {
      const batch = await Promise.all(Array.from({ length: 20 }, () => rawExchange(proxyPort, request)));
      for (const r of batch) assert.match(r.toString(), /^HTTP\/1\.1 200 OK\r\n/);
    }
    const events = await s.waitEvents(before + 600);
    assert.equal(events.length - before, 600);
    const status = await s.call('proxy_status');
    assert.deepEqual(status, { running: true, port: proxyPort, capturedCount: 500 });
    const list = await s.call('proxy_list_entries');
    assert.equal(list.length, 500);
    // Every kept entry was announced once; the newest is at the front
    // (exchanges end in parallel, so neighbours may be announced in either order).
    const announced = new Set(events.slice(before).map((e) => e.id));
    const kept = new Set(list.map((e) => e.id));
    assert.equal(kept.size, 500);
    for (const id of kept) assert.ok(announced.has(id), id);
    assert.ok(events.slice(-40).some((e) => e.id === list[0].id));
    assert.ok(!events.slice(before, before + 40).some((e) => kept.has(e.id)), 'the oldest were pushed out');
  });

  test('a request addressed to the proxy itself gets 508 and costs no descriptors', async () => {
    const fds = () => fs.readdirSync(`/proc/${s.child.pid}/fd`).length;
    const loop = plainReply(508, 'Loop Detected', 'Harbinet Proxy Loop Detected: the request would come back to this proxy.');
    // As a page's fetch("http://127.0.0.1:<port>/") arrives: origin form with the proxy as Host.
    const selfFetch = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${proxyPort}\r\nOrigin: http://127.0.0.1:5173\r\n\r\n`;
    assert.equal((await rawExchange(proxyPort, selfFetch)).toString(), loop);
    await sleep(300);
    const start = fds();
    for (let i = 0; i < 100; i += 10) {
      await Promise.all(Array.from({ length: 10 }, () => rawExchange(proxyPort, selfFetch)));
    }
    const viaCurl = await curl(['-w', '%{http_code}', '-o', '/dev/null', `http://127.0.0.1:${proxyPort}/`]);
    assert.equal(viaCurl.stdout.toString(), '508');
    // Connections close as their clients go; the count comes back down.
    for (let i = 0; i < 100 && fds() > start + 4; i++) await sleep(50);
    assert.ok(fds() <= start + 4, `descriptors grew from ${start} to ${fds()}`);
    // The proxy goes on serving.
    const got = await curl([`http://127.0.0.1:${webPort}/index.html`]);
    assert.equal(got.stdout.toString(), '<h1>harbinet proxy test</h1>\n');
  });

  test('excluded hosts are forwarded without entries', async () => {
    const settings = await s.call('get_settings');
    await s.call('save_settings', { settings: { ...settings, proxyExcludeHosts: ['localhost', '*.local'] } });
    const status = await s.call('proxy_start', { port: proxyPort });   // takes the list as saved
    assert.equal(status.port, proxyPort);
    const before = s.events.length;
    const quiet = await curl([`http://localhost:${webPort}/index.html`]);
    assert.equal(quiet.stdout.toString(), '<h1>harbinet proxy test</h1>\n');
    const loud = await curl([`http://127.0.0.1:${webPort}/index.html`]);
    assert.equal(loud.code, 0);
    const events = await s.waitEvents(before + 1);
    await sleep(200);
    assert.equal(s.events.length, before + 1);
    assert.equal(events[before].url, `http://127.0.0.1:${webPort}/index.html`);
    await s.call('save_settings', { settings });
  });

  test('stop frees the port at once; a restart on it works; exit leaves no listener', async () => {
    const stopped = await s.call('proxy_stop');
    assert.equal(stopped.running, false);
    assert.equal(stopped.port, 8899);
    assert.ok(!(await listeningPorts()).includes(`127.0.0.1:${proxyPort}`));
    assert.equal(await portAccepts(proxyPort), false);
    const again = await s.call('proxy_start', { port: proxyPort });
    assert.deepEqual([again.running, again.port], [true, proxyPort]);
    assert.ok((await listeningPorts()).includes(`127.0.0.1:${proxyPort}`));
    const got = await curl([`http://127.0.0.1:${webPort}/index.html`]);
    assert.equal(got.code, 0, got.stderr);

    // A second session cannot take the port while this one holds it.
    const other = session();
    await assert.rejects(other.call('proxy_start', { port: proxyPort }), (e) => {
      assert.equal(e.err.code, 'SERVER_ERROR');
      assert.match(e.err.message, new RegExp(`^Server error: proxy bind 127\\.0\\.0\\.1:${proxyPort} failed: `));
      return true;
    });
    await other.close();

    await s.close();
    s = undefined;
    assert.ok(!(await listeningPorts()).includes(`127.0.0.1:${proxyPort}`));
  });
});

// Slow clients, each trickling one byte every 2 seconds into a head that
// never ends, are many more than the servers may hold under the usual
// desktop limit of 1024 descriptors (here a hard one, which the process
// cannot raise). The servers take as many as they may and leave the rest
// waiting, so the rest of the application keeps its descriptors: files are
// read and written and requests sent; once the slow clients are gone both
// servers answer again.
test('slow clients under a 1024-descriptor limit starve neither the servers nor the rest', async (t) => {
  if (!fs.existsSync('/usr/bin/prlimit')) { t.skip('prlimit is not installed'); return; }
  const SLOW = 1100;
  const { dir, cleanup } = tempDir();
  const workspace = path.join(dir, 'workspace');
  const upstream = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/plain' }); res.end('fine'); });
  await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
  const upstreamUrl = `http://127.0.0.1:${upstream.address().port}/`;
  const s = session({ args: ['--app-dir', path.join(dir, 'app')], launcher: ['/usr/bin/prlimit', '--nofile=1024:1024'] });
  const slow = [];
  let trickle;
  try {
    const proxy = await s.call('proxy_start', { port: 0 });
    const mock = await s.call('mock_start', { port: 0 });
    const connectSlow = (port, start) => new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.write(start); resolve(); });
      socket.on('error', () => resolve());
      slow.push(socket);
    });
    const opening = [];
    for (let i = 0; i < SLOW; i++) {
      opening.push(connectSlow(proxy.port, `GET ${upstreamUrl} HTTP/1.1\r\nX-Slow: `));
      opening.push(connectSlow(mock.port, 'GET /api/health HTTP/1.1\r\nX-Slow: '));
    }
    await Promise.all(opening);
    trickle = setInterval(() => { for (const socket of slow) if (!socket.destroyed) socket.write('a'); }, 2000);
    await sleep(1500);  // the servers have taken what they take by now

    const settings = await s.call('get_settings');
    const saved = await s.call('save_settings', { settings: { ...settings, workspacePath: workspace } });
    assert.equal(saved.workspacePath, workspace);
    assert.ok(Array.isArray(await s.call('list_collections')));
    const sent = await s.call('send_http_request', {
      request: {
        id: 'r1', name: 'probe', method: 'GET', url: upstreamUrl, params: [], headers: [],
        auth: { type: 'none' }, body: { mode: 'none' }, assertions: [], extractors: [],
        timeoutMs: 15000, followRedirects: true,
      },
      envVariables: [],
    });
    assert.equal(sent.status, 200);
    assert.equal(sent.body, 'fine');

    clearInterval(trickle);
    for (const socket of slow) socket.destroy();
    const health = await rawExchange(mock.port, 'GET /api/health HTTP/1.1\r\n\r\n');
    assert.match(health.toString(), /^HTTP\/1\.1 200 OK\r\n/);
    const proxied = await rawExchange(proxy.port, `GET ${upstreamUrl} HTTP/1.1\r\n\r\n`);
    assert.match(proxied.toString(), /^HTTP\/1\.1 200 OK\r\n[\s\S]*\r\n\r\nfine$/);
  } finally {
    clearInterval(trickle);
    for (const socket of slow) socket.destroy();
    await s.close();
    await new Promise((r) => upstream.close(r));
    cleanup();
  }
});
