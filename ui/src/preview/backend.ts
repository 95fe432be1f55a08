// The browser preview: without the desktop shell every command is answered
// here, from data held in the page. It keeps copies of the built-in
// collections and environments, the history, a stopped capture proxy and a
// stopped mock server with the default rules; nothing leaves the page.
// Progress travels the desktop's own paths: benchmark messages through the
// call's channel, run steps as the runner-progress event.
import type {
  AppInfo,
  AppSettings,
  BenchmarkConfig,
  CollectionFile,
  CollectionRunRequest,
  EnvVariable,
  EnvironmentsFile,
  HistoryEntry,
  HttpRequestSpec,
  MockRule,
  MockStatus,
  ProxyEntry,
  ProxyStatus,
  StreamFrame,
  WorkspaceInfo,
} from '../model/types';
import {
  APP_IDENTIFIER,
  DEFAULT_MOCK_PORT,
  DEFAULT_PROXY_PORT,
  PRODUCT_NAME,
  PRODUCT_VERSION,
  defaultEnvironments,
  defaultMockRules,
  defaultSettings,
  starterCollection,
} from '../model/defaults';
import { trimWhiteSpace } from '../model/resolve';
import { RUNNER_PROGRESS_EVENT } from '../bridge/events';
import type { PreviewBackend } from '../bridge/shell';
import { parseCurl, printCurl } from './curl';
import { simulateSend, type PreviewClock } from './send';
import { RunRegistry, simulateRun } from './runner';
import { simulateBenchmark } from './benchmark';
import { exportCollection, isExportFormat } from './exportSpec';

export const PREVIEW_WORKSPACE_PATH = './harbinet-preview-workspace';
/** The sample exchange a started proxy shows when it holds none. */
export const PREVIEW_PROXY_SAMPLE_URL = 'http://127.0.0.1:9099/api/health';
const HISTORY_LIMIT = 200;

export interface PreviewDeps {
  clock: PreviewClock;
  /** Announces a global event to the page's subscribers. */
  emit(event: string, payload: unknown): void;
}

/** The data the simulation holds. */
export interface PreviewStore {
  settings: AppSettings;
  collections: CollectionFile[];
  environments: EnvironmentsFile;
  history: HistoryEntry[];
  proxy: { running: boolean; port: number; entries: ProxyEntry[] };
  mock: { running: boolean; port: number; rules: MockRule[] };
}

export function initialPreviewStore(): PreviewStore {
  return {
    settings: defaultSettings(),
    collections: [starterCollection()],
    environments: defaultEnvironments(),
    history: [],
    proxy: { running: false, port: DEFAULT_PROXY_PORT, entries: [] },
    mock: { running: false, port: DEFAULT_MOCK_PORT, rules: defaultMockRules() },
  };
}

/** A failure as the core answers it. */
const appError = (code: string, message: string) => ({ code, message });

/** The shell's own text for an argument it cannot read. */
class BadArgs {
  constructor(readonly text: string) {}
}

const copy = <T>(value: T): T => structuredClone(value);

/** The file name the preview gives a collection saved without one. */
export function previewFileName(name: string): string {
  return `${(name ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '-')}.yaml`;
}

type Deliver = (message: unknown) => void;

/** The message handler behind a channel argument (a bridge channel, or a plain function). */
function channelOf(value: unknown): { deliver: Deliver; close(): void } | null {
  if (typeof value === 'function') return { deliver: value as Deliver, close: () => {} };
  if (value && typeof value === 'object' && typeof (value as { deliver?: unknown }).deliver === 'function') {
    const ch = value as { deliver: Deliver; close?: () => void };
    return { deliver: (m) => ch.deliver(m), close: () => ch.close?.() };
  }
  return null;
}

function sampleProxyEntry(now: number): ProxyEntry {
  const body = `{"status":"ok","service":"harbinet-mock","version":"${PRODUCT_VERSION}"}`;
  return {
    id: `preview-entry-${now}`,
    timestampMs: now,
    method: 'GET',
    url: PREVIEW_PROXY_SAMPLE_URL,
    status: 200,
    durationMs: 12,
    requestHeaders: [
      { key: 'host', value: '127.0.0.1:9099', enabled: true },
      { key: 'accept', value: 'application/json', enabled: true },
    ],
    responseHeaders: [{ key: 'content-type', value: 'application/json', enabled: true }],
    requestBodyPreview: '',
    responseBodyPreview: body,
    sizeBytes: body.length,
  };
}

/** Builds the command handler of the preview over its own store. */
export function createPreviewBackend(deps: PreviewDeps, store: PreviewStore = initialPreviewStore()): PreviewBackend {
  const { clock } = deps;
  const runs = new RunRegistry();
  const benchmarks = new Map<string, { cancelled: boolean }>();
  const streams = new Map<string, { close(): void }>();

  const proxyStatus = (): ProxyStatus => ({
    running: store.proxy.running,
    port: store.proxy.running ? store.proxy.port : DEFAULT_PROXY_PORT,
    capturedCount: store.proxy.entries.length,
  });
  const mockStatus = (): MockStatus => ({
    running: store.mock.running,
    port: store.mock.running ? store.mock.port : DEFAULT_MOCK_PORT,
    rules: copy(store.mock.rules),
  });
  const workspace = (): WorkspaceInfo => ({
    workspacePath: PREVIEW_WORKSPACE_PATH,
    collections: copy(store.collections),
    environments: copy(store.environments),
  });

  const arg = <T>(args: Record<string, unknown>, name: string, cmd: string, kind: string): T => {
    const value = args?.[name];
    const ok =
      kind === 'array'
        ? Array.isArray(value)
        : kind === 'object'
          ? value !== null && typeof value === 'object' && !Array.isArray(value)
          : typeof value === kind;
    if (!ok) throw new BadArgs(`invalid args \`${name}\` for command \`${cmd}\`: expected ${kind}`);
    return value as T;
  };
  const port = (args: Record<string, unknown>, cmd: string): number => {
    const p = arg<number>(args, 'port', cmd, 'number');
    if (!Number.isInteger(p) || p < 0 || p > 65535) {
      throw new BadArgs(`invalid args \`port\` for command \`${cmd}\`: not a port number`);
    }
    return p;
  };

  const connect = (cmd: string, protocol: 'ws' | 'sse', args: Record<string, unknown>): string => {
    const url = arg<string>(args, 'url', cmd, 'string');
    const channel = channelOf(args.onFrame);
    if (!channel) throw new BadArgs(`invalid args \`onFrame\` for command \`${cmd}\`: expected a channel`);
    const now = clock.now();
    const sessionId = `preview-${protocol}-${now}`;
    streams.get(sessionId)?.close();
    streams.set(sessionId, channel);
    const frame: StreamFrame = {
      id: `${sessionId}-connected`,
      sessionId,
      protocol,
      direction: 'sys',
      eventType: 'connected',
      payload: `[Browser Preview] Simulated ${protocol.toUpperCase()} connected to ${url}`,
      timestampMs: now,
    };
    channel.deliver(frame);
    return sessionId;
  };
  const disconnect = (args: Record<string, unknown>) => {
    // The session simply ends; no frame follows.
    const id = args?.sessionId;
    if (typeof id === 'string') {
      streams.get(id)?.close();
      streams.delete(id);
    }
    return null;
  };

  const handlers: Record<string, (args: Record<string, unknown>, cmd: string) => unknown> = {
    get_app_info: (): AppInfo => ({
      name: PRODUCT_NAME,
      version: PRODUCT_VERSION,
      identifier: APP_IDENTIFIER,
      workspacePath: PREVIEW_WORKSPACE_PATH,
    }),
    get_settings: () => copy(store.settings),
    save_settings: (args, cmd) => {
      store.settings = copy(arg<AppSettings>(args, 'settings', cmd, 'object'));
      return copy(store.settings);
    },

    init_workspace: () => workspace(),
    list_collections: () => copy(store.collections),
    save_collection: (args, cmd) => {
      const c = copy(arg<CollectionFile>(args, 'collection', cmd, 'object'));
      if (trimWhiteSpace(c.id ?? '') === '') c.id = `col-${clock.now()}`;
      if (trimWhiteSpace(c.fileName ?? '') === '') c.fileName = previewFileName(c.name);
      const at = store.collections.findIndex((x) => x.id === c.id);
      if (at >= 0) store.collections[at] = c;
      else store.collections.push(c);
      return copy(c);
    },
    trash_collection: (args, cmd) => {
      const fileName = arg<string>(args, 'fileName', cmd, 'string');
      store.collections = store.collections.filter((c) => c.fileName !== fileName);
      return null;
    },
    load_environments: () => copy(store.environments),
    save_environments: (args, cmd) => {
      store.environments = copy(arg<EnvironmentsFile>(args, 'environments', cmd, 'object'));
      return copy(store.environments);
    },

    send_http_request: async (args, cmd) => {
      const request = copy(arg<HttpRequestSpec>(args, 'request', cmd, 'object'));
      const vars = arg<EnvVariable[]>(args, 'envVariables', cmd, 'array');
      const response = await simulateSend(request, vars, clock);
      const now = clock.now();
      let id = `hist-${now}`;
      // Two sends finishing in the same millisecond keep apart.
      for (let n = 1; store.history.some((h) => h.id === id); n++) id = `hist-${now}-${n}`;
      store.history.unshift({
        id,
        timestampMs: now,
        method: request.method,
        url: response.finalUrl,
        status: response.status,
        durationMs: response.durationMs,
        sizeBytes: response.sizeBytes,
        request,
      });
      if (store.history.length > HISTORY_LIMIT) store.history.length = HISTORY_LIMIT;
      return response;
    },
    list_history: () => copy(store.history),
    clear_history: () => {
      store.history = [];
      return null;
    },

    parse_curl_command: (args, cmd) => {
      const parsed = parseCurl(arg<string>(args, 'command', cmd, 'string'), clock.now);
      if (!parsed.ok) throw parsed.error;
      return parsed.request;
    },
    export_curl_command: (args, cmd) =>
      printCurl(
        arg<HttpRequestSpec>(args, 'request', cmd, 'object'),
        arg<EnvVariable[]>(args, 'envVariables', cmd, 'array'),
        arg<boolean>(args, 'maskSecrets', cmd, 'boolean'),
      ),
    import_spec_collection: (args, cmd) => {
      arg<string>(args, 'rawSpec', cmd, 'string');
      const now = clock.now();
      const c: CollectionFile = {
        id: `col-${now}`,
        name: 'Imported Spec',
        fileName: `imported-${now}.yaml`,
        description: 'Imported in preview mode',
        requests: [],
      };
      store.collections.push(c);
      return copy(c);
    },
    export_collection_spec: (args, cmd) => {
      const id = arg<string>(args, 'collectionId', cmd, 'string');
      const format = args?.format;
      if (!isExportFormat(format)) {
        throw new BadArgs(`invalid args \`format\` for command \`${cmd}\`: unknown export format`);
      }
      const mask = arg<boolean>(args, 'maskSecrets', cmd, 'boolean');
      const c = store.collections.find((x) => x.id === id || x.fileName === id);
      if (!c) throw appError('WORKSPACE_ERROR', `Workspace error: collection not found: ${id}`);
      return exportCollection(c, store.environments, format, mask);
    },
    // A plain browser saves by download; nothing is written here.
    save_exported_spec: (args, cmd) => arg<string>(args, 'filePath', cmd, 'string'),

    ws_connect: (args, cmd) => connect(cmd, 'ws', args),
    ws_send: () => null,
    ws_disconnect: disconnect,
    sse_connect: (args, cmd) => connect(cmd, 'sse', args),
    sse_disconnect: disconnect,

    proxy_status: () => proxyStatus(),
    proxy_start: (args, cmd) => {
      store.proxy.port = port(args, cmd);
      store.proxy.running = true;
      if (store.proxy.entries.length === 0) store.proxy.entries.push(sampleProxyEntry(clock.now()));
      return proxyStatus();
    },
    proxy_stop: () => {
      store.proxy.running = false;
      return proxyStatus();
    },
    proxy_list_entries: () => copy(store.proxy.entries),
    proxy_clear_entries: () => {
      store.proxy.entries = [];
      return proxyStatus();
    },

    mock_status: () => mockStatus(),
    mock_start: (args, cmd) => {
      store.mock.port = port(args, cmd);
      store.mock.running = true;
      return mockStatus();
    },
    mock_stop: () => {
      store.mock.running = false;
      return mockStatus();
    },
    mock_update_rules: (args, cmd) => {
      store.mock.rules = copy(arg<MockRule[]>(args, 'rules', cmd, 'array'));
      return mockStatus();
    },

    run_benchmark: async (args, cmd) => {
      const config = arg<BenchmarkConfig>(args, 'config', cmd, 'object');
      const channel = channelOf(args.onProgress);
      if (!channel) throw new BadArgs(`invalid args \`onProgress\` for command \`${cmd}\`: expected a channel`);
      const runId = `bench-${clock.now()}`;
      const flag = { cancelled: false };
      benchmarks.set(runId, flag);
      try {
        return await simulateBenchmark(config, channel.deliver, clock, flag, runId);
      } finally {
        if (benchmarks.get(runId) === flag) benchmarks.delete(runId);
      }
    },
    cancel_benchmark: (args) => {
      const flag = typeof args?.runId === 'string' ? benchmarks.get(args.runId) : undefined;
      if (flag) flag.cancelled = true;
      return true;
    },
    run_collection: (args, cmd) =>
      simulateRun(
        copy(arg<CollectionRunRequest>(args, 'request', cmd, 'object')),
        { clock, collections: () => store.collections, progress: (p) => deps.emit(RUNNER_PROGRESS_EVENT, p) },
        runs,
      ),
    cancel_collection_run: (args) => {
      runs.cancel(typeof args?.runId === 'string' ? args.runId : null);
      return true;
    },

    // The shell's native dialogs: a plain browser has none.
    'dialog:open': () => null,
    'dialog:save': () => null,
  };

  return async (cmd, args) => {
    const handler = Object.prototype.hasOwnProperty.call(handlers, cmd) ? handlers[cmd] : undefined;
    if (!handler) throw `Command ${cmd} not found`;
    try {
      const value = await handler(args ?? {}, cmd);
      return value === undefined ? null : value;
    } catch (e) {
      if (e instanceof BadArgs) throw e.text;
      throw e;
    }
  };
}
