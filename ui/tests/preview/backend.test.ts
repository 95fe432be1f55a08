// The preview answering through the real bridge, as the page uses it in a
// plain browser: the command wrappers, the channels and the events.
import { beforeEach, describe, expect, it } from 'vitest';
import { commands } from '../../src/bridge/commands';
import { events } from '../../src/bridge/events';
import { errorText } from '../../src/bridge/errors';
import { emitPreviewEvent, invoke, listen, setPreviewBackend } from '../../src/bridge/shell';
import type { FrameBatcher } from '../../src/bridge/batcher';
import { createPreviewBackend, initialPreviewStore, previewFileName } from '../../src/preview/backend';
import { createRunnerSession } from '../../src/components/runner/runnerSession';
import { createBenchmarkSession } from '../../src/components/benchmark/benchmarkSession';
import { defaultEnvironments, defaultSettings, starterCollection } from '../../src/model/defaults';
import type { BenchmarkProgress, CollectionFile, RunnerProgress, StreamFrame } from '../../src/model/types';
import { MASK } from '../../src/model/resolve';
import { installShell, resetShellAroundEachTest } from '../support/fakeShell';
import { testClock, type TestClock } from './clock';

let clock: TestClock;
resetShellAroundEachTest(() => setPreviewBackend(null));
beforeEach(() => {
  clock = testClock(1_000);
  setPreviewBackend(createPreviewBackend({ clock, emit: emitPreviewEvent }));
});

const reason = (p: Promise<unknown>) => p.then(() => 'resolved', (e: unknown) => errorText(e));
const devVars = () => defaultEnvironments().profiles[0].variables;

describe('start-up answers', () => {
  it('answers the app info, the default settings and the held workspace', async () => {
    expect(await commands.getAppInfo()).toEqual({
      name: 'Harbinet',
      version: '0.2.1',
      identifier: 'dev.harbinet.app',
      workspacePath: './harbinet-preview-workspace',
    });
    expect(await commands.getSettings()).toEqual(defaultSettings());
    expect(await commands.initWorkspace(null)).toEqual({
      workspacePath: './harbinet-preview-workspace',
      collections: [starterCollection()],
      environments: defaultEnvironments(),
    });
    expect(await commands.proxyStatus()).toEqual({ running: false, port: 8899, capturedCount: 0 });
    expect((await commands.mockStatus()).rules.map((r) => r.id)).toEqual(['mock-health', 'mock-items']);
    expect(await commands.listHistory()).toEqual([]);
  });

  it('keeps what is saved and hands out copies only', async () => {
    const settings = { ...defaultSettings(), defaultTimeoutMs: 999 };
    await commands.saveSettings(settings);
    settings.defaultTimeoutMs = 1;
    expect((await commands.getSettings()).defaultTimeoutMs).toBe(999);

    const envs = await commands.loadEnvironments();
    envs.profiles[0].name = 'changed by the page';
    expect((await commands.loadEnvironments()).profiles[0].name).toBe('Dev');
    envs.activeId = 'prod';
    await commands.saveEnvironments(envs);
    expect((await commands.initWorkspace(null)).environments.activeId).toBe('prod');
  });
});

describe('collections', () => {
  const collection = (patch: Partial<CollectionFile>): CollectionFile => ({
    id: 'c1',
    name: 'My API!',
    fileName: '',
    description: '',
    requests: [],
    ...patch,
  });

  it.each([
    ['My API!', 'my-api-.yaml'],
    ['  Orders v2 ', '-orders-v2-.yaml'],
    ['Ünïcode', '-n-code.yaml'],
  ])('derives the file name of %j', (name, fileName) => {
    expect(previewFileName(name)).toBe(fileName);
  });

  it('keeps a file name, replaces by id or appends, and trashes by file name', async () => {
    expect((await commands.saveCollection(collection({}))).fileName).toBe('my-api-.yaml');
    expect((await commands.saveCollection(collection({ name: 'Renamed', fileName: 'keep.yaml' }))).fileName).toBe('keep.yaml');
    await commands.saveCollection(collection({ id: 'c2', fileName: 'keep.yaml' }));
    const blank = await commands.saveCollection(collection({ id: ' ', name: 'No Id' }));
    expect(blank.id).toBe('col-1000');
    let held = (await commands.initWorkspace(null)).collections;
    expect(held.map((c) => [c.id, c.name, c.fileName])).toEqual([
      ['starter-api', 'Starter API', 'starter-api.yaml'],
      ['c1', 'Renamed', 'keep.yaml'],
      ['c2', 'My API!', 'keep.yaml'],
      ['col-1000', 'No Id', 'no-id.yaml'],
    ]);
    await commands.trashCollection('keep.yaml');
    held = (await commands.initWorkspace(null)).collections;
    expect(held.map((c) => c.id)).toEqual(['starter-api', 'col-1000']);
  });

  it('imports a spec as an empty collection that is kept', async () => {
    const c = await commands.importSpecCollection('openapi: 3.0.0');
    expect(c).toEqual({
      id: 'col-1000',
      name: 'Imported Spec',
      fileName: 'imported-1000.yaml',
      description: 'Imported in preview mode',
      requests: [],
    });
    expect((await commands.initWorkspace(null)).collections.map((x) => x.id)).toContain('col-1000');
  });

  it('exports a short document in each format, masking secrets when asked', async () => {
    const starter = starterCollection();
    starter.requests[1].url = 'https://h/items?key=zz-tst-mock-creds';
    await commands.saveCollection(starter);
    const md = await commands.exportCollectionSpec('starter-api', 'markdown', true);
    expect(md).toMatchObject({ format: 'markdown', suggestedFilename: 'starter-api.md', mimeType: 'text/markdown' });
    expect(md.content).toBe(
      '# Starter API\n\n> Exported by **Harbinet** · 2 endpoint(s)\n\n## Table of Contents\n\n' +
        '1. `GET` **Health Check** — `{{baseUrl}}/api/health`\n' +
        '2. `POST` **Create Resource** — `https://h/items?key=[REDACTED]`\n\n',
    );
    expect((await commands.exportCollectionSpec('starter-api.yaml', 'markdown', false)).content).toContain('zz-tst-mock-creds');

    const postman = await commands.exportCollectionSpec('starter-api', 'postman_v21', true);
    expect(postman.suggestedFilename).toBe('starter-api.postman_collection.json');
    expect(JSON.parse(postman.content).item.map((i: { request: { method: string } }) => i.request.method)).toEqual(['GET', 'POST']);

    const openapi = await commands.exportCollectionSpec('starter-api', 'open_api30', true);
    expect(openapi).toMatchObject({ suggestedFilename: 'starter-api.openapi.yaml', mimeType: 'application/yaml' });
    expect(openapi.content).toContain('  "/api/health":\n    "get":\n      summary: "Health Check"\n');
    expect(openapi.content).toContain('  "/items":\n    "post":\n');

    expect(await reason(commands.exportCollectionSpec('nope', 'markdown', true))).toBe(
      'Workspace error: collection not found: nope',
    );
    expect(await reason(invoke('export_collection_spec', { collectionId: 'starter-api', format: 'pdf', maskSecrets: true }))).toBe(
      'invalid args `format` for command `export_collection_spec`: unknown export format',
    );
  });
});

describe('sending and history', () => {
  it('answers the echo and puts each send first in the history, ids kept apart', async () => {
    const request = starterCollection().requests[0];
    const response = await commands.sendHttpRequest(request, devVars());
    expect(response.finalUrl).toBe('http://127.0.0.1:9099/api/health');
    expect(response.assertions.every((a) => a.passed)).toBe(true);
    clock.sleep = async () => {}; // the next send ends in the same millisecond
    await commands.sendHttpRequest({ ...request, method: 'DELETE' }, devVars());
    const history = await commands.listHistory();
    expect(history.map((h) => [h.id, h.method, h.status, h.url])).toEqual([
      ['hist-1090-1', 'DELETE', 200, 'http://127.0.0.1:9099/api/health'],
      ['hist-1090', 'GET', 200, 'http://127.0.0.1:9099/api/health'],
    ]);
    expect(history[1].request).toEqual(request);
    await commands.clearHistory();
    expect(await commands.listHistory()).toEqual([]);
  });

  it('keeps the newest 200 entries', async () => {
    const request = starterCollection().requests[0];
    for (let i = 0; i < 205; i++) await commands.sendHttpRequest(request, []);
    const history = await commands.listHistory();
    expect(history).toHaveLength(200);
    expect(history[0].timestampMs).toBeGreaterThan(history[199].timestampMs);
  });

  it('parses and prints cURL with its own texts', async () => {
    expect((await commands.parseCurlCommand(`curl -X PATCH 'http://h/items/7?x=1'`)).name).toBe('PATCH 7');
    expect(await reason(commands.parseCurlCommand('curl -v'))).toBe('No URL found in cURL command');
    const create = starterCollection().requests[1];
    expect(await commands.exportCurlCommand(create, devVars())).toBe(
      `curl -X POST 'http://127.0.0.1:9099/api/items' -H 'Content-Type: application/json' ` +
        `-H 'Authorization: Bearer ${MASK}' --data-raw '{\n  "name": "zorbl-probe",\n  "active": true\n}'`,
    );
  });
});

describe('rejections', () => {
  it.each([
    ['an unknown command', 'nope', {}, 'Command nope not found'],
    ['a missing request', 'send_http_request', { envVariables: [] }, 'invalid args `request` for command `send_http_request`: expected object'],
    ['variables that are no list', 'send_http_request', { request: starterCollection().requests[0], envVariables: {} }, 'invalid args `envVariables` for command `send_http_request`: expected array'],
    ['a port out of range', 'proxy_start', { port: 70000 }, 'invalid args `port` for command `proxy_start`: not a port number'],
    ['a benchmark without its channel', 'run_benchmark', { config: {} }, 'invalid args `onProgress` for command `run_benchmark`: expected a channel'],
    ['the updater, which only the desktop has', 'updater:check', {}, 'Command updater:check not found'],
  ])('%s', async (_label, cmd, args, text) => {
    expect(await reason(invoke(cmd, args))).toBe(text);
  });
});

describe('proxy, mock and streams', () => {
  it('starts the proxy with one sample entry, once', async () => {
    expect(await commands.proxyStart(8123)).toEqual({ running: true, port: 8123, capturedCount: 1 });
    const [entry] = await commands.proxyListEntries();
    expect(entry).toMatchObject({ method: 'GET', url: 'http://127.0.0.1:9099/api/health', status: 200 });
    expect(await commands.proxyStop()).toEqual({ running: false, port: 8899, capturedCount: 1 });
    expect((await commands.proxyStart(8124)).capturedCount).toBe(1);
    expect(await commands.proxyClearEntries()).toEqual({ running: true, port: 8124, capturedCount: 0 });
    expect(await commands.proxyListEntries()).toEqual([]);
  });

  it('keeps the mock rules it is given and its running state', async () => {
    const rules = (await commands.mockStatus()).rules.slice(0, 1);
    expect(await commands.mockUpdateRules(rules)).toEqual({ running: false, port: 9099, rules });
    expect(await commands.mockStart(9200)).toEqual({ running: true, port: 9200, rules });
    expect((await commands.mockStop()).port).toBe(9099);
  });

  it.each([
    ['WS', () => new Promise<[string, StreamFrame[]]>((done) => {
      const frames: StreamFrame[] = [];
      void commands.wsConnect('ws://127.0.0.1:1/x', [], (f) => frames.push(f)).then((id) => done([id, frames]));
    })],
    ['SSE', () => new Promise<[string, StreamFrame[]]>((done) => {
      const frames: StreamFrame[] = [];
      void commands.sseConnect('http://127.0.0.1:1/events', 'GET', [], null, (f) => frames.push(f)).then((id) => done([id, frames]));
    })],
  ])('a %s connect answers one connected frame and a made-up session', async (protocol, connect) => {
    const [id, frames] = await connect();
    const p = protocol.toLowerCase();
    expect(id).toBe(`preview-${p}-1000`);
    expect(frames).toEqual([
      {
        id: `preview-${p}-1000-connected`,
        sessionId: id,
        protocol: p,
        direction: 'sys',
        eventType: 'connected',
        payload: `[Browser Preview] Simulated ${protocol} connected to ${p === 'ws' ? 'ws://127.0.0.1:1/x' : 'http://127.0.0.1:1/events'}`,
        timestampMs: 1000,
      },
    ]);
    await expect(commands.wsSend(id, 'hi')).resolves.toBeNull();
    await expect(p === 'ws' ? commands.wsDisconnect(id) : commands.sseDisconnect(id)).resolves.toBeNull();
  });
});

/** A batcher that hands over each item at once. */
const immediateBatcher = <T,>(flush: (batch: T[]) => void): FrameBatcher<T> => {
  let disposed = false;
  return {
    push: (item) => {
      if (!disposed) flush([item]);
    },
    flushNow: () => {},
    clear: () => {},
    dispose: () => {
      disposed = true;
    },
  };
};

describe('the runner and benchmark sessions on the preview', () => {
  it('runs a collection: its steps come as runner-progress events and the run answers the report', async () => {
    const seen: (RunnerProgress | null)[] = [];
    const notes: string[] = [];
    const session = createRunnerSession({
      runCollection: (r) => commands.runCollection(r),
      cancelCollectionRun: (id) => commands.cancelCollectionRun(id),
      onRunnerProgress: (h) => events.onRunnerProgress(h),
      refreshEnvironments: async () => {},
      notify: (t) => notes.push(t),
      writeClipboard: async () => {},
      saveTextFile: async () => null,
      makeBatcher: immediateBatcher,
    });
    const close = session.open();
    await Promise.resolve();
    session.subscribe(() => seen.push(session.getState().progress));
    const starter = starterCollection();
    await session.run({
      collectionId: starter.id,
      collectionName: '',
      requests: starter.requests,
      selectedRequestIds: starter.requests.map((r) => r.id),
      envVariables: devVars(),
      delayMs: 0,
      stopOnFailure: false,
      persistExtractedVars: false,
    });
    close();
    const progress = [...new Set(seen.filter((p): p is RunnerProgress => p !== null))];
    expect(progress.map((p) => [p.stepIndex, p.totalSteps, p.requestName, p.passed])).toEqual([
      [0, 2, 'Health Check', true],
      [1, 2, 'Create Resource', true],
    ]);
    const report = session.getState().report!;
    expect(report).toMatchObject({ collectionName: 'Starter API', executedSteps: 2, passedSteps: 2, totalAssertions: 3 });
    expect(report.runId).toBe(progress[0].runId);
    expect(report.runId).toMatch(/^preview-run-\d+$/);
    expect(notes).toEqual([]);
  });

  it('cancels a run through the session after its first step', async () => {
    const session = createRunnerSession({
      runCollection: (r) => commands.runCollection(r),
      cancelCollectionRun: (id) => commands.cancelCollectionRun(id),
      onRunnerProgress: (h) =>
        events.onRunnerProgress((p) => {
          h(p);
          void session.cancel();
        }),
      refreshEnvironments: async () => {},
      notify: () => {},
      writeClipboard: async () => {},
      saveTextFile: async () => null,
      makeBatcher: immediateBatcher,
    });
    const close = session.open();
    await Promise.resolve();
    const starter = starterCollection();
    await session.run({
      collectionId: starter.id,
      collectionName: '',
      requests: [],
      selectedRequestIds: [],
      envVariables: devVars(),
      delayMs: 10,
      stopOnFailure: false,
      persistExtractedVars: false,
    });
    close();
    expect(session.getState().report).toMatchObject({ cancelled: true, totalSteps: 2, executedSteps: 1 });
  });

  it('runs a benchmark: progress through the call channel, then the result', async () => {
    const session = createBenchmarkSession({
      runBenchmark: (c, onProgress) => commands.runBenchmark(c, onProgress),
      cancelBenchmark: (id) => commands.cancelBenchmark(id),
      notify: () => {},
    });
    const completed: number[] = [];
    session.subscribe(() => {
      const p: BenchmarkProgress | null = session.getState().progress;
      if (p && completed[completed.length - 1] !== p.completed) completed.push(p.completed);
    });
    await session.start({ request: starterCollection().requests[0], concurrency: 8, totalRequests: 100, envVariables: [] });
    expect(completed).toEqual([20, 40, 60, 80, 100]);
    expect(session.getState().result).toMatchObject({ completed: 100, failed: 0, statusHistogram: { '200': 100 } });
    expect(clock.sleeps).toEqual([35, 35, 35, 35, 35]);
  });

  it('cancels a benchmark by its run id', async () => {
    const session = createBenchmarkSession({
      runBenchmark: (c, onProgress) =>
        commands.runBenchmark(c, (p) => {
          onProgress(p);
          void session.cancel();
        }),
      cancelBenchmark: (id) => commands.cancelBenchmark(id),
      notify: () => {},
    });
    await session.start({ request: starterCollection().requests[0], concurrency: 1, totalRequests: 10, envVariables: [] });
    expect(session.getState().result).toMatchObject({ cancelled: true, completed: 2, totalRequests: 10 });
  });
});

describe('events without the shell', () => {
  it('reach subscribers only while a preview backend is installed, and never inside the shell', async () => {
    const got: unknown[] = [];
    const off = await listen('harbinet://runner-progress', (p) => got.push(p));
    emitPreviewEvent('harbinet://runner-progress', 1);
    off();
    emitPreviewEvent('harbinet://runner-progress', 2);

    setPreviewBackend(null);
    const off2 = await listen('harbinet://runner-progress', (p) => got.push(p));
    emitPreviewEvent('harbinet://runner-progress', 3);
    off2();

    setPreviewBackend(createPreviewBackend({ clock, emit: emitPreviewEvent }, initialPreviewStore()));
    installShell(() => ({ ok: true, value: null }));
    const off3 = await listen('harbinet://runner-progress', (p) => got.push(p));
    emitPreviewEvent('harbinet://runner-progress', 4);
    off3();
    expect(got).toEqual([1]);
  });
});
