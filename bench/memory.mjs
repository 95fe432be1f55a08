#!/usr/bin/env node
// Memory check, run on demand (not a test): the resident size of one
// harbinet-invoke process at rest, after "send_http_request" of large
// bodies (20 MiB of text and 20 MiB of JSON, some sends at once, as a user
// clicking Send again while a large answer loads), and after
// "clear_history". The bodies come from a server on 127.0.0.1 that this
// script starts and stops. Prints the three figures in MiB; the last two
// should stay near the first.
//
//   node bench/memory.mjs [path/to/harbinet-invoke] [rounds]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const invoke = path.resolve(process.argv[2] ?? path.join(root, 'build/dev/harbinet-invoke'));
const rounds = Number(process.argv[3] ?? 4);
const SIZE = 20 * 1024 * 1024;
const AT_ONCE = 4;

if (!fs.existsSync(invoke)) {
  console.error(`harbinet-invoke not found at ${invoke}; build it first or pass its path`);
  process.exit(2);
}

const text = Buffer.alloc(SIZE, 'x');
const items = [];
for (let size = 2; size < SIZE - 64;) {
  const item = `{"id":${items.length},"name":"item ${items.length}"}`;
  items.push(item);
  size += item.length + 1;
}
const jsonBody = Buffer.from(`[${items.join(',')}]`);
const server = http.createServer((req, res) => {
  const body = req.url === '/json' ? jsonBody : text;
  res.writeHead(200, { 'content-type': req.url === '/json' ? 'application/json' : 'text/plain', 'content-length': body.length });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const child = spawn(invoke, ['--no-app-dir'], { stdio: ['pipe', 'pipe', 'inherit'] });
const waiting = new Map();
// readline looks for the line end in each new chunk only, so a 20 MiB
// answer arriving in many pieces is not scanned again for every piece.
readline.createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
  const id = Number(/^\{"id":(\d+)/.exec(line)?.[1]);
  const done = waiting.get(id);
  if (done) { waiting.delete(id); done(line); }
});
let nextId = 1;
const call = (cmd, args = {}) => new Promise((resolve) => {
  const id = nextId++;
  waiting.set(id, resolve);
  child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
});
const send = (url, extractors = []) => call('send_http_request', {
  request: {
    id: 'bench', name: 'bench', method: 'GET', url, params: [], headers: [], auth: { type: 'none' },
    body: { mode: 'none' }, assertions: [], extractors, timeoutMs: 120000, followRedirects: true,
  },
  envVariables: [],
});
const rssMiB = () => {
  const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
};
const settle = () => new Promise((r) => setTimeout(r, 1000));

try {
  await call('get_app_info');
  await send(`${base}/json`);  // the engine and the JSON writer warmed up
  await call('clear_history');
  await settle();
  const idle = rssMiB();

  const extractors = [{ id: 'e', enabled: true, name: 'ids', source: 'json_path', expression: '$[*].id', targetVar: 'ids', secret: false }];
  let peak = 0;
  let busiest = 0;
  const sampler = setInterval(() => { busiest = Math.max(busiest, rssMiB()); }, 20);
  const t0 = process.hrtime.bigint();
  for (let r = 0; r < rounds; r++) {
    const sends = [];
    for (let i = 0; i < AT_ONCE; i++) sends.push(i % 2 ? send(`${base}/text`) : send(`${base}/json`, extractors));
    const answers = await Promise.all(sends);
    for (const a of answers) if (!a.includes('"ok"')) throw new Error(`a send failed: ${a.slice(0, 200)}`);
    peak = Math.max(peak, rssMiB());
  }
  const roundMs = Number(process.hrtime.bigint() - t0) / 1e6 / rounds;
  clearInterval(sampler);
  await settle();
  const afterSends = rssMiB();
  await call('clear_history');
  await settle();
  const afterClear = rssMiB();

  const f = (x) => x.toFixed(1).padStart(7);
  console.log(`resident size (MiB), ${rounds} rounds of ${AT_ONCE} sends of 20 MiB bodies at once`);
  console.log(`  at rest         ${f(idle)}`);
  console.log(`  while sending   ${f(busiest)}  (the highest)`);
  console.log(`  after a round   ${f(peak)}  (the highest)`);
  console.log(`  after the sends ${f(afterSends)}`);
  console.log(`  after clearing  ${f(afterClear)}`);
  console.log(`one round took ${roundMs.toFixed(0)} ms on average`);
} finally {
  child.stdin.end();
  child.kill('SIGTERM');
  server.close();
}
