import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, FakeEvents, settle } from '../support/fakeBridge';
import { deferred } from '../support/deferred';
import {
  activeEnvVars,
  createWorkbench,
  initialWorkbenchState,
  isBuiltInSample,
  TOAST_MS,
  WORKSPACE_NOT_READ,
  type WorkbenchState,
} from '../../src/state/workbench';
import { createFrameBatcher, type FrameBatcher } from '../../src/bridge/batcher';
import { PROXY_ENTRY_EVENT, MOCK_HIT_EVENT } from '../../src/bridge/events';
import { defaultEnvironments, defaultMockRules, defaultSettings, starterCollection } from '../../src/model/defaults';
import type {
  CollectionFile,
  EnvironmentsFile,
  ExtractionResult,
  HttpRequestSpec,
  HttpResponseData,
  ProxyEntry,
  WorkspaceInfo,
} from '../../src/model/types';
import { makeProxyEntry, makeRequest } from '../support/requests';

// -- fixtures ---------------------------------------------------------------

function request(id: string, name = id): HttpRequestSpec {
  return makeRequest({ id, name, url: `http://127.0.0.1:9/${id}` });
}

function collection(id: string, fileName: string, requests: HttpRequestSpec[]): CollectionFile {
  return { id, name: id.toUpperCase(), fileName, description: '', requests };
}

function response(extractedVars: ExtractionResult[] = [], status = 200): HttpResponseData {
  return {
    status,
    statusText: 'OK',
    durationMs: 3,
    sizeBytes: 2,
    headers: [],
    body: '{}',
    contentType: 'application/json',
    finalUrl: 'http://127.0.0.1:9/',
    assertions: [],
    extractedVars,
    truncated: false,
  };
}

function extraction(targetVar: string, value: string | null, over: Partial<ExtractionResult> = {}): ExtractionResult {
  return {
    extractorId: `x-${targetVar}`,
    name: targetVar,
    targetVar,
    source: 'json_path',
    expression: '$.v',
    value,
    secret: false,
    matched: value !== null,
    error: null,
    ...over,
  };
}

function entry(n: number, over: Partial<ProxyEntry> = {}): ProxyEntry {
  return makeProxyEntry({ id: `e${n}`, timestampMs: n, url: `http://127.0.0.1:1/${n}`, ...over });
}

const envs2 = (): EnvironmentsFile => ({
  activeId: 'b',
  profiles: [
    { id: 'a', name: 'Alpha', variables: [{ key: 'baseUrl', value: 'http://a', secret: false, enabled: true }] },
    {
      id: 'b',
      name: 'Beta',
      variables: [
        { key: 'baseUrl', value: 'http://b', secret: false, enabled: true },
        { key: 'off', value: '1', secret: false, enabled: false },
        { key: ' token ', value: 'old', secret: true, enabled: false },
      ],
    },
  ],
});

const workspace = (collections: CollectionFile[], environments = envs2()): WorkspaceInfo => ({
  workspacePath: '/home/u/ws',
  collections,
  environments,
});

/** Batchers that flush when the test says so. */
function manualBatchers() {
  const made: FrameBatcher<unknown>[] = [];
  const frames: Array<() => void> = [];
  const createBatcher = <T,>(flush: (batch: T[]) => void) => {
    const b = createFrameBatcher<T>(flush, {
      requestAnimationFrame: (cb) => frames.push(cb),
      cancelAnimationFrame: () => {},
      setTimeout: () => 0,
      clearTimeout: () => {},
      isHidden: () => false,
    });
    made.push(b as FrameBatcher<unknown>);
    return b;
  };
  const frame = () => {
    for (const cb of frames.splice(0)) cb();
  };
  return { createBatcher, frame, made };
}

function startupBridge(ws: WorkspaceInfo = workspace([collection('c1', 'c1.yaml', [request('r1'), request('r2')])])) {
  return new FakeBridge({
    get_app_info: () => ({ name: 'Harbinet', version: '0.2.1', identifier: 'dev.harbinet.app', workspacePath: ws.workspacePath }),
    get_settings: () => ({ ...defaultSettings(), workspacePath: '/home/u/old' }),
    init_workspace: () => structuredClone(ws),
    proxy_status: () => ({ running: true, port: 8899, capturedCount: 3 }),
    mock_status: () => ({ running: false, port: 9099, rules: defaultMockRules() }),
    list_history: () => [],
    save_collection: (a) => structuredClone(a.collection),
    save_environments: (a) => structuredClone(a.environments),
    save_settings: (a) => structuredClone(a.settings),
  });
}

function make(fake: FakeBridge, init: Partial<WorkbenchState> = {}, opts: { folder?: string | null } = {}) {
  const events = new FakeEvents();
  const batchers = manualBatchers();
  const clipboard: string[] = [];
  const wb = createWorkbench(
    {
      api: fake.api,
      events,
      chooseFolder: async () => (opts.folder === undefined ? null : opts.folder),
      writeClipboard: async (t) => void clipboard.push(t),
      createBatcher: batchers.createBatcher,
    },
    { ...initialWorkbenchState(), ...init },
  );
  return { wb, events, batchers, clipboard, s: () => wb.getState() };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// -- start-up ----------------------------------------------------------------

describe('start-up', () => {
  it('asks for everything at once, stores the answers and selects the first request', async () => {
    const fake = startupBridge();
    const { wb, events, s } = make(fake);
    wb.start();
    expect(fake.commandNames().sort()).toEqual(
      ['get_app_info', 'get_settings', 'init_workspace', 'list_history', 'mock_status', 'proxy_status'].sort(),
    );
    expect(fake.callsOf('init_workspace')[0].args).toEqual({ customPath: null });
    await settle();
    expect(s().appInfo?.identifier).toBe('dev.harbinet.app');
    expect(s().workspacePath).toBe('/home/u/ws');
    expect(s().settings.workspacePath).toBe('/home/u/old');
    expect(s().collections.map((c) => c.id)).toEqual(['c1']);
    expect(s().activeCollectionId).toBe('c1');
    expect(s().activeRequest.id).toBe('r1');
    expect(s().proxyStat).toEqual({ running: true, port: 8899, capturedCount: 3 });
    expect(s().environments.activeId).toBe('b');
    expect(events.subscribed).toEqual([PROXY_ENTRY_EVENT, MOCK_HIT_EVENT]);
    expect(s().toast).toBeNull();
  });

  it('keeps the built-in collection and draft when the workspace has no collections', async () => {
    const fake = startupBridge(workspace([]));
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(s().collections).toEqual([]);
    expect(s().activeCollectionId).toBe('starter-api');
    expect(s().activeRequest.id).toBe('req-health');
    expect(s().activeRequest.name).toBe('Health Check');
  });

  it('keeps the draft when the first collection has no request', async () => {
    const fake = startupBridge(workspace([collection('empty', 'e.yaml', []), collection('c2', 'c2.yaml', [request('x')])]));
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(s().activeCollectionId).toBe('empty');
    expect(s().activeRequest.id).toBe('req-health');
  });

  it('stores nothing and subscribes to nothing when a call fails', async () => {
    const fake = startupBridge().fail('mock_status', 'Server error: state lock');
    const { wb, events, s } = make(fake);
    const before = s();
    wb.start();
    await settle();
    expect(s().toast).toBe('Server error: state lock');
    expect(s().collections).toEqual(before.collections);
    expect(s().appInfo).toBeNull();
    expect(s().proxyStat).toEqual(before.proxyStat);
    expect(events.subscribed).toEqual([]);
  });

  it('shows a failed subscription as a toast', async () => {
    const fake = startupBridge();
    const { wb, events, s } = make(fake);
    events.failOn.add(MOCK_HIT_EVENT);
    wb.start();
    await settle();
    expect(s().toast).toBe(`listen failed: ${MOCK_HIT_EVENT}`);
    expect(s().appInfo).not.toBeNull();
  });

  it('applies nothing after the root view is torn down', async () => {
    const fake = startupBridge();
    const { wb, events, s } = make(fake);
    const stop = wb.start();
    stop();
    await settle();
    expect(s().appInfo).toBeNull();
    expect(s().collections.map((c) => c.id)).toEqual(['starter-api']);
    expect(events.subscribed).toEqual([]);
  });

  it('ends subscriptions that complete after teardown, and all of them at teardown', async () => {
    const fake = startupBridge();
    const { wb, events } = make(fake);
    const stop = wb.start();
    await settle();
    expect(events.listenerCount(PROXY_ENTRY_EVENT)).toBe(1);
    expect(events.listenerCount(MOCK_HIT_EVENT)).toBe(1);
    stop();
    expect(events.listenerCount(PROXY_ENTRY_EVENT)).toBe(0);
    expect(events.listenerCount(MOCK_HIT_EVENT)).toBe(0);

    // teardown while the first subscription is in flight
    const slow = new FakeEvents();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const original = slow.onProxyEntry.bind(slow);
    slow.onProxyEntry = async (h) => {
      await gate;
      return original(h);
    };
    const wb2 = createWorkbench({ api: startupBridge().api, events: slow, chooseFolder: async () => null, createBatcher: manualBatchers().createBatcher });
    const stop2 = wb2.start();
    await settle();
    stop2();
    release();
    await settle();
    expect(slow.listenerCount(PROXY_ENTRY_EVENT)).toBe(0);
    expect(slow.listenerCount(MOCK_HIT_EVENT)).toBe(0);
  });

  it('applies a burst of proxy entries once per frame, newest 500 first, counting them all', async () => {
    const fake = startupBridge();
    const { wb, events, batchers, s } = make(fake, {});
    const seen: number[] = [];
    wb.subscribe(() => seen.push(s().proxyEntries.length));
    wb.start();
    await settle();
    seen.length = 0;
    for (let i = 0; i < 520; i++) events.emit(PROXY_ENTRY_EVENT, entry(i));
    expect(s().proxyEntries).toEqual([]);
    batchers.frame();
    expect(seen).toEqual([500]);
    expect(s().proxyEntries[0].id).toBe('e519');
    expect(s().proxyEntries[499].id).toBe('e20');
    expect(s().proxyStat.capturedCount).toBe(3 + 520);

    events.emit(PROXY_ENTRY_EVENT, entry(1000));
    batchers.frame();
    expect(s().proxyEntries[0].id).toBe('e1000');
    expect(s().proxyEntries).toHaveLength(500);
    expect(s().proxyStat.capturedCount).toBe(524);
  });

  it('sets each hit rule to the count of its last hit in the frame', async () => {
    const fake = startupBridge();
    const { wb, events, batchers, s } = make(fake);
    wb.start();
    await settle();
    events.emit(MOCK_HIT_EVENT, { ruleId: 'mock-items', hitCount: 4 });
    events.emit(MOCK_HIT_EVENT, { ruleId: 'mock-items', hitCount: 5 });
    events.emit(MOCK_HIT_EVENT, { ruleId: 'unknown', hitCount: 9 });
    batchers.frame();
    const counts = Object.fromEntries(s().mockStat.rules.map((r) => [r.id, r.hitCount]));
    expect(counts).toEqual({ 'mock-health': 0, 'mock-items': 5 });
  });

  it('drops queued events at teardown', async () => {
    const fake = startupBridge();
    const { wb, events, batchers, s } = make(fake);
    const stop = wb.start();
    await settle();
    events.emit(PROXY_ENTRY_EVENT, entry(1));
    stop();
    batchers.frame();
    expect(s().proxyEntries).toEqual([]);
  });
});

// -- sending -------------------------------------------------------------------

describe('sendHttp', () => {
  it('sends the draft as edited with all variables of the active profile and refreshes the history', async () => {
    const hist = [{ id: 'h1' }];
    const fake = startupBridge().on('send_http_request', () => response()).on('list_history', () => hist);
    const draft = { ...request('d'), url: '{{baseUrl}}/x' };
    const { wb, s } = make(fake, { environments: envs2(), activeRequest: draft });
    const p = wb.sendHttp();
    expect(s().httpLoading).toBe(true);
    await p;
    const sent = fake.callsOf('send_http_request')[0].args;
    expect(sent.request).toEqual(draft);
    expect((sent.envVariables as { key: string }[]).map((v) => v.key)).toEqual(['baseUrl', 'off', ' token ']);
    expect(s().response?.status).toBe(200);
    expect(s().history).toEqual(hist);
    expect(s().httpLoading).toBe(false);
    expect(s().httpError).toBeNull();
    expect(fake.callsOf('save_environments')).toEqual([]);
  });

  it.each([
    ['the send', 'send_http_request'],
    ['the history refresh', 'list_history'],
    ['the automatic apply', 'save_environments'],
  ])('shows a failure of %s in the response pane', async (_label, failing) => {
    const fake = startupBridge()
      .on('send_http_request', () => response([extraction('token', 'abc')]))
      .on('list_history', () => [])
      .fail(failing, `Invalid input: ${failing}`);
    const { wb, s } = make(fake, { environments: envs2(), autoApplyExtractors: true, httpError: 'stale' });
    await wb.sendHttp();
    expect(s().httpError).toBe(`Invalid input: ${failing}`);
    expect(s().httpLoading).toBe(false);
    expect(s().toast).toBeNull();
  });

  describe("a long response's head", () => {
    // The shell's stand-in for a long text still on its way.
    class PendingText {
      constructor(readonly length: number) {}
    }
    const g = globalThis as { __HARBINET_IPC__?: unknown };
    beforeEach(() => {
      g.__HARBINET_IPC__ = { invoke: async () => null, Channel: class {}, listen: async () => () => {}, PendingText };
    });
    afterEach(() => {
      delete g.__HARBINET_IPC__;
    });

    const whole = { ...response(), status: 201, statusText: 'Created', body: '{"big":true}', truncated: true };
    function headFirst(outcome: () => unknown) {
      const body = deferred<void>();
      const fake = startupBridge().on('send_http_request', async (_args, options) => {
        options.onHead?.({ ...whole, body: new PendingText(12) });
        await body.promise;
        return outcome();
      });
      return { fake, body };
    }

    it('shows status, headers and size at once and the body when it arrives', async () => {
      const { fake, body } = headFirst(() => whole);
      const { wb, s } = make(fake);
      const p = wb.sendHttp();
      await settle();
      expect(s().response).toEqual({ ...whole, body: '' });
      expect(s()).toMatchObject({ httpLoading: true, bodyLoading: true, httpError: null });
      wb.pinBaseline('');
      expect(s().baseline).toBeNull();
      body.resolve();
      await p;
      expect(s().response).toEqual(whole);
      expect(s()).toMatchObject({ httpLoading: false, bodyLoading: false, httpError: null });
      wb.pinBaseline('{"big":true}');
      expect(s().baseline?.status).toBe(201);
    });

    it('gives way to the error when the body cannot be read, the last response staying', async () => {
      const last = response();
      const { fake, body } = headFirst(() => {
        throw 'the answer to send_http_request could not be read: HTTP 404';
      });
      const { wb, s } = make(fake, { response: last });
      const p = wb.sendHttp();
      await settle();
      expect(s().response?.status).toBe(201);
      body.resolve();
      await p;
      expect(s().response).toBe(last);
      expect(s()).toMatchObject({
        httpLoading: false,
        bodyLoading: false,
        httpError: 'the answer to send_http_request could not be read: HTTP 404',
      });
      expect(fake.callsOf('list_history')).toEqual([]);
    });
  });

  it('applies extracted values when auto-apply is on', async () => {
    const fake = startupBridge()
      .on('send_http_request', () => response([extraction('token', 'abc', { secret: false })]))
      .on('list_history', () => []);
    const { wb, s } = make(fake, { environments: envs2(), autoApplyExtractors: true });
    await wb.sendHttp();
    const saved = fake.callsOf('save_environments')[0].args.environments as EnvironmentsFile;
    expect(saved.profiles[1].variables[2]).toEqual({ key: ' token ', value: 'abc', secret: true, enabled: true });
    expect(s().environments).toEqual(saved);
    expect(s().toast).toBe('Applied 1 extracted var(s) → Beta');
  });
});

// -- extracted variables -------------------------------------------------------

describe('applyExtractedVars', () => {
  it('applies kept results in order: the later value of a target wins and both count', async () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { environments: envs2() });
    const original = structuredClone(s().environments);
    await wb.applyExtractedVars([
      extraction('newVar', 'one'),
      extraction('newVar', 'two', { secret: true }),
      extraction('baseUrl', 'http://x'),
      extraction('missed', null),
      extraction('errored', 'v', { matched: false }),
      extraction('   ', 'blank'),
    ]);
    const saved = fake.callsOf('save_environments')[0].args.environments as EnvironmentsFile;
    expect(saved.activeId).toBe('b');
    expect(saved.profiles[0]).toEqual(original.profiles[0]);
    expect(saved.profiles[1].variables).toEqual([
      { key: 'baseUrl', value: 'http://x', secret: false, enabled: true },
      { key: 'off', value: '1', secret: false, enabled: false },
      { key: ' token ', value: 'old', secret: true, enabled: false },
      // appended by the first result, turned secret by the second
      { key: 'newVar', value: 'two', secret: true, enabled: true },
    ]);
    expect(s().toast).toBe('Applied 3 extracted var(s) → Beta');
  });

  it('makes a variable secret for a secret result and never the other way', async () => {
    const fake = startupBridge();
    const { wb } = make(fake, { environments: envs2() });
    await wb.applyExtractedVars([extraction('baseUrl', 'u', { secret: true }), extraction('token', 't', { secret: false })]);
    const vars = (fake.callsOf('save_environments')[0].args.environments as EnvironmentsFile).profiles[1].variables;
    expect(vars[0]).toMatchObject({ key: 'baseUrl', secret: true });
    expect(vars[2]).toMatchObject({ key: ' token ', value: 't', secret: true, enabled: true });
  });

  it('writes into the first profile when activeId names none', async () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { environments: { ...envs2(), activeId: 'gone' } });
    await wb.applyExtractedVars([extraction('k', 'v')]);
    const saved = fake.callsOf('save_environments')[0].args.environments as EnvironmentsFile;
    expect(saved.profiles[0].variables.at(-1)).toEqual({ key: 'k', value: 'v', secret: false, enabled: true });
    expect(s().toast).toBe('Applied 1 extracted var(s) → Alpha');
  });

  it.each([
    ['nothing is kept', envs2(), [extraction('k', null)]],
    ['there is no profile', { activeId: 'x', profiles: [] }, [extraction('k', 'v')]],
  ])('does nothing when %s', async (_label, environments, results) => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { environments });
    await wb.applyExtractedVars(results);
    expect(fake.calls).toEqual([]);
    expect(s().toast).toBeNull();
  });

  it('does not touch the shared state before the save answers', async () => {
    const fake = startupBridge().fail('save_environments', 'I/O error: read-only');
    const { wb, s } = make(fake, { environments: envs2() });
    const before = s().environments;
    await expect(wb.applyExtractedVars([extraction('baseUrl', 'x')])).rejects.toEqual({
      code: 'IO_ERROR',
      message: 'I/O error: read-only',
    });
    expect(s().environments).toBe(before);
    expect(before.profiles[1].variables[0].value).toBe('http://b');
  });
});

// -- collections ---------------------------------------------------------------

describe('saveActiveRequest', () => {
  const cols = () => [collection('c1', 'one.yaml', [request('r1'), request('r2')]), collection('c2', 'two.yaml', [request('r3')])];

  it.each([
    ['replaces the request with the draft id', 'c2', { ...request('r3'), name: 'edited' }, 'c2', ['r3']],
    ['appends a new draft', 'c1', request('new'), 'c1', ['r1', 'r2', 'new']],
    ['falls back to the first collection', 'starter-api', request('new'), 'c1', ['r1', 'r2', 'new']],
  ])('%s', async (_label, activeCollectionId, draft, savedId, ids) => {
    const fake = startupBridge().on('save_collection', (a) => ({ ...(a.collection as CollectionFile), fileName: 'stored.yaml' }));
    const { wb, s } = make(fake, { collections: cols(), activeCollectionId, activeRequest: draft });
    await wb.saveActiveRequest();
    const sent = fake.callsOf('save_collection')[0].args.collection as CollectionFile;
    expect(sent.id).toBe(savedId);
    expect(sent.requests.map((r) => r.id)).toEqual(ids);
    expect(sent.requests.find((r) => r.id === draft.id)).toEqual(draft);
    expect(s().collections.find((c) => c.id === savedId)?.fileName).toBe('stored.yaml');
    expect(s().collections).toHaveLength(2);
    expect(s().toast).toBe('Saved stored.yaml');
  });

  it('does nothing without a collection', async () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { collections: [] });
    await wb.saveActiveRequest();
    expect(fake.calls).toEqual([]);
    expect(s().toast).toBeNull();
  });

  it('shows a failure and leaves the list unchanged', async () => {
    const fake = startupBridge().fail('save_collection', 'Workspace error: bad name', 'WORKSPACE_ERROR');
    const { wb, s } = make(fake, { collections: cols(), activeCollectionId: 'c1', activeRequest: request('new') });
    const before = s().collections;
    await wb.saveActiveRequest();
    expect(s().collections).toBe(before);
    expect(s().toast).toBe('Workspace error: bad name');
  });

  it('keeps later edits of the draft out of the saved collection', async () => {
    const fake = startupBridge();
    const draft = request('new');
    const { wb, s } = make(fake, { collections: cols(), activeCollectionId: 'c1', activeRequest: draft });
    await wb.saveActiveRequest();
    s().activeRequest.headers.push({ key: 'X', value: 'y', enabled: true });
    expect(s().collections[0].requests[2].headers).toEqual([]);
  });
});

describe('creating collections and requests', () => {
  it('createCollection saves a new collection with one sample request and makes it active', async () => {
    vi.setSystemTime(1_700_000_000_000);
    const fake = startupBridge().on('save_collection', (a) => ({ ...(a.collection as CollectionFile), fileName: 'team.yaml' }));
    const { wb, s } = make(fake, { collections: [collection('c1', 'one.yaml', [])] });
    await wb.createCollection('Team');
    const sent = fake.callsOf('save_collection')[0].args.collection as CollectionFile;
    expect(sent).toMatchObject({ id: 'col-1700000000000', name: 'Team', fileName: '', description: '' });
    expect(sent.requests).toHaveLength(1);
    expect(sent.requests[0]).toMatchObject({
      name: 'Sample Request',
      method: 'GET',
      url: '{{baseUrl}}/api/health',
      headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
      timeoutMs: 15000,
      followRedirects: true,
    });
    expect(sent.requests[0].id).toMatch(/^req-1700000000000-[0-9a-z]{4}$/);
    expect(s().collections.map((c) => c.fileName)).toEqual(['one.yaml', 'team.yaml']);
    expect(s().activeCollectionId).toBe('col-1700000000000');
    expect(s().activeRequest).toEqual(sent.requests[0]);
  });

  it('createCollection shows a failure', async () => {
    const fake = startupBridge().fail('save_collection', 'I/O error: denied');
    const { wb, s } = make(fake);
    await wb.createCollection('X');
    expect(s().toast).toBe('I/O error: denied');
    expect(s().collections.map((c) => c.id)).toEqual(['starter-api']);
  });

  it('createRequest appends a default request, selects it and switches to http', async () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { collections: [collection('c1', 'one.yaml', [request('r1')])], mode: 'mock' });
    await wb.createRequest('c1');
    const sent = fake.callsOf('save_collection')[0].args.collection as CollectionFile;
    expect(sent.requests.map((r) => r.name)).toEqual(['r1', 'New Request']);
    expect(s().collections[0].requests).toHaveLength(2);
    expect(s().activeCollectionId).toBe('c1');
    expect(s().activeRequest).toEqual(sent.requests[1]);
    expect(s().mode).toBe('http');
  });

  it('createRequest ignores an unknown collection and reports a failed save', async () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { collections: [collection('c1', 'one.yaml', [])] });
    await wb.createRequest('nope');
    expect(fake.calls).toEqual([]);
    fake.fail('save_collection', 'I/O error: full');
    await wb.createRequest('c1');
    expect(s().toast).toBe('I/O error: full');
    expect(s().collections[0].requests).toEqual([]);
  });
});

describe('trashCollection', () => {
  it('removes every collection of that file and says so, leaving the draft alone', async () => {
    const fake = startupBridge().on('trash_collection', () => null);
    const cols = [collection('a', 'x.yaml', []), collection('b', 'y.yaml', []), collection('c', 'x.yaml', [])];
    const draft = request('d');
    const { wb, s } = make(fake, { collections: cols, activeCollectionId: 'a', activeRequest: draft });
    await wb.trashCollection('x.yaml');
    expect(fake.callsOf('trash_collection')[0].args).toEqual({ fileName: 'x.yaml' });
    expect(s().collections.map((c) => c.id)).toEqual(['b']);
    expect(s().activeCollectionId).toBe('a');
    expect(s().activeRequest).toBe(draft);
    expect(s().toast).toBe('Moved x.yaml to OS Trash');
  });

  it('shows a failure and keeps the list', async () => {
    const fake = startupBridge().fail('trash_collection', 'Workspace error: not found');
    const { wb, s } = make(fake, { collections: [collection('a', 'x.yaml', [])] });
    await wb.trashCollection('x.yaml');
    expect(s().collections).toHaveLength(1);
    expect(s().toast).toBe('Workspace error: not found');
  });
});

// -- workspace folder and settings --------------------------------------------

describe('chooseWorkspace', () => {
  it('does nothing when no folder is chosen', async () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, {}, { folder: null });
    const before = s();
    await wb.chooseWorkspace();
    expect(fake.calls).toEqual([]);
    expect(s()).toBe(before);
  });

  it('loads the chosen folder and keeps the settings copy in step with it', async () => {
    const ws = workspace([collection('w1', 'w1.yaml', [request('wr')])], defaultEnvironments());
    const fake = startupBridge({ ...ws, workspacePath: '/data/new-ws' });
    const draft = request('keep');
    const { wb, s } = make(fake, { activeCollectionId: 'starter-api', activeRequest: draft, settings: { ...defaultSettings(), workspacePath: '/old' } }, { folder: '/data/new-ws' });
    await wb.chooseWorkspace();
    expect(fake.callsOf('init_workspace')[0].args).toEqual({ customPath: '/data/new-ws' });
    expect(s().workspacePath).toBe('/data/new-ws');
    expect(s().collections.map((c) => c.id)).toEqual(['w1']);
    expect(s().environments.activeId).toBe('dev');
    expect(s().activeCollectionId).toBe('starter-api');
    expect(s().activeRequest).toBe(draft);
    expect(s().settings.workspacePath).toBe('/data/new-ws');

    // a later settings save must not write the old folder back
    expect(await wb.saveSettings({ ...s().settings, defaultTimeoutMs: 9000 })).toBe(true);
    expect((fake.callsOf('save_settings')[0].args.settings as { workspacePath: string }).workspacePath).toBe('/data/new-ws');
  });

  it('shows a failure and changes nothing', async () => {
    const fake = startupBridge().fail('init_workspace', 'YAML error: environments.yaml: bad', 'YAML_ERROR');
    const { wb, s } = make(fake, {}, { folder: '/bad' });
    const before = s();
    await wb.chooseWorkspace();
    expect(s().toast).toBe('YAML error: environments.yaml: bad');
    expect(s().collections).toBe(before.collections);
    expect(s().settings).toBe(before.settings);
  });
});

// A folder that could not be read, or files in it that could not, are shown
// as such; the built-in samples never stand in for them, and are never
// written over the user's files.
describe('the workspace folder as it was read', () => {
  const skipped = [{ fileName: 'pipe.yaml', reason: 'I/O error: not a regular file: /home/u/ws/collections/pipe.yaml' }];

  it('keeps the files that were skipped, with their reasons', async () => {
    const fake = startupBridge({ ...workspace([collection('c1', 'c1.yaml', [request('r1')])]), skipped });
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(s().skippedFiles).toEqual(skipped);
    expect(s().workspaceError).toBeNull();
    expect(s().collections.map((c) => c.id)).toEqual(['c1']);
  });

  it('reads an answer without skipped files as none skipped', async () => {
    const fake = startupBridge(workspace([])); // as an older core answers: no skipped key
    const { wb, s } = make(fake, { skippedFiles: skipped });
    wb.start();
    await settle();
    expect(s().skippedFiles).toEqual([]);
  });

  it('shows a folder that could not be read as such, with the other answers stored and events subscribed', async () => {
    const fake = startupBridge().fail('init_workspace', 'I/O error: Permission denied (os error 13)');
    const { wb, events, s } = make(fake);
    wb.start();
    await settle();
    expect(s().workspaceError).toBe('I/O error: Permission denied (os error 13)');
    expect(s().toast).toBe('I/O error: Permission denied (os error 13)');
    expect(s().collections).toEqual([]);
    expect(s().workspacePath).toBe('/home/u/ws');
    expect(s().appInfo?.identifier).toBe('dev.harbinet.app');
    expect(s().proxyStat.running).toBe(true);
    expect(events.subscribed).toEqual([PROXY_ENTRY_EVENT, MOCK_HIT_EVENT]);

    // Save writes nothing and says why.
    await wb.saveActiveRequest();
    expect(fake.callsOf('save_collection')).toEqual([]);
    expect(s().toast).toBe(WORKSPACE_NOT_READ);
  });

  it('shows the folder failure also when another start-up call fails', async () => {
    const fake = startupBridge().fail('init_workspace', 'YAML error: bad').fail('mock_status', 'Server error: lock');
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(s().workspaceError).toBe('YAML error: bad');
    expect(s().collections).toEqual([]);
    expect(s().toast).toBe('Server error: lock');
  });

  it('never writes or trashes the built-in sample, before the folder answers or when another call failed', async () => {
    const fake = startupBridge().fail('mock_status', 'Server error: lock');
    const { wb, s } = make(fake);
    expect(isBuiltInSample(s().collections[0])).toBe(true);
    await wb.saveActiveRequest();
    await wb.createRequest('starter-api');
    await wb.trashCollection('starter-api.yaml');
    wb.start();
    await settle();
    expect(s().collections[0].fileName).toBe('starter-api.yaml');
    await wb.saveActiveRequest();
    expect(fake.callsOf('save_collection')).toEqual([]);
    expect(fake.callsOf('trash_collection')).toEqual([]);
    expect(s().toast).toBe(WORKSPACE_NOT_READ);
    expect(s().collections).toHaveLength(1);
  });

  it('never writes environments over a file it could not read: the built-in ones, or while the folder fails', async () => {
    const fake = startupBridge().fail('init_workspace', 'YAML error: environments.yaml');
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(isBuiltInSample(s().environments)).toBe(true);
    await wb.selectEnvironment('staging');
    expect(s().environments.activeId).toBe('staging');
    expect(await wb.saveEnvironments(structuredClone(s().environments))).toBe(false);
    await wb.applyExtractedVars([extraction('token', 'v1')]);
    expect(fake.callsOf('save_environments')).toEqual([]);
    expect(s().toast).toBe(WORKSPACE_NOT_READ);
    expect(activeEnvVars(s().environments)).toEqual(defaultEnvironments().profiles[1].variables);

    // Read from the folder, they are saved as usual.
    fake.on('init_workspace', () => workspace([], envs2()));
    await wb.reloadWorkspace();
    await wb.selectEnvironment('a');
    expect(fake.callsOf('save_environments')).toHaveLength(1);

    // Once the folder fails to read again, the copy on show is not written
    // over what its file holds now.
    fake.fail('init_workspace', 'YAML error: environments.yaml');
    await wb.reloadWorkspace();
    await wb.selectEnvironment('b');
    expect(await wb.saveEnvironments(envs2())).toBe(false);
    expect(fake.callsOf('save_environments')).toHaveLength(1);
    expect(s().toast).toBe(WORKSPACE_NOT_READ);
  });

  it('writes the collection of the same name once it came from the folder', async () => {
    const own = { ...starterCollection(), description: 'mine' };
    const fake = startupBridge(workspace([own]));
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(isBuiltInSample(s().collections[0])).toBe(false);
    await wb.saveActiveRequest();
    expect((fake.callsOf('save_collection')[0].args.collection as CollectionFile).description).toBe('mine');
  });

  it('reloads the folder: a fixed file clears the notice, a failure shows the error', async () => {
    let answer: WorkspaceInfo = { ...workspace([collection('c1', 'c1.yaml', [request('r1')])]), skipped };
    const fake = startupBridge().on('init_workspace', () => structuredClone(answer));
    const { wb, s } = make(fake);
    wb.start();
    await settle();
    expect(s().skippedFiles).toHaveLength(1);
    const draft = s().activeRequest;
    answer = { ...workspace([collection('c1', 'c1.yaml', [request('r1')]), collection('c2', 'pipe.yaml', [])]), skipped: [] };
    await wb.reloadWorkspace();
    expect(fake.callsOf('init_workspace').at(-1)?.args).toEqual({ customPath: null });
    expect(s().skippedFiles).toEqual([]);
    expect(s().collections.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(s().activeRequest).toBe(draft);

    fake.fail('init_workspace', 'I/O error: gone');
    await wb.reloadWorkspace();
    expect(s().workspaceError).toBe('I/O error: gone');
    expect(s().collections).toEqual([]);
    expect(s().toast).toBe('I/O error: gone');
  });

  it('a chosen folder clears the previous notice', async () => {
    const fake = startupBridge({ ...workspace([]), workspacePath: '/data/other' });
    const { wb, s } = make(fake, { skippedFiles: skipped, workspaceError: 'I/O error: old' }, { folder: '/data/other' });
    await wb.chooseWorkspace();
    expect(s().skippedFiles).toEqual([]);
    expect(s().workspaceError).toBeNull();
  });
});

describe('saves from the header and the dialogs', () => {
  it('applies the chosen profile at once, even when its save fails, and says why', async () => {
    const fake = startupBridge().fail('save_environments', 'I/O error: read-only file system');
    const { wb, s } = make(fake, { environments: envs2() });
    const p = wb.selectEnvironment('a');
    expect(s().environments.activeId).toBe('a');
    await p;
    expect(fake.callsOf('save_environments')[0].args.environments).toMatchObject({ activeId: 'a' });
    expect(s().environments.activeId).toBe('a');
    expect(s().toast).toBe('I/O error: read-only file system');
  });

  it.each([
    ['environments', 'save_environments', (wb: ReturnType<typeof make>['wb']) => wb.saveEnvironments(envs2()), (st: WorkbenchState) => st.environments.activeId, 'b'],
    ['settings', 'save_settings', (wb: ReturnType<typeof make>['wb']) => wb.saveSettings({ ...defaultSettings(), mockPort: 1234 }), (st: WorkbenchState) => st.settings.mockPort, 1234],
  ])('the %s dialog: stores the answer, or shows the failure and keeps the state', async (_label, cmd, save, pick, want) => {
    // environments as read from a folder (the built-in ones are never saved)
    const ok = startupBridge();
    const a = make(ok, { environments: { ...envs2(), activeId: 'a' } });
    expect(await save(a.wb)).toBe(true);
    expect(pick(a.s())).toBe(want);
    expect(a.s().toast).toBeNull();

    const bad = startupBridge().fail(cmd, 'I/O error: no space left');
    const b = make(bad, { environments: envs2() });
    const before = b.s();
    expect(await save(b.wb)).toBe(false);
    expect(b.s().toast).toBe('I/O error: no space left');
    expect(b.s().environments).toBe(before.environments);
    expect(b.s().settings).toBe(before.settings);
  });

  it('refreshEnvironments stores the file and lets its failure reach the caller', async () => {
    const fake = startupBridge().on('load_environments', () => envs2());
    const { wb, s } = make(fake);
    await wb.refreshEnvironments();
    expect(s().environments.activeId).toBe('b');
    fake.fail('load_environments', 'YAML error: x');
    await expect(wb.refreshEnvironments()).rejects.toMatchObject({ message: 'YAML error: x' });
  });
});

// -- sidebar, import, proxy replay, baseline, clipboard ------------------------

describe('other wiring', () => {
  it('selecting a request or a history entry replaces the draft with a copy and switches to http', () => {
    const fake = startupBridge();
    const r = request('r9');
    const { wb, s } = make(fake, { mode: 'proxy' });
    wb.selectRequest('c9', r);
    expect(s()).toMatchObject({ activeCollectionId: 'c9', mode: 'http' });
    expect(s().activeRequest).toEqual(r);
    expect(s().activeRequest).not.toBe(r);
    wb.setMode('runner');
    wb.selectHistoryEntry({ id: 'h', timestampMs: 1, method: 'GET', url: 'u', status: 200, durationMs: 1, sizeBytes: 1, request: request('hr') });
    expect(s()).toMatchObject({ activeCollectionId: 'c9', mode: 'http' });
    expect(s().activeRequest.id).toBe('hr');
  });

  it('imports a cURL command as the draft and a spec as a new active collection', async () => {
    const fake = startupBridge()
      .on('parse_curl_command', () => request('curl'))
      .on('import_spec_collection', () => collection('imp', 'imp.yaml', [request('i1')]));
    const { wb, s } = make(fake, { mode: 'stream' });
    expect(await wb.importCurl('curl http://127.0.0.1')).toBe(true);
    expect(fake.callsOf('parse_curl_command')[0].args).toEqual({ command: 'curl http://127.0.0.1' });
    expect(s().activeRequest.id).toBe('curl');
    expect(s().activeCollectionId).toBe('starter-api');
    expect(s().mode).toBe('http');
    expect(await wb.importSpec('openapi: 3.0.0')).toBe(true);
    expect(fake.callsOf('import_spec_collection')[0].args).toEqual({ rawSpec: 'openapi: 3.0.0' });
    expect(s().collections.map((c) => c.id)).toEqual(['starter-api', 'imp']);
    expect(s().activeCollectionId).toBe('imp');
    expect(s().activeRequest.id).toBe('i1');
  });

  it('keeps the import dialog open on a failed import and says why', async () => {
    const fake = startupBridge().fail('parse_curl_command', 'Invalid input: No URL found in cURL command', 'INVALID_INPUT');
    const { wb, s } = make(fake);
    const draft = s().activeRequest;
    expect(await wb.importCurl('curl -X GET')).toBe(false);
    expect(s().activeRequest).toBe(draft);
    expect(s().toast).toBe('Invalid input: No URL found in cURL command');
  });

  it('replays a proxy entry without redacted headers, with the settings defaults', () => {
    vi.setSystemTime(42);
    const fake = startupBridge();
    const { wb, s } = make(fake, { mode: 'proxy', settings: { ...defaultSettings(), defaultTimeoutMs: 7000, followRedirects: false } });
    wb.replayProxyEntry(
      entry(1, {
        method: 'POST',
        url: 'http://127.0.0.1:5/api',
        requestHeaders: [
          { key: 'Authorization', value: '[REDACTED]', enabled: true },
          { key: 'X-Trace', value: 'abc', enabled: true },
          { key: 'X-Note', value: 'not [REDACTED]', enabled: true },
        ],
        requestBodyPreview: '{"a":1}',
      }),
    );
    expect(s().mode).toBe('http');
    expect(s().activeRequest).toEqual({
      id: 'replay-42',
      name: 'Replay POST',
      method: 'POST',
      url: 'http://127.0.0.1:5/api',
      params: [],
      headers: [
        { key: 'X-Trace', value: 'abc', enabled: true },
        { key: 'X-Note', value: 'not [REDACTED]', enabled: true },
      ],
      auth: { type: 'none' },
      body: { mode: 'raw', content: '{"a":1}', content_type: 'application/json' },
      assertions: [],
      extractors: [],
      timeoutMs: 7000,
      followRedirects: false,
    });
    wb.replayProxyEntry(entry(2));
    expect(s().activeRequest.body).toEqual({ mode: 'none' });
  });

  it('replays without the captured hop\'s connection and framing fields, keeping Host, Accept and the rest', () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { mode: 'proxy' });
    const hop = [
      'Connection',
      'proxy-connection',
      'Keep-Alive',
      'TE',
      'Trailer',
      'UPGRADE',
      'Proxy-Authorization',
      'Content-Length',
      'transfer-encoding',
    ];
    const kept = [
      { key: 'Host', value: '127.0.0.1:8080', enabled: true },
      { key: 'Accept', value: '*/*', enabled: true },
      { key: 'User-Agent', value: 'curl/8', enabled: true },
      { key: 'Content-Type', value: 'application/json', enabled: true },
      { key: 'Trailers', value: 'x', enabled: true },
    ];
    wb.replayProxyEntry(
      entry(3, {
        method: 'PUT',
        requestHeaders: [
          ...hop.map((key) => ({ key, value: 'keep-alive', enabled: true })),
          { key: ' Content-Length ', value: '12', enabled: true },
          ...kept,
        ],
        requestBodyPreview: '{"a":1}',
      }),
    );
    expect(s().activeRequest.headers).toEqual(kept);
    expect(s().activeRequest.body).toEqual({ mode: 'raw', content: '{"a":1}', content_type: 'application/json' });
  });

  it('pins a baseline only while a response is held', () => {
    const fake = startupBridge();
    const { wb, s } = make(fake, { environments: envs2() });
    wb.pinBaseline('{}');
    expect(s().baseline).toBeNull();
    const { wb: wb2, s: s2 } = make(fake, { environments: envs2(), response: response([], 201) });
    wb2.pinBaseline('{\n}');
    expect(s2().baseline).toEqual({ bodyFormatted: '{\n}', status: 201, envName: 'Beta' });
    wb2.selectRequest('c', request('other'));
    expect(s2().baseline).not.toBeNull();
    wb2.clearBaseline();
    expect(s2().baseline).toBeNull();
  });

  it('copies the masked cURL command of the draft', async () => {
    const fake = startupBridge().on('export_curl_command', () => "curl 'http://127.0.0.1'");
    const { wb, clipboard } = make(fake, { environments: envs2() });
    expect(await wb.copyCurl()).toBe(true);
    const args = fake.callsOf('export_curl_command')[0].args;
    expect(args.maskSecrets).toBe(true);
    expect((args.envVariables as unknown[]).length).toBe(3);
    expect(clipboard).toEqual(["curl 'http://127.0.0.1'"]);
  });

  it('clears the history through the core', async () => {
    const fake = startupBridge().on('clear_history', () => null);
    const { wb, s } = make(fake, { history: [{ id: 'h' } as never] });
    await wb.clearHistory();
    expect(fake.commandNames()).toEqual(['clear_history']);
    expect(s().history).toEqual([]);
  });
});

// -- toast -------------------------------------------------------------------------

describe('notify', () => {
  it('clears a toast after its own full time, and a newer toast replaces it', () => {
    const { wb, s } = make(startupBridge());
    wb.notify('first');
    vi.advanceTimersByTime(2000);
    wb.notify('second');
    expect(s().toast).toBe('second');
    vi.advanceTimersByTime(TOAST_MS - 2000);
    expect(s().toast).toBe('second');
    vi.advanceTimersByTime(2000 - 1);
    expect(s().toast).toBe('second');
    vi.advanceTimersByTime(1);
    expect(s().toast).toBeNull();
  });

  it('clears the same text shown twice with the first timer', () => {
    const { wb, s } = make(startupBridge());
    wb.notify('same');
    vi.advanceTimersByTime(1000);
    wb.notify('same');
    vi.advanceTimersByTime(TOAST_MS - 1000);
    expect(s().toast).toBeNull();
  });
});

describe('initial state', () => {
  it('shows the built-in data before start-up answers', () => {
    const s = initialWorkbenchState();
    expect(s.mode).toBe('http');
    expect(s.workspacePath).toBe('./harbinet-workspace');
    expect(s.collections).toEqual([starterCollection()]);
    expect(s.activeRequest).toEqual(starterCollection().requests[0]);
    expect(s.environments.profiles.map((p) => p.id)).toEqual(['dev', 'staging', 'prod']);
    expect(s.environments.profiles[0].variables[1]).toEqual({ key: 'apiToken', value: 'zz-tst-mock-creds', secret: true, enabled: true });
    expect(s.proxyStat).toEqual({ running: false, port: 8899, capturedCount: 0 });
    expect(s.mockStat.rules.map((r) => r.id)).toEqual(['mock-health', 'mock-items']);
    expect(s.settings.proxyExcludeHosts).toEqual(['*.harbinet.dev', '*.local']);
    expect(starterCollection().requests[1].body).toMatchObject({ mode: 'json' });
    const body = starterCollection().requests[1].body as { content: string };
    expect(body.content).toHaveLength(45);
  });
});
