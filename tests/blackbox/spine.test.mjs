// The command spine through harbinet-invoke: the shared-state commands on a
// fresh state, the shell's own rejection texts, and the settings file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, existsSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

import { invoke, startInvoke, tempDir } from './invoke.mjs';

const STOPPED_PROXY = '{"running":false,"port":8899,"capturedCount":0}';
const DEFAULT_MOCK_STATUS =
  '{"running":false,"port":9099,"rules":[' +
  '{"id":"mock-health","name":"Health Check","method":"GET","path":"/api/health","matchPrefix":false,' +
  '"status":200,"delayMs":0,"headers":[{"key":"Content-Type","value":"application/json","enabled":true}],' +
  '"body":"{\\"status\\":\\"ok\\",\\"service\\":\\"harbinet-mock\\",\\"version\\":\\"0.2.1\\"}","enabled":true,"hitCount":0},' +
  '{"id":"mock-items","name":"Create Resource","method":"POST","path":"/api/items","matchPrefix":true,' +
  '"status":201,"delayMs":25,"headers":[{"key":"Content-Type","value":"application/json","enabled":true}],' +
  '"body":"{\\"created\\":true,\\"id\\":\\"item-001\\",\\"engine\\":\\"harbinet\\"}","enabled":true,"hitCount":0}]}';
const DEFAULT_SETTINGS = {
  theme: 'light',
  locale: 'zh-CN',
  workspacePath: '',
  defaultTimeoutMs: 15000,
  followRedirects: true,
  proxyPort: 8899,
  mockPort: 9099,
  proxyExcludeHosts: ['*.harbinet.dev', '*.local'],
};

test('proxy_status on a fresh state prints exactly one answer line', async () => {
  const run = await invoke(['{"id":1,"cmd":"proxy_status","args":{}}']);
  assert.equal(run.stdout, `{"id":1,"ok":${STOPPED_PROXY}}\n`);
  assert.equal(run.code, 0);
});

test('mock_status answers the two default rules byte for byte', async () => {
  const run = await invoke([{ id: 1, cmd: 'mock_status', args: {} }, { id: 2, cmd: 'mock_stop', args: {} }]);
  assert.equal(run.answer(1), `{"id":1,"ok":${DEFAULT_MOCK_STATUS}}`);
  assert.equal(run.answer(2), `{"id":2,"ok":${DEFAULT_MOCK_STATUS}}`);
});

test('the state commands answer in the order of one session', async () => {
  const run = await invoke([
    { id: 1, cmd: 'proxy_stop', args: {} },
    { id: 2, cmd: 'proxy_stop', args: {} },
    { id: 3, cmd: 'proxy_list_entries', args: {} },
    { id: 4, cmd: 'proxy_clear_entries', args: {} },
    { id: 5, cmd: 'list_history', args: {} },
    { id: 6, cmd: 'clear_history', args: {} },
    { id: 7, cmd: 'cancel_benchmark', args: { runId: 'no-such-run' } },
    { id: 8, cmd: 'mock_update_rules', args: { rules: [] } },
    { id: 9, cmd: 'mock_status', args: {} },
  ]);
  assert.deepEqual(run.lines, [
    `{"id":1,"ok":${STOPPED_PROXY}}`,
    `{"id":2,"ok":${STOPPED_PROXY}}`,
    '{"id":3,"ok":[]}',
    `{"id":4,"ok":${STOPPED_PROXY}}`,
    '{"id":5,"ok":[]}',
    '{"id":6,"ok":null}',
    '{"id":7,"ok":false}',
    '{"id":8,"ok":{"running":false,"port":9099,"rules":[]}}',
    '{"id":9,"ok":{"running":false,"port":9099,"rules":[]}}',
  ]);
});

test('unknown and case-differing names get the shell text', async () => {
  const run = await invoke([
    { id: 1, cmd: 'no_such_command', args: {} },
    { id: 2, cmd: 'Proxy_status', args: {} },
    { id: 3, cmd: 'proxy_status ', args: {} },
    { id: 4, cmd: 'proxy_status' },
  ]);
  assert.equal(run.answer(1), '{"id":1,"err":"Command no_such_command not found"}');
  assert.equal(run.answer(2), '{"id":2,"err":"Command Proxy_status not found"}');
  assert.equal(run.answer(3), '{"id":3,"err":"Command proxy_status  not found"}');
  assert.equal(run.answer(4), `{"id":4,"ok":${STOPPED_PROXY}}`, 'absent args read as {}');
});

test('malformed arguments get the invalid-args text and change nothing', async () => {
  const rule = { id: 'r', name: 'n', method: 'GET', path: '/', status: 200, body: '' };
  const cases = [
    [{ cmd: 'cancel_benchmark', args: {} },
      'invalid args `runId` for command `cancel_benchmark`: command cancel_benchmark missing required key runId'],
    [{ cmd: 'cancel_benchmark', args: { runId: 7 } },
      'invalid args `runId` for command `cancel_benchmark`: invalid type: integer `7`, expected a string'],
    [{ cmd: 'mock_update_rules', args: { rules: [{ ...rule, status: 70000 }] } },
      'invalid args `rules` for command `mock_update_rules`: invalid value: integer `70000`, expected u16'],
    [{ cmd: 'mock_update_rules', args: { rules: [{ ...rule, delayMs: -1 }] } },
      'invalid args `rules` for command `mock_update_rules`: invalid value: integer `-1`, expected u64'],
    [{ cmd: 'mock_update_rules', args: { rules: [{ id: 'r' }] } },
      'invalid args `rules` for command `mock_update_rules`: missing field `name`'],
    [{ cmd: 'save_settings', args: { settings: { ...DEFAULT_SETTINGS, theme: null } } },
      'invalid args `settings` for command `save_settings`: invalid type: null, expected a string'],
    [{ cmd: 'save_settings', args: {} },
      'invalid args `settings` for command `save_settings`: command save_settings missing required key settings'],
  ];
  const calls = cases.map(([c], i) => ({ id: i + 1, ...c }));
  calls.push({ id: 100, cmd: 'mock_status', args: {} }, { id: 101, cmd: 'get_settings', args: {} });
  const run = await invoke(calls);
  cases.forEach(([, text], i) => {
    assert.equal(run.answer(i + 1), JSON.stringify({ id: i + 1, err: text }));
  });
  assert.equal(run.answer(100), `{"id":100,"ok":${DEFAULT_MOCK_STATUS}}`);
  assert.deepEqual(JSON.parse(run.answer(101)).ok, DEFAULT_SETTINGS);
});

test('save_settings then get_settings round-trips through settings.json', async (t) => {
  const { dir, cleanup } = tempDir();
  t.after(cleanup);
  const appDir = path.join(dir, 'app');
  const settings = {
    ...DEFAULT_SETTINGS,
    theme: 'dark',
    locale: 'en',
    workspacePath: '/srv/work space',
    defaultTimeoutMs: 42,
    followRedirects: false,
    proxyExcludeHosts: ['a.example', '*.b.example'],
  };

  const first = await invoke(
    [
      { id: 1, cmd: 'get_settings', args: {} },
      { id: 2, cmd: 'save_settings', args: { settings: { ...settings, ignoredKey: 1 } } },
      { id: 3, cmd: 'get_settings', args: {} },
    ],
    ['--app-dir', appDir],
  );
  // Before any save the workspace folder inside the app folder is filled in.
  assert.deepEqual(JSON.parse(first.answer(1)).ok, { ...DEFAULT_SETTINGS, workspacePath: path.join(appDir, 'workspace') });
  assert.equal(first.answer(2), JSON.stringify({ id: 2, ok: settings }));
  assert.equal(first.answer(3), JSON.stringify({ id: 3, ok: settings }));

  const file = path.join(appDir, 'settings.json');
  assert.equal(readFileSync(file, 'utf8'), `${JSON.stringify(settings, null, 2)}\n`);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(existsSync(`${file}.tmp`), false);

  // A later start reads the file.
  const second = await invoke([{ id: 1, cmd: 'get_settings', args: {} }], ['--app-dir', appDir]);
  assert.equal(second.answer(1), JSON.stringify({ id: 1, ok: settings }));
});

test('a save that cannot write answers IO_ERROR and keeps the old settings', async (t) => {
  const { dir, cleanup } = tempDir();
  t.after(cleanup);
  const blocked = path.join(dir, 'app');
  mkdirSync(path.join(blocked, 'settings.json.tmp', 'x'), { recursive: true });
  const run = await invoke(
    [
      { id: 1, cmd: 'save_settings', args: { settings: { ...DEFAULT_SETTINGS, theme: 'dark' } } },
      { id: 2, cmd: 'get_settings', args: {} },
    ],
    ['--app-dir', blocked],
  );
  const err = JSON.parse(run.answer(1)).err;
  assert.deepEqual(Object.keys(err), ['code', 'message']);
  assert.equal(err.code, 'IO_ERROR');
  assert.match(err.message, /^I\/O error: .+ \(os error \d+\)$/);
  assert.equal(JSON.parse(run.answer(2)).ok.theme, 'light');
});

test('a broken settings file gives way to the defaults without being rewritten', async (t) => {
  const { dir, cleanup } = tempDir();
  t.after(cleanup);
  const file = path.join(dir, 'settings.json');
  writeFileSync(file, '{"locale":"en"}');
  const run = await invoke([{ id: 1, cmd: 'get_settings', args: {} }], ['--app-dir', dir]);
  assert.deepEqual(JSON.parse(run.answer(1)).ok, { ...DEFAULT_SETTINGS, workspacePath: path.join(dir, 'workspace') });
  assert.equal(readFileSync(file, 'utf8'), '{"locale":"en"}');
});

test('without --app-dir the settings live in the per-user folder', async (t) => {
  const { dir, cleanup } = tempDir();
  t.after(cleanup);
  const env = { ...process.env, XDG_DATA_HOME: dir, HOME: path.join(dir, 'home') };
  const s = startInvoke([], { env });
  s.send({ id: 1, cmd: 'save_settings', args: { settings: { ...DEFAULT_SETTINGS, theme: 'eyecare' } } });
  assert.match(await s.answer(1), /^\{"id":1,"ok":\{"theme":"eyecare"/);
  await s.close();
  const saved = JSON.parse(readFileSync(path.join(dir, 'dev.harbinet.app', 'settings.json'), 'utf8'));
  assert.equal(saved.theme, 'eyecare');
});
