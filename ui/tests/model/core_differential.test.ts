// The page's variable resolution and JSONPath filter beside the core's own:
// the same tables go through the page's functions and through harbinet-invoke
// ("send_http_request" to an echo server on 127.0.0.1 that this file starts).
// Rows marked `differs` are the known points where the page's rules and the
// core's part ways; every other row must agree.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RANDOM_EMAIL_DOMAIN, resolveTemplate } from '../../src/model/resolve';
import { evaluateJsonPath } from '../../src/model/jsonpath';
import type { EnvVariable, HttpRequestSpec, HttpResponseData, ResponseExtractor } from '../../src/model/types';
import { makeRequest } from '../support/requests';

// The page's type set has no node typings (and must not get them: they would
// change the timer types of the page's own code), so the few node modules
// used here are loaded by name and described by these local shapes.
interface Readable {
  setEncoding(encoding: 'utf8'): void;
  on(event: 'data', listener: (chunk: string) => void): void;
  on(event: 'end', listener: () => void): void;
}
interface Writable {
  write(text: string): void;
  end(): void;
  on(event: 'error', listener: (e: unknown) => void): void;
}
interface ChildProcess {
  stdin: Writable;
  stdout: Readable;
  stderr: Readable;
  kill(signal: string): void;
  once(event: 'close', listener: () => void): void;
}
interface ChildProcessModule {
  spawn(command: string, args: string[], options: { env: Record<string, string | undefined>; stdio: string[] }): ChildProcess;
}
interface ServerResponse {
  writeHead(status: number, headers: Record<string, string>): void;
  end(body: string): void;
}
interface IncomingMessage extends Readable {
  url?: string;
}
interface Server {
  listen(port: number, host: string, done: () => void): void;
  address(): { port: number };
  close(done: () => void): void;
}
interface HttpModule {
  createServer(handler: (req: IncomingMessage, res: ServerResponse) => void): Server;
}
interface FsModule {
  existsSync(path: string): boolean;
}

const nodeModule = <T,>(name: string): Promise<T> => import(/* @vite-ignore */ name) as Promise<T>;
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

const fallbackBinary = decodeURIComponent(new URL('../../../build/dev/harbinet-invoke', import.meta.url).pathname);
const { existsSync } = await nodeModule<FsModule>('node:fs');
const binary = env.HARBINET_INVOKE || (existsSync(fallbackBinary) ? fallbackBinary : '');
const ANSWER_TIMEOUT_MS = 30000;

const v = (key: string, value: string, extra: Partial<EnvVariable> = {}): EnvVariable => ({
  key,
  value,
  secret: false,
  enabled: true,
  ...extra,
});

interface TemplateRow {
  name: string;
  template: string;
  vars?: EnvVariable[];
  /** Dynamic values differ per call: both sides must match these shapes instead. */
  shape?: { page: RegExp; core: RegExp };
  /** A stated difference between the page's rules and the core's. */
  differs?: { page: string; core: string };
}

const emailShape = new RegExp(`^user_[a-z0-9]{8}@${RANDOM_EMAIL_DOMAIN.replace(/\./g, '\\.')}$`);
const uuidShape = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const same = (re: RegExp) => ({ page: re, core: re });

const templateRows: TemplateRow[] = [
  { name: 'plain text without braces', template: 'hello world' },
  { name: 'a variable', template: '{{baseUrl}}/users', vars: [v('baseUrl', 'http://api')] },
  { name: 'spaces inside the braces', template: '{{ baseUrl }}/u', vars: [v('baseUrl', 'http://api')] },
  { name: 'a key written with spaces', template: '{{baseUrl}}', vars: [v('  baseUrl ', 'B')] },
  { name: 'a later key wins', template: '{{host}}', vars: [v('host', 'one'), v('host', 'two')] },
  { name: 'a disabled later key does not', template: '{{host}}', vars: [v('host', 'one'), v('host', 'two', { enabled: false })] },
  { name: 'a missing name stays as written', template: '{{missing}} and {{ missing }}' },
  { name: 'empty braces', template: 'a{{}}b{{ }}c' },
  { name: 'an unclosed placeholder', template: 'x {{a}} {{b', vars: [v('a', '1')] },
  { name: 'the name runs to the first closing pair', template: '{{a {{b}}', vars: [v('b', 'B')] },
  { name: 'three opening braces', template: '{{{a}}', vars: [v('{a', 'curly'), v('a', 'plain')] },
  { name: 'values are not scanned again', template: '{{outer}}', vars: [v('outer', '{{inner}}'), v('inner', 'no')] },
  { name: 'an empty value', template: '[{{e}}]', vars: [v('e', '')] },
  { name: 'values are used as written', template: '<{{s}}>', vars: [v('s', '  spaced  ')] },
  { name: 'the secret flag plays no part', template: '{{pw}}', vars: [v('pw', 'hunter2', { secret: true })] },
  { name: 'a "$" name that is not dynamic', template: '{{$token}}/{{$UUID}}', vars: [v('$token', 'T'), v('$UUID', 'U')] },
  { name: 'unicode white space is trimmed', template: '{{\u00a0a\u2003}}{{\u0085a\u3000}}', vars: [v('\u2028a', 'A')] },
  { name: 'a byte-order mark is not white space', template: '{{\ufeffa}}', vars: [v('a', 'A')] },
  { name: 'non-ASCII text around placeholders', template: 'ü✓ {{a}} 漢字', vars: [v('a', '😀')] },
  { name: 'a dynamic name wins over a variable of that name', template: '{{$uuid}}', vars: [v('$uuid', 'mine')], shape: same(uuidShape) },
  { name: '$guid', template: '{{ $guid }}', shape: same(uuidShape) },
  { name: '$timestamp', template: '{{$timestamp}}', shape: same(/^\d{10}$/) },
  { name: '$timestampMs', template: '{{$timestampMs}}', shape: same(/^\d{13}$/) },
  { name: '$isoTimestamp', template: '{{$isoTimestamp}}', shape: same(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/) },
  { name: '$randomInt', template: '{{$randomInt}}', shape: same(/^[1-9]\d{3,5}$/) },
  { name: '$randomString', template: '{{$randomString}}', shape: same(/^[a-zA-Z0-9]{12}$/) },
  { name: '$randomEmail uses the same domain', template: '{{$randomEmail}}', shape: same(emailShape) },
  {
    name: 'differs: $randomHex has no fixed digit here, the core\'s 13th digit is "4"',
    template: '{{$randomHex}}',
    shape: { page: /^[0-9a-f]{16}$/, core: /^[0-9a-f]{12}4[0-9a-f]{3}$/ },
  },
  {
    name: 'differs: a name never holds "}" here, the core looks up a}b',
    template: '{{a}b}}',
    vars: [v('a}b', 'X')],
    differs: { page: '{{a}b}}', core: 'X' },
  },
];

interface PathRow {
  expression: string;
  differs?: string;
}

// Keys in ascending order, so that object order agrees on both sides except
// where integer-like keys are involved (the page's parser puts them first).
const documentText = JSON.stringify({
  'a b': 5,
  data: { items: [{ id: 1, name: 'a' }, { id: 2, name: 'b' }], token: 'abc' },
  f: 1.5,
  id: 0,
  list: [10, 20, 30],
  map: { '-1': 'minus', '1': 'one' },
  n: null,
  nested: { id: 7, inner: { id: 8 } },
  'q"k': 6,
  s: 'text',
  t: true,
  '😀': 9,
});

const pathRows: PathRow[] = [
  { expression: '$' },
  { expression: '$.data.token' },
  { expression: '  $.data.token  ' },
  { expression: 'data.token' },
  { expression: '$data.token' },
  { expression: '$.data' },
  { expression: '$.data.items[*].id' },
  { expression: '$.data.items[0].name' },
  { expression: '$.data.items.1.name' },
  { expression: '$.list[-1]' },
  { expression: '$.list.-3' },
  { expression: '$.list[-4]' },
  { expression: '$.list[5]' },
  { expression: '$.list[ 1 ]' },
  { expression: '$.map[1]' },
  { expression: '$.map[-1]' },
  { expression: "$['a b']" },
  { expression: '$["q\\"k"]' },
  { expression: "$..['id']" },
  { expression: '$..id' },
  { expression: '$..name' },
  { expression: '$.nested..id' },
  { expression: '$..*' },
  { expression: '$.data.*' },
  { expression: '$[*]' },
  { expression: '$.f' },
  { expression: '$.n' },
  { expression: '$.t' },
  { expression: '$.s' },
  { expression: '$.missing' },
  { expression: '$.s.deeper' },
  { expression: '$.a.' },
  { expression: '$.a...b' },
  { expression: '$.a[0' },
  { expression: "$['a" },
  { expression: "$['a'x]" },
  { expression: '$[*x]' },
  { expression: '$[abc]' },
  { expression: '$[]' },
  { expression: "$['😀']" },
  { expression: '$.😀' },
  { expression: '$.list[\u00a01\u3000]' },
  { expression: '$.list[+1]', differs: 'an index never takes "+" here; a bracket with it is invalid' },
  { expression: '$.list.+1', differs: 'in a dot name "+1" is a key here, an index in the core' },
  { expression: '$.list[99999999999999999999]', differs: 'a long digit string loses precision here instead of failing' },
  { expression: '$.list[\u00851]', differs: 'U+0085 is white space to the core, not to the page\'s pattern matcher' },
  { expression: '$.list[\ufeff1]', differs: 'U+FEFF is white space to the page\'s pattern matcher, not to the core' },
  { expression: '$.map', differs: 'the page orders integer-like keys first, the core orders keys ascending' },
  { expression: '$.map.*', differs: 'the page orders integer-like keys first, the core orders keys ascending' },
];

/** The text the core's json_path extractor gives for a list of matches, or null for none. */
function coreForm(matches: unknown[]): string | null {
  if (matches.length === 0) return null;
  if (matches.length === 1) {
    const m = matches[0];
    return typeof m === 'string' ? m : JSON.stringify(m);
  }
  return JSON.stringify(matches);
}

/** Object keys in ascending order, for rows that test what is selected rather than member order. */
function canonical(value: string | null): string | null {
  if (value === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return value;
  }
  // Integer-like keys come first in any object, so the sorted form is kept as
  // entries rather than as an object.
  const entries = (x: unknown): unknown => {
    if (Array.isArray(x)) return x.map(entries);
    if (typeof x === 'object' && x !== null) {
      const rec = x as Record<string, unknown>;
      return { entries: Object.keys(rec).sort().map((k) => [k, entries(rec[k])]) };
    }
    return x;
  };
  return JSON.stringify(entries(parsed));
}

function request(url: string, body: string, extractors: ResponseExtractor[] = []): HttpRequestSpec {
  return makeRequest({
    id: 'diff',
    name: 'diff',
    method: 'POST',
    url,
    body: { mode: 'raw', content: body, content_type: 'text/plain; charset=utf-8' },
    extractors,
    followRedirects: false,
  });
}

interface Answer {
  id: number;
  ok?: HttpResponseData;
  err?: unknown;
}

/** One harbinet-invoke process; answers are matched by call id. */
class Invoker {
  private child: ChildProcess;
  private pending = '';
  private answers = new Map<number, Answer>();
  private waiters = new Map<number, (a: Answer) => void>();
  private stderr = '';

  constructor(spawn: ChildProcessModule['spawn'], path: string) {
    this.child = spawn(path, ['--no-app-dir'], {
      env: { ...env, NO_PROXY: '127.0.0.1,localhost', no_proxy: '127.0.0.1,localhost' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk: string) => {
      this.pending += chunk;
      let nl;
      while ((nl = this.pending.indexOf('\n')) >= 0) {
        const line = this.pending.slice(0, nl);
        this.pending = this.pending.slice(nl + 1);
        let msg: Answer;
        try {
          msg = JSON.parse(line);
        } catch {
          continue;
        }
        if (typeof msg.id !== 'number') continue;
        this.answers.set(msg.id, msg);
        this.waiters.get(msg.id)?.(msg);
      }
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk: string) => {
      this.stderr += chunk;
    });
    this.child.stdin.on('error', () => {});
  }

  call(id: number, cmd: string, args: unknown): Promise<Answer> {
    this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.delete(id);
        reject(new Error(`no answer to call ${id} within ${ANSWER_TIMEOUT_MS} ms; stderr:\n${this.stderr}`));
      }, ANSWER_TIMEOUT_MS);
      const done = (a: Answer) => {
        clearTimeout(timer);
        this.waiters.delete(id);
        resolve(a);
      };
      const ready = this.answers.get(id);
      if (ready) done(ready);
      else this.waiters.set(id, done);
    });
  }

  async close(): Promise<void> {
    const exited = new Promise<void>((resolve) => this.child.once('close', () => resolve()));
    this.child.stdin.end();
    const killer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(killer);
  }
}

if (!binary) {
  describe('core differential', () => {
    it.skip(`skipped: no harbinet-invoke (HARBINET_INVOKE unset and ${fallbackBinary} missing; build with ./scripts/dev build)`, () => {});
  });
} else {
  describe('core differential', () => {
    let server: Server;
    let base = '';
    let core: Invoker;
    let nextId = 1;

    beforeAll(async () => {
      const http = await nodeModule<HttpModule>('node:http');
      const { spawn } = await nodeModule<ChildProcessModule>('node:child_process');
      server = http.createServer((req, res) => {
        let received = '';
        req.setEncoding('utf8');
        req.on('data', (chunk: string) => {
          received += chunk;
        });
        req.on('end', () => {
          if (req.url === '/doc') {
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.end(documentText);
            return;
          }
          res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
          res.end(received);
        });
      });
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      base = `http://127.0.0.1:${server.address().port}`;
      core = new Invoker(spawn, binary);
    });

    afterAll(async () => {
      await core?.close();
      await new Promise<void>((resolve) => server?.close(() => resolve()));
    });

    async function send(spec: HttpRequestSpec, envVariables: EnvVariable[]): Promise<HttpResponseData> {
      const answer = await core.call(nextId++, 'send_http_request', { request: spec, envVariables });
      if (!answer.ok) throw new Error(`the core answered ${JSON.stringify(answer)}`);
      return answer.ok;
    }

    it.each(templateRows)('resolution: $name', async (row) => {
      const vars = row.vars ?? [];
      const page = resolveTemplate(row.template, vars);
      const coreText = (await send(request(`${base}/echo`, row.template), vars)).body;
      if (row.shape) {
        expect(page).toMatch(row.shape.page);
        expect(coreText).toMatch(row.shape.core);
      } else if (row.differs) {
        expect(page).toBe(row.differs.page);
        expect(coreText).toBe(row.differs.core);
      } else {
        expect(page).toBe(coreText);
      }
    });

    it('JSONPath: one document, every expression through both', async () => {
      const extractors: ResponseExtractor[] = pathRows.map((row, i) => ({
        id: `x${i}`,
        enabled: true,
        name: `x${i}`,
        source: 'json_path',
        expression: row.expression,
        targetVar: `x${i}`,
        secret: false,
      }));
      const response = await send(request(`${base}/doc`, '', extractors), []);
      expect(response.body).toBe(documentText);
      const doc = JSON.parse(documentText);
      const byId = new Map(response.extractedVars.map((r) => [r.extractorId, r]));
      const disagreed: string[] = [];
      pathRows.forEach((row, i) => {
        const c = byId.get(`x${i}`);
        expect(c, `the core's result for ${row.expression}`).toBeDefined();
        const p = evaluateJsonPath(doc, row.expression);
        const pageValue = p.ok ? coreForm(p.matches) : null;
        const pageView = { value: row.differs ? pageValue : canonical(pageValue), error: p.ok ? null : (p.error ?? null) };
        const coreView = { value: row.differs ? c!.value : canonical(c!.value), error: c!.error };
        const label = `${row.expression}: page ${JSON.stringify(pageView)} core ${JSON.stringify(coreView)}`;
        if (JSON.stringify(pageView) !== JSON.stringify(coreView)) disagreed.push(label);
        if (row.differs) expect(pageView, `${label} (stated difference: ${row.differs})`).not.toEqual(coreView);
        else expect(pageView, label).toEqual(coreView);
      });
      expect(disagreed.length).toBe(pathRows.filter((r) => r.differs).length);
    });
  });
}
