// The generated client snippets, run for real. For every request of the case
// table each target's snippet is generated (by the page's own code
// generator, bundled here with esbuild), built and run with the real
// toolchain against an echo server on 127.0.0.1, and what the server
// received is compared with what the core's own send of the same request
// ("send_http_request" through harbinet-invoke) delivered: the method, the
// request target as it went on the wire (Java's URI cannot hold some marks
// that the core sends bare, so they are compared encoded), the headers the
// request names, and the body: byte for byte, except a JSON body that a
// client writes anew from a value (compared as JSON values) and a form that
// curl or requests encode themselves (compared as decoded pairs). A request
// the core refuses must give snippets that send nothing.
//
// No PowerShell runs on Debian: that target's quoting is covered by the
// page's unit tests only.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';
import { startEchoServer } from './echo.mjs';
import { codegenCases, MARKER_NAME } from './cases.mjs';
import { run, toolchains } from './toolchains.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const fallbackInvoke = path.join(ROOT, 'build', 'dev', 'harbinet-invoke');
const INVOKE = process.env.HARBINET_INVOKE || (existsSync(fallbackInvoke) ? fallbackInvoke : '');
const CORE_TIMEOUT_MS = 60000;

const SECRET = `s3cr'et "$HOME" \`x\``;

// Headers that clients add or manage themselves; never compared. Any other
// header that a snippet sends and the core does not is a fault (such as
// axios's own form content type, or Java asking for HTTP/2 with Upgrade and
// HTTP2-Settings).
const CLIENT_HEADERS = new Set([
  'host', 'user-agent', 'accept', 'accept-encoding', 'accept-language', 'sec-fetch-mode', 'connection',
  'content-length', 'transfer-encoding', 'expect', 'keep-alive', 'te',
]);

let tmp;
let codegen;
let echo;
let marker;
let cases;
let env;
const coreRecords = new Map();

const variablesFor = (who, caseId) => [
  { key: 'baseUrl', value: `http://127.0.0.1:${echo.port}/${who}/${caseId}`, secret: false, enabled: true },
  { key: 'apiToken', value: SECRET, secret: true, enabled: true },
  { key: 'lineSecret', value: 'one\r\nX-Injected: two', secret: true, enabled: true },
];

// What the core is given: it reads JSON, which cannot carry a lone surrogate.
function wellFormedDeep(value) {
  if (typeof value === 'string') return value.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  if (Array.isArray(value)) return value.map(wellFormedDeep);
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, wellFormedDeep(v)]));
  return value;
}

// Sends every case through the core, one harbinet-invoke process for all.
function sendThroughCore() {
  return new Promise((resolve, reject) => {
    const child = spawn(INVOKE, ['--no-app-dir'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), CORE_TIMEOUT_MS);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.stdin.on('error', () => {});
    child.on('error', reject);
    child.on('close', () => {
      clearTimeout(timer);
      const answers = new Map();
      for (const line of out.split('\n').filter(Boolean)) {
        try {
          const msg = JSON.parse(line);
          if (msg.id !== undefined) answers.set(msg.id, msg);
        } catch {
          // not an answer line
        }
      }
      resolve({ answers, stderr: err });
    });
    cases.forEach((c, i) => {
      const call = {
        id: i + 1,
        cmd: 'send_http_request',
        args: { request: wellFormedDeep(c.request), envVariables: variablesFor('core', c.id) },
      };
      child.stdin.write(`${JSON.stringify(call)}\n`);
    });
    child.stdin.end();
  });
}

function recordsOf(who, caseId) {
  const prefix = `/${who}/${caseId}`;
  return echo.received.filter((r) => r.target === prefix || r.target.startsWith(`${prefix}/`) || r.target.startsWith(`${prefix}?`));
}

// Percent-decodes the escapes of a latin1 text of wire bytes, leaving a "%"
// that starts no escape as it is.
function percentDecode(text, plusIsSpace) {
  const bytes = Buffer.from(plusIsSpace ? text.replace(/\+/g, ' ') : text, 'latin1');
  const out = [];
  for (let i = 0; i < bytes.length; i++) {
    const hex = bytes.subarray(i + 1, i + 3).toString('latin1');
    if (bytes[i] === 0x25 && /^[0-9A-Fa-f]{2}$/.test(hex)) {
      out.push(parseInt(hex, 16));
      i += 2;
    } else out.push(bytes[i]);
  }
  return Buffer.from(out).toString('latin1');
}

function formPairs(text) {
  return text
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const eq = p.indexOf('=');
      return eq < 0 ? [percentDecode(p, true), ''] : [percentDecode(p.slice(0, eq), true), percentDecode(p.slice(eq + 1), true)];
    });
}

// The request target after the run's own prefix, as it went on the wire.
function targetRest(target, who, caseId) {
  return target.slice(`/${who}/${caseId}`.length);
}

// A JSON document in one spelling: numbers by value, keys sorted when asked.
function canonicalJson(node, sortKeys) {
  switch (node.kind) {
    case 'number':
      return codegen.decimalKey(node.text);
    case 'string':
      return JSON.stringify(node.value);
    case 'array':
      return `[${node.items.map((n) => canonicalJson(n, sortKeys)).join(',')}]`;
    case 'object': {
      const members = node.members.map(([k, v]) => [k, canonicalJson(v, sortKeys)]);
      if (sortKeys) members.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
      return `{${members.map(([k, v]) => `${JSON.stringify(k)}:${v}`).join(',')}}`;
    }
    default:
      return codegen.compactJson(node);
  }
}

// Targets that write a JSON body as a value of their language, which their
// client serialises anew; every other target sends the text as it stands.
const REWRITES_JSON = new Set(['javascript-fetch', 'typescript-axios', 'python-requests']);

// Targets whose client encodes the form fields itself, in its own spelling
// (curl: a space as %20 and "~" bare; requests: "~" bare and "*" as %2A).
const ENCODES_FORM = new Set(['curl', 'python-requests']);

/**
 * The body for comparison: JSON by value where a client rewrites a JSON body,
 * form fields as decoded pairs where a client encodes them itself, anything
 * else (GraphQL included) byte for byte.
 */
function bodyView(record, c, target) {
  const mode = c.request.body.mode;
  if (mode === 'json' && REWRITES_JSON.has(target)) {
    const doc = codegen.readJson(record.body.toString('utf8'));
    if (doc) return `json ${canonicalJson(doc, false)}`;
  }
  if (mode === 'form' && ENCODES_FORM.has(target)) return `form ${JSON.stringify(formPairs(record.body.toString('latin1')))}`;
  return `bytes ${record.body.toString('hex')}`;
}

function view(record, who, c, names, target) {
  let rest = targetRest(record.target, who, c.id);
  // URI.create refuses \ ^ ` { | } [ ] and a bare "%", which the core sends
  // as they are, and urllib3 encodes them and more: those snippets encode
  // them, so the core's target is compared encoded the same way.
  if (who === 'core' && target === 'java-httpclient') rest = codegen.javaUri(rest);
  if (who === 'core' && target === 'python-requests') rest = codegen.pythonUrl(rest);
  const headers = {};
  for (const name of names) {
    const values = record.headers.filter(([n]) => n === name).map(([, v]) => v);
    if (values.length) headers[name] = values.join(', ');
  }
  return { method: record.method, target: rest, headers, body: bodyView(record, c, target) };
}

/**
 * The names of the headers a case sends, as the core would send them, and
 * those the target's snippet leaves out on purpose (Java's HttpClient writes
 * header values as ASCII, so its snippet leaves out a value beyond it).
 */
function headerNames(c, target) {
  const n = codegen.normalizeForCodegen(c.request, variablesFor('core', c.id), false);
  const names = [...new Set(n.headers.map((h) => h.key.toLowerCase()))].filter((k) => !CLIENT_HEADERS.has(k));
  const left = target === 'java-httpclient' ? n.headers.filter((h) => /[^\x00-\x7F]/.test(h.value)).map((h) => h.key.toLowerCase()) : [];
  return { compared: names.filter((k) => !left.includes(k)), leftOut: left };
}

const toolchainOk = async (tools) => {
  for (const tool of tools) {
    const found = tool.includes('/') ? existsSync(tool) : (await run('sh', ['-c', `command -v ${tool}`], { env })).code === 0;
    if (!found) return tool;
  }
  return null;
};

before(async () => {
  assert.ok(INVOKE, 'HARBINET_INVOKE must name the harbinet-invoke binary (or build/dev must hold one)');
  tmp = mkdtempSync(path.join(tmpdir(), 'harbinet-codegen-'));
  const bundle = path.join(tmp, 'codegen.mjs');
  await esbuild.build({
    entryPoints: [path.join(HERE, 'codegen-entry.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: 'node20',
    outfile: bundle,
    logLevel: 'warning',
  });
  codegen = await import(pathToFileURL(bundle).href);
  echo = await startEchoServer();
  mkdirSync(path.join(tmp, 'marker'));
  marker = path.join(tmp, 'marker', MARKER_NAME);
  cases = codegenCases(marker);
  env = { ...process.env, NO_PROXY: '127.0.0.1,localhost', no_proxy: '127.0.0.1,localhost', LC_ALL: 'C.UTF-8' };
  for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy']) delete env[k];

  const { answers, stderr } = await sendThroughCore();
  cases.forEach((c, i) => {
    const answer = answers.get(i + 1);
    const got = recordsOf('core', c.id);
    if (c.refused) {
      assert.ok(answer && !answer.ok && /unsupported HTTP method/.test(JSON.stringify(answer)), `the core sent ${c.id}: ${JSON.stringify(answer)}`);
      assert.equal(got.length, 0, `the echo server got a request from the core for ${c.id}`);
      return;
    }
    assert.ok(answer && answer.ok, `the core did not send case ${c.id}: ${JSON.stringify(answer)}\n${stderr}`);
    for (const name of c.absent ?? []) {
      assert.ok(!got[0]?.headers.some(([n]) => n === name), `the core sent ${name} for ${c.id}`);
    }
    assert.equal(got.length, 1, `the echo server got ${got.length} requests from the core for ${c.id}`);
    coreRecords.set(c.id, got[0]);
  });
});

after(async () => {
  await echo?.close();
  if (tmp && !process.env.HARBINET_CODEGEN_KEEP) rmSync(tmp, { recursive: true, force: true });
  else if (tmp) console.log(`kept ${tmp}`);
});

describe('generated snippets send what the core sends', { concurrency: true }, () => {
  // HARBINET_CODEGEN_TARGETS=curl,go-http runs only those targets.
  const only = (process.env.HARBINET_CODEGEN_TARGETS ?? '').split(',').filter(Boolean);
  for (const [target, chain] of Object.entries(toolchains)) {
    if (only.length && !only.includes(target)) continue;
    it(target, async () => {
      const missing = await toolchainOk(chain.tools);
      assert.equal(missing, null, `${target}: ${missing} is not installed (scripts/setup installs it)`);
      const dir = path.join(tmp, target);
      mkdirSync(dir, { recursive: true });
      const mine = cases.filter((c) => !(c.skip ?? []).includes(target));
      const snippets = mine.map((c) =>
        codegen.generateClientCode(c.request, variablesFor(target, c.id), target, { maskSecrets: c.masked === true }),
      );
      const results = await chain.runAll(dir, snippets, env, { packageDir: HERE });
      if (results.buildFailed) {
        const b = results.buildFailed;
        assert.fail(`${target}: the build failed (${b.code})\n${b.stdout}\n${b.stderr}`);
      }
      const faults = [];
      mine.forEach((c, i) => {
        const r = results[i];
        const where = `${target} / ${c.id}`;
        if (c.refused) {
          const sent = recordsOf(target, c.id).length;
          if (r.code !== 0 || sent !== 0 || !/cannot be sent/.test(snippets[i])) {
            faults.push(`${where}: exit ${r.code}, ${sent} requests sent\n--- snippet\n${snippets[i]}\n--- stderr\n${r.stderr}`);
          }
          return;
        }
        // Every snippet prints the status, or (curl) the reply or its head.
        if (r.code !== 0 || !/\b200\b|"ok":true/.test(r.stdout)) {
          faults.push(`${where}: exit ${r.code}\n--- snippet\n${snippets[i]}\n--- stdout\n${r.stdout}\n--- stderr\n${r.stderr}`);
          return;
        }
        const got = recordsOf(target, c.id);
        if (got.length !== 1) {
          faults.push(`${where}: the echo server got ${got.length} requests`);
          return;
        }
        const { compared, leftOut } = headerNames(c, target);
        for (const name of [...leftOut, ...(c.absent ?? [])]) {
          if (got[0].headers.some(([n]) => n === name)) faults.push(`${where}: sent ${name}, which its snippet leaves out`);
        }
        const coreNames = new Set(coreRecords.get(c.id).headers.map(([n]) => n));
        const extra = [...new Set(got[0].headers.map(([n]) => n))].filter((n) => !coreNames.has(n) && !CLIENT_HEADERS.has(n));
        if (extra.length) faults.push(`${where}: sent ${extra.join(', ')}, which the core does not send`);
        const expected = view(coreRecords.get(c.id), 'core', c, compared, target);
        const actual = view(got[0], target, c, compared, target);
        for (const aspect of c.differs?.[target] ?? []) {
          delete expected[aspect];
          delete actual[aspect];
        }
        try {
          assert.deepEqual(actual, expected);
        } catch (e) {
          faults.push(`${where}: differs from the core's request\n${e.message}\n--- snippet\n${snippets[i]}`);
        }
      });
      assert.equal(faults.length, 0, faults.join('\n\n'));
      assert.ok(!existsSync(marker), `a snippet ran a command from the request text (${marker} exists)`);
    });
  }
});
