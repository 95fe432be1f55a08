import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../support/fakeBridge';
import type { Commands } from '../../src/bridge/commands';

// The command names and argument keys are the contract with the core's
// command table; a wrong key only shows up as a rejection at run time.
const req = { id: 'r' } as never;
const vars = [{ key: 'k', value: 'v', secret: false, enabled: true }];
const cases: Array<[string, (api: Commands) => Promise<unknown>, string, Record<string, unknown>]> = [
  ['getAppInfo', (a) => a.getAppInfo(), 'get_app_info', {}],
  ['getSettings', (a) => a.getSettings(), 'get_settings', {}],
  ['saveSettings', (a) => a.saveSettings({ theme: 't' } as never), 'save_settings', { settings: { theme: 't' } }],
  ['initWorkspace null', (a) => a.initWorkspace(null), 'init_workspace', { customPath: null }],
  ['initWorkspace path', (a) => a.initWorkspace('/w'), 'init_workspace', { customPath: '/w' }],
  ['saveCollection', (a) => a.saveCollection({ id: 'c' } as never), 'save_collection', { collection: { id: 'c' } }],
  ['trashCollection', (a) => a.trashCollection('c.yaml'), 'trash_collection', { fileName: 'c.yaml' }],
  ['loadEnvironments', (a) => a.loadEnvironments(), 'load_environments', {}],
  ['saveEnvironments', (a) => a.saveEnvironments({ activeId: 'x', profiles: [] }), 'save_environments', { environments: { activeId: 'x', profiles: [] } }],
  ['sendHttpRequest', (a) => a.sendHttpRequest(req, vars), 'send_http_request', { request: req, envVariables: vars }],
  ['parseCurlCommand', (a) => a.parseCurlCommand('curl x'), 'parse_curl_command', { command: 'curl x' }],
  ['exportCurlCommand', (a) => a.exportCurlCommand(req, vars), 'export_curl_command', { request: req, envVariables: vars, maskSecrets: true }],
  ['importSpecCollection', (a) => a.importSpecCollection('{}'), 'import_spec_collection', { rawSpec: '{}' }],
  ['listHistory', (a) => a.listHistory(), 'list_history', {}],
  ['clearHistory', (a) => a.clearHistory(), 'clear_history', {}],
  ['wsSend', (a) => a.wsSend('s', 'p'), 'ws_send', { sessionId: 's', payload: 'p' }],
  ['wsDisconnect', (a) => a.wsDisconnect('s'), 'ws_disconnect', { sessionId: 's' }],
  ['sseDisconnect', (a) => a.sseDisconnect('s'), 'sse_disconnect', { sessionId: 's' }],
  ['proxyStatus', (a) => a.proxyStatus(), 'proxy_status', {}],
  ['proxyStart', (a) => a.proxyStart(8899), 'proxy_start', { port: 8899 }],
  ['proxyStop', (a) => a.proxyStop(), 'proxy_stop', {}],
  ['proxyListEntries', (a) => a.proxyListEntries(), 'proxy_list_entries', {}],
  ['proxyClearEntries', (a) => a.proxyClearEntries(), 'proxy_clear_entries', {}],
  ['mockStatus', (a) => a.mockStatus(), 'mock_status', {}],
  ['mockStart', (a) => a.mockStart(9099), 'mock_start', { port: 9099 }],
  ['mockStop', (a) => a.mockStop(), 'mock_stop', {}],
  ['mockUpdateRules', (a) => a.mockUpdateRules([]), 'mock_update_rules', { rules: [] }],
  ['cancelBenchmark', (a) => a.cancelBenchmark('b'), 'cancel_benchmark', { runId: 'b' }],
  ['runCollection', (a) => a.runCollection({ collectionId: 'c' } as never), 'run_collection', { request: { collectionId: 'c' } }],
  ['cancelCollectionRun', (a) => a.cancelCollectionRun(null), 'cancel_collection_run', { runId: null }],
  ['exportCollectionSpec', (a) => a.exportCollectionSpec('c', 'postman_v21', false), 'export_collection_spec', { collectionId: 'c', format: 'postman_v21', maskSecrets: false }],
  ['saveExportedSpec', (a) => a.saveExportedSpec('/f', 'x'), 'save_exported_spec', { filePath: '/f', content: 'x' }],
];

describe('command wrappers', () => {
  it.each(cases)('%s', async (_name, call, cmd, args) => {
    const fake = new FakeBridge({ [cmd]: () => 'answer' });
    await expect(call(fake.api)).resolves.toBe('answer');
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it.each([
    ['wsConnect', (a: Commands) => a.wsConnect('ws://h', [], () => {}), 'ws_connect', ['url', 'headers', 'onFrame']],
    ['sseConnect', (a: Commands) => a.sseConnect('http://h', 'GET', [], null, () => {}), 'sse_connect', ['url', 'method', 'headers', 'body', 'onFrame']],
    ['runBenchmark', (a: Commands) => a.runBenchmark({} as never, () => {}), 'run_benchmark', ['config', 'onProgress']],
  ])('%s passes its channel under its key', async (_name, call, cmd, keys) => {
    const fake = new FakeBridge({ [cmd]: () => 'answer' });
    await call(fake.api);
    expect(fake.calls.map((c) => c.cmd)).toEqual([cmd]);
    expect(Object.keys(fake.calls[0].args)).toEqual(keys);
  });
});
