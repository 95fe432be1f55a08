// One operation per command of the core. Each passes its arguments under
// their lower-camel-case names and resolves with the command's result, or
// rejects with the error value (see errorText).
import type {
  AppInfo,
  AppSettings,
  BenchmarkConfig,
  BenchmarkProgress,
  BenchmarkResult,
  CollectionFile,
  CollectionRunReport,
  CollectionRunRequest,
  EnvVariable,
  EnvironmentsFile,
  ExportFormat,
  ExportedSpec,
  HistoryEntry,
  HttpRequestSpec,
  HttpResponseData,
  KeyValueItem,
  MockRule,
  MockStatus,
  ProxyEntry,
  ProxyStatus,
  StreamFrame,
  WorkspaceInfo,
} from '../model/types';
import { Channel, invoke as shellInvoke, isPendingText, type InvokeOptions } from './shell';

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions) => Promise<T>;

function holdsPendingText(value: unknown): boolean {
  if (isPendingText(value)) return true;
  if (Array.isArray(value)) return value.some(holdsPendingText);
  if (value && typeof value === 'object') return Object.values(value).some(holdsPendingText);
  return false;
}

/**
 * The response a long answer's head stands for, its body (the one text still
 * on its way) empty; none when anything else is still on its way too.
 */
export function responseHead(head: unknown): HttpResponseData | null {
  if (!head || typeof head !== 'object') return null;
  const { body, ...rest } = head as Record<string, unknown>;
  if (!isPendingText(body) || holdsPendingText(rest)) return null;
  return { ...(rest as Omit<HttpResponseData, 'body'>), body: '' };
}

/**
 * The stream log shows the newest 2,000 frames: older frames that have not
 * reached the page yet when it falls behind may be dropped on the way.
 */
export const STREAM_FRAMES_KEPT = 2000;

/** A stream channel ends after the session's closing system frame. */
function isClosingFrame(frame: StreamFrame): boolean {
  return frame?.direction === 'sys' && frame.eventType === 'disconnected';
}

async function streamCall(
  invoke: Invoke,
  cmd: string,
  args: Record<string, unknown>,
  onFrame: (frame: StreamFrame) => void,
): Promise<string> {
  const channel: Channel<StreamFrame> = new Channel<StreamFrame>(
    (frame) => {
      onFrame(frame);
      if (isClosingFrame(frame)) channel.close();
    },
    { keep: STREAM_FRAMES_KEPT },
  );
  try {
    return await invoke<string>(cmd, { ...args, onFrame: channel });
  } catch (e) {
    channel.close();
    throw e;
  }
}

/** The optional envVariables argument of the stream connects. */
function secretsArg(envVariables?: readonly EnvVariable[]): { envVariables?: EnvVariable[] } {
  return envVariables ? { envVariables: [...envVariables] } : {};
}

export function createCommands(invoke: Invoke) {
  return {
    getAppInfo: () => invoke<AppInfo>('get_app_info', {}),
    getSettings: () => invoke<AppSettings>('get_settings', {}),
    saveSettings: (settings: AppSettings) => invoke<AppSettings>('save_settings', { settings }),

    initWorkspace: (customPath: string | null) => invoke<WorkspaceInfo>('init_workspace', { customPath }),
    saveCollection: (collection: CollectionFile) => invoke<CollectionFile>('save_collection', { collection }),
    trashCollection: (fileName: string) => invoke<null>('trash_collection', { fileName }),
    loadEnvironments: () => invoke<EnvironmentsFile>('load_environments', {}),
    saveEnvironments: (environments: EnvironmentsFile) =>
      invoke<EnvironmentsFile>('save_environments', { environments }),

    // onHead hears a long response without its body first, while the body
    // is still being read (see responseHead).
    sendHttpRequest: (
      request: HttpRequestSpec,
      envVariables: EnvVariable[],
      onHead?: (head: HttpResponseData) => void,
    ) =>
      onHead
        ? invoke<HttpResponseData>(
            'send_http_request',
            { request, envVariables },
            {
              onHead: (raw) => {
                const head = responseHead(raw);
                if (head) onHead(head);
              },
            },
          )
        : invoke<HttpResponseData>('send_http_request', { request, envVariables }),
    parseCurlCommand: (command: string) => invoke<HttpRequestSpec>('parse_curl_command', { command }),
    // The interface always copies masked commands.
    exportCurlCommand: (request: HttpRequestSpec, envVariables: EnvVariable[]) =>
      invoke<string>('export_curl_command', { request, envVariables, maskSecrets: true }),
    importSpecCollection: (rawSpec: string) => invoke<CollectionFile>('import_spec_collection', { rawSpec }),

    listHistory: () => invoke<HistoryEntry[]>('list_history', {}),
    clearHistory: () => invoke<null>('clear_history', {}),

    // envVariables: the profile's variables, whose secrets the core masks in
    // the session's own texts ("Connected to <url>", errors).
    wsConnect: (
      url: string,
      headers: KeyValueItem[],
      onFrame: (frame: StreamFrame) => void,
      envVariables?: readonly EnvVariable[],
    ) => streamCall(invoke, 'ws_connect', { url, headers, ...secretsArg(envVariables) }, onFrame),
    wsSend: (sessionId: string, payload: string) => invoke<null>('ws_send', { sessionId, payload }),
    wsDisconnect: (sessionId: string) => invoke<null>('ws_disconnect', { sessionId }),
    sseConnect: (
      url: string,
      method: string,
      headers: KeyValueItem[],
      body: string | null,
      onFrame: (frame: StreamFrame) => void,
      envVariables?: readonly EnvVariable[],
    ) => streamCall(invoke, 'sse_connect', { url, method, headers, body, ...secretsArg(envVariables) }, onFrame),
    sseDisconnect: (sessionId: string) => invoke<null>('sse_disconnect', { sessionId }),

    proxyStatus: () => invoke<ProxyStatus>('proxy_status', {}),
    proxyStart: (port: number) => invoke<ProxyStatus>('proxy_start', { port }),
    proxyStop: () => invoke<ProxyStatus>('proxy_stop', {}),
    proxyListEntries: () => invoke<ProxyEntry[]>('proxy_list_entries', {}),
    proxyClearEntries: () => invoke<ProxyStatus>('proxy_clear_entries', {}),

    mockStatus: () => invoke<MockStatus>('mock_status', {}),
    mockStart: (port: number) => invoke<MockStatus>('mock_start', { port }),
    mockStop: () => invoke<MockStatus>('mock_stop', {}),
    mockUpdateRules: (rules: MockRule[]) => invoke<MockStatus>('mock_update_rules', { rules }),

    runBenchmark: async (config: BenchmarkConfig, onProgress: (progress: BenchmarkProgress) => void) => {
      const channel = new Channel<BenchmarkProgress>(onProgress);
      try {
        return await invoke<BenchmarkResult>('run_benchmark', { config, onProgress: channel });
      } finally {
        channel.close();
      }
    },
    cancelBenchmark: (runId: string) => invoke<boolean>('cancel_benchmark', { runId }),
    runCollection: (request: CollectionRunRequest) => invoke<CollectionRunReport>('run_collection', { request }),
    cancelCollectionRun: (runId: string | null) => invoke<boolean>('cancel_collection_run', { runId }),

    exportCollectionSpec: (collectionId: string, format: ExportFormat, maskSecrets: boolean) =>
      invoke<ExportedSpec>('export_collection_spec', { collectionId, format, maskSecrets }),
    saveExportedSpec: (filePath: string, content: string) =>
      invoke<string>('save_exported_spec', { filePath, content }),

    // The shell's native dialogs.
    dialogOpen: (options: { directory: boolean; multiple: boolean }) =>
      invoke<string | string[] | null>('dialog:open', options),
    dialogSave: (defaultPath: string) => invoke<string | null>('dialog:save', { defaultPath }),
  };
}

export type Commands = ReturnType<typeof createCommands>;

/** The operations as the page uses them: through the shell, or the preview. */
export const commands: Commands = createCommands(shellInvoke);
