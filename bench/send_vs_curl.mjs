#!/usr/bin/env node
// Speed check, run on demand (not a test): one "send_http_request" through
// harbinet-invoke against `curl -s -o /dev/null`, both fetching the same
// 20 MiB file (and a 1 KiB one) from a local nginx that this script starts
// and stops. 50 alternating runs each; prints the median wall times, their
// ratio, and the median of the engine's own durationMs for the 20 MiB body.
//
//   node bench/send_vs_curl.mjs [path/to/harbinet-invoke] [runs]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const invoke = path.resolve(process.argv[2] ?? path.join(root, 'build/dev/harbinet-invoke'));
const runs = Number(process.argv[3] ?? 50);
const SIZE = 20 * 1024 * 1024;
const SMALL = 1024;

if (!fs.existsSync(invoke)) {
  console.error(`harbinet-invoke not found at ${invoke}; build it first or pass its path`);
  process.exit(2);
}

const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});
const accepts = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1');
  c.on('connect', () => { c.destroy(); resolve(true); });
  c.on('error', () => resolve(false));
});
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'harbinet-bench-'));
fs.mkdirSync(path.join(dir, 'www'));
fs.writeFileSync(path.join(dir, 'www', 'file'), Buffer.alloc(SIZE, 'x'));
fs.writeFileSync(path.join(dir, 'www', 'small'), Buffer.alloc(SMALL, 'x'));
const port = await freePort();
fs.writeFileSync(path.join(dir, 'nginx.conf'), `daemon off;
master_process off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ${dir}/t1; proxy_temp_path ${dir}/t2; fastcgi_temp_path ${dir}/t3;
  uwsgi_temp_path ${dir}/t4; scgi_temp_path ${dir}/t5;
  server { listen 127.0.0.1:${port}; root ${dir}/www; }
}
`);
const nginx = spawn('/usr/sbin/nginx', ['-p', dir, '-c', `${dir}/nginx.conf`, '-e', `${dir}/error.log`], { stdio: 'ignore' });
const stop = () => { nginx.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); };
try {
  let up = false;
  for (let i = 0; i < 200 && !up; i++) {
    up = await accepts(port);
    if (!up) await new Promise((r) => setTimeout(r, 50));
  }
  if (!up) throw new Error('nginx did not start');

  const callFor = (url) => JSON.stringify({
    id: 1, cmd: 'send_http_request',
    args: {
      request: {
        id: 'bench', name: 'bench', method: 'GET', url, params: [], headers: [], auth: { type: 'none' },
        body: { mode: 'none' }, assertions: [], extractors: [], timeoutMs: 60000, followRedirects: true,
      },
      envVariables: [],
    },
  }) + '\n';

  // Standard output goes to a file, so that neither side pays for a pipe
  // into this script; harbinet's answer is read back after the clock stops.
  const outFile = path.join(dir, 'out.json');
  const timed = (cmd, args, input) => {
    const fd = fs.openSync(outFile, 'w');
    const t0 = process.hrtime.bigint();
    const r = spawnSync(cmd, args, { input, stdio: ['pipe', fd, 'pipe'] });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    fs.closeSync(fd);
    if (r.status !== 0) throw new Error(`${cmd} exited with ${r.status}: ${r.stderr}`);
    return { ms, out: fs.readFileSync(outFile) };
  };

  // Alternating runs of one whole harbinet-invoke process (start, one send,
  // answer written, exit) and one whole curl process.
  const measure = (name, size) => {
    const url = `http://127.0.0.1:${port}/${name}`;
    const call = callFor(url);
    const ours = [];
    const theirs = [];
    const engine = [];
    for (let i = 0; i < runs; i++) {
      const a = timed(invoke, ['--no-app-dir'], call);
      const answer = JSON.parse(a.out.toString('utf8').split('\n').find((l) => l.startsWith('{"id":1')));
      if (!answer.ok || answer.ok.sizeBytes !== size || answer.ok.truncated) throw new Error(`bad answer: ${JSON.stringify(answer).slice(0, 200)}`);
      ours.push(a.ms);
      engine.push(answer.ok.durationMs);
      theirs.push(timed('curl', ['-s', '-o', '/dev/null', url]).ms);
    }
    return { ours: median(ours), theirs: median(theirs), engine: median(engine) };
  };

  const small = measure('small', SMALL);
  const large = measure('file', SIZE);
  console.log(`20 MiB GET from local nginx, median of ${runs} alternating runs each`);
  console.log(`  harbinet-invoke send_http_request: ${large.ours.toFixed(1)} ms wall`);
  console.log(`  curl -s -o /dev/null:              ${large.theirs.toFixed(1)} ms wall`);
  console.log(`  ratio (harbinet / curl):           ${(large.ours / large.theirs).toFixed(2)}`);
  console.log(`  engine durationMs for the body:    ${large.engine} ms (median)`);
  console.log(`small 1 KiB: harbinet ${small.ours.toFixed(1)} ms, curl ${small.theirs.toFixed(1)} ms, ratio ${(small.ours / small.theirs).toFixed(2)}`);
} finally {
  stop();
}
