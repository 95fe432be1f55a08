// The one shared state of the workbench, its actions and the start-up
// sequence. Nothing here knows about React: the root view binds it with
// useWorkbench, and tests drive it against a fake bridge.
import type {
  AppInfo,
  AppSettings,
  CollectionFile,
  EnvVariable,
  EnvironmentProfile,
  EnvironmentsFile,
  ExtractionResult,
  HistoryEntry,
  HttpRequestSpec,
  HttpResponseData,
  MockHit,
  MockStatus,
  ProxyEntry,
  ProxyStatus,
  SkippedFile,
  WorkspaceInfo,
} from '../model/types';
import {
  defaultEnvironments,
  defaultRequest,
  defaultSettings,
  ids,
  initialMockStatus,
  initialProxyStatus,
  starterCollection,
} from '../model/defaults';
import type { Commands } from '../bridge/commands';
import type { EventSource, Unsubscribe } from '../bridge/events';
import { errorText } from '../bridge/errors';
import { createFrameBatcher, type FrameBatcher } from '../bridge/batcher';
import { mergeNewestFirst } from '../bridge/merge';

export type Mode = 'http' | 'runner' | 'stream' | 'proxy' | 'mock' | 'benchmark';
export const MODES: readonly Mode[] = ['http', 'runner', 'stream', 'proxy', 'mock', 'benchmark'];

export interface PinnedBaseline {
  bodyFormatted: string;
  status: number;
  envName: string;
}

export interface WorkbenchState {
  mode: Mode;
  appInfo: AppInfo | null;
  settings: AppSettings;
  workspacePath: string;
  collections: CollectionFile[];
  environments: EnvironmentsFile;
  activeCollectionId: string;
  activeRequest: HttpRequestSpec;
  response: HttpResponseData | null;
  httpError: string | null;
  httpLoading: boolean;
  /** While a send is loading: `response` is the new one's head, its body still on its way. */
  bodyLoading: boolean;
  baseline: PinnedBaseline | null;
  autoApplyExtractors: boolean;
  history: HistoryEntry[];
  proxyStat: ProxyStatus;
  proxyEntries: ProxyEntry[];
  mockStat: MockStatus;
  toast: string | null;
  /** The collection files that the workspace listing left out, each with its reason. */
  skippedFiles: SkippedFile[];
  /** Why the workspace folder could not be read; while set, `collections` holds none of its files. */
  workspaceError: string | null;
}

export const PROXY_ENTRY_CAP = 500;
export const TOAST_MS = 3200;
/** Said instead of writing a built-in sample (or into a folder that was not read). */
export const WORKSPACE_NOT_READ = 'The workspace folder has not been read: nothing was written';

/**
 * The built-in starter collection and environments are shown until the
 * workspace answers. They never came from the folder, so they are never
 * written there (nor a collection's file moved to the recycle bin): they
 * would replace the user's own files, which the page has not read.
 */
const builtInSamples = new WeakSet<CollectionFile | EnvironmentsFile>();

export function isBuiltInSample(record: CollectionFile | EnvironmentsFile): boolean {
  return builtInSamples.has(record);
}

export function initialWorkbenchState(): WorkbenchState {
  const starter = starterCollection();
  const environments = defaultEnvironments();
  builtInSamples.add(starter);
  builtInSamples.add(environments);
  return {
    mode: 'http',
    appInfo: null,
    settings: defaultSettings(),
    workspacePath: './harbinet-workspace',
    collections: [starter],
    environments,
    activeCollectionId: starter.id,
    activeRequest: structuredClone(starter.requests[0]),
    response: null,
    httpError: null,
    httpLoading: false,
    bodyLoading: false,
    baseline: null,
    autoApplyExtractors: false,
    history: [],
    proxyStat: initialProxyStatus(),
    proxyEntries: [],
    mockStat: initialMockStatus(),
    toast: null,
    skippedFiles: [],
    workspaceError: null,
  };
}

// ---------------------------------------------------------------------------
// Derived values

function activeProfileIndex(envs: EnvironmentsFile): number {
  if (envs.profiles.length === 0) return -1;
  const i = envs.profiles.findIndex((p) => p.id === envs.activeId);
  return i >= 0 ? i : 0;
}

export function activeProfile(envs: EnvironmentsFile): EnvironmentProfile | null {
  const i = activeProfileIndex(envs);
  return i >= 0 ? envs.profiles[i] : null;
}

/** All variables of the active profile, enabled or not. */
export function activeEnvVars(envs: EnvironmentsFile): EnvVariable[] {
  return activeProfile(envs)?.variables ?? [];
}

export function activeEnvName(envs: EnvironmentsFile): string {
  return activeProfile(envs)?.name ?? 'Default';
}

// ---------------------------------------------------------------------------
// Pure steps of the actions

/**
 * The active profile's variables after applying extraction results: matched
 * results with a value and a non-blank target, in order. Answers null when
 * nothing applies.
 */
export function applyExtractions(
  envs: EnvironmentsFile,
  results: readonly ExtractionResult[],
): { environments: EnvironmentsFile; applied: number; profileName: string } | null {
  const kept = results.filter((r) => r.matched && r.value !== null && r.targetVar.trim() !== '');
  const index = activeProfileIndex(envs);
  if (kept.length === 0 || index < 0) return null;
  const profile = envs.profiles[index];
  const variables = structuredClone(profile.variables);
  for (const r of kept) {
    const name = r.targetVar.trim();
    const value = r.value as string;
    const existing = variables.find((v) => v.key.trim() === name);
    if (existing) {
      existing.value = value;
      existing.enabled = true;
      if (r.secret) existing.secret = true;
    } else {
      variables.push({ key: name, value, secret: r.secret, enabled: true });
    }
  }
  const profiles = envs.profiles.map((p, i) => (i === index ? { ...p, variables } : p));
  return { environments: { ...envs, profiles }, applied: kept.length, profileName: profile.name };
}

/** The collection list with `saved` in place of the collection it came from. */
function putCollection(list: readonly CollectionFile[], saved: CollectionFile, sentId: string): CollectionFile[] {
  let i = list.findIndex((c) => c.id === saved.id);
  if (i < 0) i = list.findIndex((c) => c.id === sentId);
  if (i < 0) return [...list, saved];
  return list.map((c, j) => (j === i ? saved : c));
}

/**
 * Fields that belonged to the captured hop (the client's connection to the
 * proxy and the message framing), not to the request: the client that sends
 * the replay makes its own.
 */
const HOP_FIELDS = new Set([
  'connection',
  'proxy-connection',
  'keep-alive',
  'te',
  'trailer',
  'upgrade',
  'proxy-authorization',
  'content-length',
  'transfer-encoding',
]);

/**
 * A captured proxy exchange as a request draft. Values recorded as
 * "[REDACTED]" are dropped (a mask is not a credential), and so are the hop's
 * connection and framing fields; Host, Accept and the rest are kept.
 */
export function replayRequest(entry: ProxyEntry, settings: AppSettings): HttpRequestSpec {
  return {
    id: ids.replay(),
    name: `Replay ${entry.method}`,
    method: entry.method,
    url: entry.url,
    params: [],
    headers: entry.requestHeaders
      .filter((h) => h.value !== '[REDACTED]' && !HOP_FIELDS.has(h.key.trim().toLowerCase()))
      .map((h) => ({ ...h })),
    auth: { type: 'none' },
    body:
      entry.requestBodyPreview !== ''
        ? { mode: 'raw', content: entry.requestBodyPreview, content_type: 'application/json' }
        : { mode: 'none' },
    assertions: [],
    extractors: [],
    timeoutMs: settings.defaultTimeoutMs,
    followRedirects: settings.followRedirects,
  };
}

/** Mock rules with the hit counts of a batch of hits (the last hit of a rule wins). */
export function applyMockHits(stat: MockStatus, hits: readonly MockHit[]): MockStatus {
  const last = new Map<string, number>();
  for (const h of hits) last.set(h.ruleId, h.hitCount);
  if (last.size === 0) return stat;
  return {
    ...stat,
    rules: stat.rules.map((r) => (last.has(r.id) ? { ...r, hitCount: last.get(r.id)! } : r)),
  };
}

// ---------------------------------------------------------------------------
// The store

export interface WorkbenchDeps {
  api: Commands;
  events: EventSource;
  chooseFolder: () => Promise<string | null>;
  writeClipboard?: (text: string) => Promise<void>;
  /** Frame batchers for the proxy and mock events (tests pass their own). */
  createBatcher?: <T>(flush: (batch: T[]) => void) => FrameBatcher<T>;
}

type Listener = () => void;
type Patch = Partial<WorkbenchState> | ((s: WorkbenchState) => Partial<WorkbenchState>);

export function createWorkbench(deps: WorkbenchDeps, initial: WorkbenchState = initialWorkbenchState()) {
  const { api } = deps;
  const makeBatcher = deps.createBatcher ?? ((flush) => createFrameBatcher(flush));
  let state = initial;
  const listeners = new Set<Listener>();

  const get = () => state;
  const set = (patch: Patch) => {
    const p = typeof patch === 'function' ? patch(state) : patch;
    state = { ...state, ...p };
    for (const l of [...listeners]) l();
  };
  const subscribe = (l: Listener) => {
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  };

  const setter =
    <K extends keyof WorkbenchState>(key: K) =>
    (value: WorkbenchState[K]) =>
      set({ [key]: value } as Partial<WorkbenchState>);

  // -- toast ---------------------------------------------------------------

  const notify = (text: string) => {
    set({ toast: text });
    setTimeout(() => {
      if (state.toast === text) set({ toast: null });
    }, TOAST_MS);
  };

  // -- environments --------------------------------------------------------

  /**
   * Whether the environments on show may be written to the folder: not the
   * built-in ones, and not while the folder could not be read (its file may
   * hold what the user wrote since).
   */
  const environmentsWritable = () => !isBuiltInSample(state.environments) && state.workspaceError === null;

  const applyExtractedVars = async (results: readonly ExtractionResult[]) => {
    const next = applyExtractions(state.environments, results);
    if (!next) return;
    if (!environmentsWritable()) return notify(WORKSPACE_NOT_READ);
    const saved = await api.saveEnvironments(next.environments);
    set({ environments: saved });
    notify(`Applied ${next.applied} extracted var(s) → ${next.profileName}`);
  };

  const refreshEnvironments = async () => {
    const envs = await api.loadEnvironments();
    set({ environments: envs });
  };

  /** Header select: the choice applies at once; the save's answer is not used. */
  const selectEnvironment = async (profileId: string) => {
    const writable = environmentsWritable();
    const envs = { ...state.environments, activeId: profileId };
    if (isBuiltInSample(state.environments)) builtInSamples.add(envs);
    set({ environments: envs });
    if (!writable) return notify(WORKSPACE_NOT_READ);
    try {
      await api.saveEnvironments(envs);
    } catch (e) {
      notify(errorText(e));
    }
  };

  /** Environments dialog "Save Changes"; true when saved (the dialog closes). */
  const saveEnvironments = async (draft: EnvironmentsFile): Promise<boolean> => {
    if (!environmentsWritable()) {
      notify(WORKSPACE_NOT_READ);
      return false;
    }
    try {
      const saved = await api.saveEnvironments(draft);
      set({ environments: saved });
      return true;
    } catch (e) {
      notify(errorText(e));
      return false;
    }
  };

  /** Settings dialog "Save Changes"; true when saved (the dialog closes). */
  const saveSettings = async (draft: AppSettings): Promise<boolean> => {
    try {
      const saved = await api.saveSettings(draft);
      set({ settings: saved });
      return true;
    } catch (e) {
      notify(errorText(e));
      return false;
    }
  };

  // -- HTTP ----------------------------------------------------------------

  const sendHttp = async () => {
    const before = state.response;
    set({ httpLoading: true, httpError: null });
    try {
      const s = state;
      const response = await api.sendHttpRequest(s.activeRequest, activeEnvVars(s.environments), (head) =>
        set({ response: head, bodyLoading: true }),
      );
      set({ response, bodyLoading: false });
      const history = await api.listHistory();
      set({ history });
      if (state.autoApplyExtractors && response.extractedVars.length > 0) {
        await applyExtractedVars(response.extractedVars);
      }
    } catch (e) {
      // A head whose body could not be read is no response: the last one stays.
      if (state.bodyLoading) set({ response: before, bodyLoading: false });
      set({ httpError: errorText(e) });
    } finally {
      set({ httpLoading: false });
    }
  };

  const pinBaseline = (text: string) => {
    const s = state;
    if (!s.response || s.bodyLoading) return;
    set({ baseline: { bodyFormatted: text, status: s.response.status, envName: activeEnvName(s.environments) } });
  };

  const clearBaseline = () => set({ baseline: null });

  // -- collections ---------------------------------------------------------

  const saveActiveRequest = async () => {
    const s = state;
    const target = s.collections.find((c) => c.id === s.activeCollectionId) ?? s.collections[0];
    if (!target || isBuiltInSample(target)) {
      if (target || s.workspaceError !== null) notify(WORKSPACE_NOT_READ);
      return;
    }
    const draft = structuredClone(s.activeRequest);
    const at = target.requests.findIndex((r) => r.id === draft.id);
    const requests = at >= 0 ? target.requests.map((r, i) => (i === at ? draft : r)) : [...target.requests, draft];
    try {
      const saved = await api.saveCollection({ ...target, requests });
      set((cur) => ({ collections: putCollection(cur.collections, saved, target.id) }));
      notify(`Saved ${saved.fileName}`);
    } catch (e) {
      notify(errorText(e));
    }
  };

  const createCollection = async (name: string) => {
    const collection: CollectionFile = {
      id: ids.collection(),
      name,
      fileName: '',
      description: '',
      requests: [defaultRequest('Sample Request')],
    };
    try {
      const saved = await api.saveCollection(collection);
      set((cur) => ({
        collections: [...cur.collections, saved],
        activeCollectionId: saved.id,
        ...(saved.requests.length > 0 ? { activeRequest: structuredClone(saved.requests[0]) } : {}),
      }));
    } catch (e) {
      notify(errorText(e));
    }
  };

  const createRequest = async (collectionId: string) => {
    const target = state.collections.find((c) => c.id === collectionId);
    if (!target) return;
    if (isBuiltInSample(target)) return notify(WORKSPACE_NOT_READ);
    const request = defaultRequest();
    try {
      const saved = await api.saveCollection({ ...target, requests: [...target.requests, request] });
      set((cur) => ({
        collections: putCollection(cur.collections, saved, target.id),
        activeCollectionId: saved.id,
        activeRequest: request,
        mode: 'http',
      }));
    } catch (e) {
      notify(errorText(e));
    }
  };

  const trashCollection = async (fileName: string) => {
    if (state.collections.some((c) => c.fileName === fileName && isBuiltInSample(c))) return notify(WORKSPACE_NOT_READ);
    try {
      await api.trashCollection(fileName);
      set((cur) => ({ collections: cur.collections.filter((c) => c.fileName !== fileName) }));
      notify(`Moved ${fileName} to OS Trash`);
    } catch (e) {
      notify(errorText(e));
    }
  };

  /** What a workspace answer puts in the state: its folder, collections, environments and skipped files. */
  const workspaceMembers = (info: WorkspaceInfo): Partial<WorkbenchState> => ({
    workspacePath: info.workspacePath,
    collections: info.collections,
    environments: info.environments,
    skippedFiles: info.skipped ?? [],
    workspaceError: null,
  });

  /** A folder that could not be read: its failure is shown, and none of the built-in samples stand in for it. */
  const workspaceFailure = (e: unknown): Partial<WorkbenchState> => ({
    collections: [],
    skippedFiles: [],
    workspaceError: errorText(e),
  });

  const chooseWorkspace = async () => {
    try {
      const folder = await deps.chooseFolder();
      if (folder === null) return;
      const info = await api.initWorkspace(folder);
      // The core has stored the folder in its settings; keep our copy in step
      // so that a later settings save does not write the old folder back.
      set((cur) => ({
        ...workspaceMembers(info),
        settings: { ...cur.settings, workspacePath: info.workspacePath },
      }));
    } catch (e) {
      notify(errorText(e));
    }
  };

  /** Reads the current workspace folder again (after the user fixed or removed a file). */
  const reloadWorkspace = async () => {
    try {
      const info = await api.initWorkspace(null);
      set(workspaceMembers(info));
    } catch (e) {
      set(workspaceFailure(e));
      notify(errorText(e));
    }
  };

  // -- sidebar, import, proxy ----------------------------------------------

  const selectRequest = (collectionId: string, request: HttpRequestSpec) =>
    set({ activeCollectionId: collectionId, activeRequest: structuredClone(request), mode: 'http' });

  const selectHistoryEntry = (entry: HistoryEntry) =>
    set({ activeRequest: structuredClone(entry.request), mode: 'http' });

  const clearHistory = async () => {
    try {
      await api.clearHistory();
      set({ history: [] });
    } catch (e) {
      notify(errorText(e));
    }
  };

  /** Import dialog, cURL; true when the text became the draft. */
  const importCurl = async (text: string): Promise<boolean> => {
    try {
      const request = await api.parseCurlCommand(text);
      set({ activeRequest: request, mode: 'http' });
      return true;
    } catch (e) {
      notify(errorText(e));
      return false;
    }
  };

  /** Import dialog, spec; true when the collection was added. */
  const importSpec = async (text: string): Promise<boolean> => {
    try {
      const collection = await api.importSpecCollection(text);
      set((cur) => ({
        collections: [...cur.collections, collection],
        activeCollectionId: collection.id,
        ...(collection.requests.length > 0 ? { activeRequest: structuredClone(collection.requests[0]) } : {}),
        mode: 'http',
      }));
      return true;
    } catch (e) {
      notify(errorText(e));
      return false;
    }
  };

  /** "Copy cURL": the masked command of the draft on the clipboard. */
  const copyCurl = async (): Promise<boolean> => {
    try {
      const s = state;
      const text = api.exportCurlCommand(s.activeRequest, activeEnvVars(s.environments));
      if (deps.writeClipboard) await deps.writeClipboard(await text);
      else await writeClipboardWhenReady(text);
      return true;
    } catch (e) {
      notify(errorText(e));
      return false;
    }
  };

  const replayProxyEntry = (entry: ProxyEntry) =>
    set((cur) => ({ activeRequest: replayRequest(entry, cur.settings), mode: 'http' }));

  // -- start-up --------------------------------------------------------------

  /** Runs the start-up sequence; answers the teardown of the root view. */
  const start = (): (() => void) => {
    let alive = true;
    const unsubs: Unsubscribe[] = [];

    const proxyBatcher = makeBatcher<ProxyEntry>((batch) =>
      set((cur) => ({
        proxyEntries: mergeNewestFirst(cur.proxyEntries, batch, PROXY_ENTRY_CAP),
        proxyStat: { ...cur.proxyStat, capturedCount: cur.proxyStat.capturedCount + batch.length },
      })),
    );
    const mockBatcher = makeBatcher<MockHit>((batch) =>
      set((cur) => ({ mockStat: applyMockHits(cur.mockStat, batch) })),
    );

    const run = async () => {
      // The workspace's own failure is kept apart from the others: it is
      // shown as such, never covered by the built-in samples.
      const calls = [
        api.getAppInfo(),
        api.getSettings(),
        api.initWorkspace(null).then(
          (info) => ({ info, error: null }),
          (error: unknown) => ({ info: null, error }),
        ),
        api.proxyStatus(),
        api.mockStatus(),
        api.listHistory(),
      ] as const;
      try {
        const [appInfo, settings, workspace, proxyStat, mockStat, history] = await Promise.all(calls);
        if (!alive) return;
        const first = workspace.info?.collections[0];
        set({
          appInfo,
          settings,
          proxyStat,
          mockStat,
          history,
          ...(workspace.info
            ? workspaceMembers(workspace.info)
            : { ...workspaceFailure(workspace.error), workspacePath: appInfo.workspacePath }),
          ...(first ? { activeCollectionId: first.id } : {}),
          ...(first && first.requests.length > 0 ? { activeRequest: structuredClone(first.requests[0]) } : {}),
        });
        if (!workspace.info) notify(errorText(workspace.error));

        const subscribe = async (sub: Promise<Unsubscribe>) => {
          const off = await sub;
          if (alive) unsubs.push(off);
          else off();
        };
        await subscribe(deps.events.onProxyEntry((entry) => proxyBatcher.push(entry)));
        await subscribe(deps.events.onMockHit((hit) => mockBatcher.push(hit)));
      } catch (e) {
        if (!alive) return;
        const workspace = await calls[2];
        if (!alive) return;
        if (!workspace.info) set(workspaceFailure(workspace.error));
        notify(errorText(e));
      }
    };
    void run();

    return () => {
      alive = false;
      proxyBatcher.dispose();
      mockBatcher.dispose();
      for (const off of unsubs.splice(0)) off();
    };
  };

  return {
    getState: get,
    subscribe,
    start,

    setMode: setter('mode'),
    setSettings: setter('settings'),
    setCollections: setter('collections'),
    setEnvironments: setter('environments'),
    setActiveCollectionId: setter('activeCollectionId'),
    setActiveRequest: setter('activeRequest'),
    setAutoApplyExtractors: setter('autoApplyExtractors'),
    setHistory: setter('history'),
    setProxyStat: setter('proxyStat'),
    setProxyEntries: setter('proxyEntries'),
    setMockStat: setter('mockStat'),

    sendHttp,
    saveActiveRequest,
    createCollection,
    createRequest,
    trashCollection,
    chooseWorkspace,
    reloadWorkspace,
    replayProxyEntry,
    pinBaseline,
    clearBaseline,
    applyExtractedVars,
    refreshEnvironments,
    notify,

    selectEnvironment,
    saveEnvironments,
    saveSettings,
    selectRequest,
    selectHistoryEntry,
    clearHistory,
    importCurl,
    importSpec,
    copyCurl,
  };
}

export type Workbench = ReturnType<typeof createWorkbench>;

/**
 * The web view lets the page write the clipboard only while it handles the
 * user's click, and the cURL text arrives later: the write starts at once
 * with a promise of the text. A failed export is reported as itself.
 */
async function writeClipboardWhenReady(text: Promise<string>): Promise<void> {
  const clipboard = navigator.clipboard;
  if (typeof ClipboardItem === 'undefined' || typeof clipboard.write !== 'function') {
    await clipboard.writeText(await text);
    return;
  }
  const blob = text.then((t) => new Blob([t], { type: 'text/plain' }));
  const written = clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
  try {
    await text;
  } catch (e) {
    written.catch(() => {});
    throw e;
  }
  await written;
}
