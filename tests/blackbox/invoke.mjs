// Shared helper for the black-box tests: runs harbinet-invoke (path in
// $HARBINET_INVOKE), feeds it call lines and collects what it prints.
//
//   const run = await invoke([{ id: 1, cmd: 'proxy_status', args: {} }]);
//   run.stdout        the whole standard output
//   run.lines         every output line parsed as JSON
//   run.answer(1)     the raw answer line of call 1
//
//   const s = startInvoke(['--no-app-dir']);   // a live session
//   s.send({ id: 1, cmd: 'get_settings', args: {} });
//   const line = await s.answer(1);            // raw text of the answer line
//   const done = await s.close();              // end input, wait for exit
//
// Every wait is bounded: a hung process is killed and the test fails.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const INVOKE = process.env.HARBINET_INVOKE;
export const DEFAULT_TIMEOUT_MS = 20000;

if (!INVOKE) {
  throw new Error('HARBINET_INVOKE must name the harbinet-invoke binary');
}

function toLine(call) {
  return typeof call === 'string' ? call : JSON.stringify(call);
}

function answerId(line) {
  try {
    const v = JSON.parse(line);
    if (v && typeof v === 'object' && ('ok' in v || 'err' in v)) return JSON.stringify(v.id);
  } catch {
    // not JSON: no id
  }
  return undefined;
}

// A running harbinet-invoke with its output gathered line by line.
export function startInvoke(args = ['--no-app-dir'], { env, cwd, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  const child = spawn(INVOKE, args, { env: env ?? process.env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  let pending = '';
  const lines = [];
  const waiters = [];
  const answers = new Map();

  const exited = new Promise((resolve) => {
    child.on('close', (code, signal) => resolve({ code, signal }));
  });
  const killer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);

  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      lines.push(line);
      const id = answerId(line);
      if (id !== undefined && !answers.has(id)) answers.set(id, line);
      for (const w of [...waiters]) w();
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  // A process that dies early must not leave a write error unhandled.
  child.stdin.on('error', () => {});

  function waitFor(test, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = test();
        if (v === undefined) return false;
        clearTimeout(timer);
        waiters.splice(waiters.indexOf(check), 1);
        resolve(v);
        return true;
      };
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(check), 1);
        reject(new Error(`timed out waiting for ${what}; output so far:\n${stdout}\nstderr:\n${stderr}`));
      }, timeoutMs);
      waiters.push(check);
      if (!check()) {
        exited.then(() => {
          if (waiters.includes(check) && !check()) {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(check), 1);
            reject(new Error(`harbinet-invoke ended before ${what}; output:\n${stdout}\nstderr:\n${stderr}`));
          }
        });
      }
    });
  }

  return {
    child,
    send(call) {
      child.stdin.write(`${toLine(call)}\n`);
    },
    // The raw answer line of the call with this id.
    answer(id) {
      const key = JSON.stringify(id);
      return waitFor(() => answers.get(key), `the answer to call ${key}`);
    },
    async close() {
      child.stdin.end();
      const { code, signal } = await exited;
      clearTimeout(killer);
      if (pending !== '') lines.push(pending);
      return { code, signal, stdout, stderr, lines };
    },
  };
}

// Sends every call at once, ends the input and waits for the exit.
export async function invoke(calls, args = ['--no-app-dir'], options = {}) {
  const s = startInvoke(args, options);
  for (const c of calls) s.send(c);
  const done = await s.close();
  const parsed = done.lines.map((l) => JSON.parse(l));
  return {
    ...done,
    parsed,
    answer(id) {
      return done.lines.find((l) => answerId(l) === JSON.stringify(id));
    },
  };
}

// A fresh folder, removed by the returned cleanup.
export function tempDir(prefix = 'harbinet-bb-') {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// Whether something accepts connections on 127.0.0.1:port.
export function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A port that was free on 127.0.0.1 a moment ago.
export async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}
