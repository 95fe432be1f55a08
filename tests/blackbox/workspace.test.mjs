// The workspace commands through harbinet-invoke: the folder and its
// starter content, collections saved, listed and moved to the trash, the
// environments file, and init_workspace with and without a custom path.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { invoke as invokeLines, startInvoke, tempDir } from './invoke.mjs';

// Runs one harbinet-invoke process over `calls` ([cmd, args] pairs) and
// answers their answer objects ({id, ok} or {id, err}) in call order.
async function invoke(calls, { env = {}, appArgs = ['--no-app-dir'], cwd } = {}) {
  const lines = calls.map(([cmd, args], i) => ({ id: i + 1, cmd, args: args ?? {} }));
  const run = await invokeLines(lines, appArgs, { env: { ...process.env, ...env }, cwd });
  return calls.map((_, i) => {
    const line = run.answer(i + 1);
    return line === undefined ? undefined : JSON.parse(line);
  });
}

const EXPECTED_STARTER = {
  id: 'starter-api',
  name: 'Starter API',
  fileName: 'starter-api.yaml',
  description: 'Git-friendly YAML collection for quick Harbinet verification.',
  requests: [
    {
      id: 'req-health', name: 'Health Check', method: 'GET', url: '{{baseUrl}}/api/health',
      params: [], headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
      auth: { type: 'none' }, body: { mode: 'none' },
      assertions: [
        { id: 'a1', kind: 'status_equals', target: '', expected: '200', enabled: true },
        { id: 'a2', kind: 'json_field_equals', target: 'status', expected: 'ok', enabled: true },
      ],
      extractors: [], timeoutMs: 15000, followRedirects: true,
    },
    {
      id: 'req-create-item', name: 'Create Resource', method: 'POST', url: '{{baseUrl}}/api/items',
      params: [], headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }],
      auth: { type: 'bearer', token: '{{apiToken}}' },
      body: { mode: 'json', content: '{\n  "name": "zorbl-probe",\n  "active": true\n}' },
      assertions: [{ id: 'a3', kind: 'duration_lt', target: '', expected: '1000', enabled: true }],
      extractors: [], timeoutMs: 15000, followRedirects: true,
    },
  ],
};

const profile = (id, name, baseUrl, token) => ({
  id, name,
  variables: [
    { key: 'baseUrl', value: baseUrl, secret: false, enabled: true },
    { key: 'apiToken', value: token, secret: true, enabled: true },
  ],
});

const EXPECTED_ENVIRONMENTS = {
  activeId: 'dev',
  profiles: [
    profile('dev', 'Dev', 'http://127.0.0.1:9099', 'zz-tst-mock-creds'),
    profile('staging', 'Staging', 'https://staging.example.com', ''),
    profile('prod', 'Prod', 'https://api.example.com', ''),
  ],
};

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('workspace commands', () => {
  let base, cleanup, env, appDir, ws, run;
  beforeEach(() => {
    ({ dir: base, cleanup } = tempDir('harbinet-bb-ws-'));
    // The trash is $XDG_DATA_HOME/Trash for files on $HOME's file system.
    env = { HOME: base, XDG_DATA_HOME: path.join(base, 'data'), XDG_RUNTIME_DIR: path.join(base, 'run') };
    fs.mkdirSync(env.XDG_RUNTIME_DIR);
    appDir = path.join(base, 'app');
    ws = path.join(appDir, 'workspace');
    run = (calls, opts = {}) => invoke(calls, { env, appArgs: ['--app-dir', appDir], ...opts });
  });
  afterEach(() => cleanup());

  test('a fresh workspace holds exactly the starter collection and environments', async () => {
    const [init, list, envs] = await run([['init_workspace', {}], ['list_collections'], ['load_environments']]);
    assert.deepEqual(init.ok, {
      workspacePath: ws, collections: [EXPECTED_STARTER], environments: EXPECTED_ENVIRONMENTS, skipped: [],
    });
    assert.deepEqual(list.ok, [EXPECTED_STARTER]);
    assert.deepEqual(envs.ok, EXPECTED_ENVIRONMENTS);
    assert.deepEqual(fs.readdirSync(path.join(ws, 'collections')), ['starter-api.yaml']);
    assert.equal(fs.statSync(path.join(ws, 'environments.yaml')).mode & 0o777, 0o600);
    assert.ok(!fs.existsSync(path.join(ws, 'environments.yaml.tmp')));
  });

  test('save_collection derives names without replacing another collection', async () => {
    const [first, second, explicit, again, bad, list] = await run([
      ['save_collection', { collection: { id: '', name: 'Orders' } }],
      ['save_collection', { collection: { id: '', name: 'Orders', description: 'two' } }],
      ['save_collection', { collection: { id: 'x', name: 'Notes', fileName: 'notes' } }],
      ['save_collection', { collection: { id: 'x', name: 'Renamed', fileName: 'notes.yaml' } }],
      ['save_collection', { collection: { id: 'y', name: 'Bad', fileName: '../evil' } }],
      ['list_collections'],
    ]);
    assert.match(first.ok.id, UUID_V4);
    assert.equal(first.ok.fileName, 'orders.yaml');
    assert.equal(second.ok.fileName, 'orders-2.yaml');
    assert.notEqual(second.ok.id, first.ok.id);
    assert.equal(explicit.ok.fileName, 'notes.yaml');
    assert.equal(again.ok.fileName, 'notes.yaml');
    assert.deepEqual(bad.err, { code: 'WORKSPACE_ERROR', message: 'Workspace error: invalid collection filename: ../evil' });
    assert.ok(!fs.existsSync(path.join(appDir, 'evil.yaml')));
    assert.deepEqual(list.ok.map((c) => c.name), ['Orders', 'Orders', 'Renamed', 'Starter API']);
    // The two "Orders" keep the folder's order; which file holds which is fixed.
    assert.deepEqual(
      new Set(list.ok.map((c) => `${c.fileName}:${c.description}`)),
      new Set(['orders.yaml:', 'orders-2.yaml:two', 'notes.yaml:', `starter-api.yaml:${EXPECTED_STARTER.description}`]));
  });

  test('trash_collection moves the file into the freedesktop trash', async () => {
    const [init, trashed, missing, noArg] = await run([
      ['init_workspace', {}],
      ['trash_collection', { fileName: 'starter-api' }],
      ['trash_collection', { fileName: 'starter-api' }],
      ['trash_collection', {}],
    ]);
    assert.ok(init.ok);
    assert.equal(trashed.ok, null);
    assert.deepEqual(missing.err, { code: 'WORKSPACE_ERROR', message: 'Workspace error: collection file not found: starter-api' });
    assert.equal(noArg.err, 'invalid args `fileName` for command `trash_collection`: command trash_collection missing required key fileName');

    const original = path.join(ws, 'collections', 'starter-api.yaml');
    assert.ok(!fs.existsSync(original));
    const trash = path.join(env.XDG_DATA_HOME, 'Trash');
    assert.deepEqual(fs.readdirSync(path.join(trash, 'files')), ['starter-api.yaml']);
    assert.match(fs.readFileSync(path.join(trash, 'files', 'starter-api.yaml'), 'utf8'), /^id: starter-api$/m);
    const info = fs.readFileSync(path.join(trash, 'info', 'starter-api.yaml.trashinfo'), 'utf8');
    assert.match(info, /^\[Trash Info\]$/m);
    assert.ok(info.includes(`\nPath=${original}\n`), info);
    assert.match(info, /^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/m);

    // The next store command brings the starter back into the empty folder.
    const [list] = await run([['list_collections']]);
    assert.deepEqual(list.ok, [EXPECTED_STARTER]);
  });

  test('environments round-trip, and a broken file fails every read', async () => {
    const saved = {
      activeId: 'nowhere',
      profiles: [{ id: 'p', name: 'P', variables: [{ key: 'n', value: '8080', secret: false, enabled: false }, { key: 't', value: 'a: "b"\nc', secret: true, enabled: true }] }],
    };
    const [save, load, empty, loadEmpty] = await run([
      ['save_environments', { environments: saved }],
      ['load_environments'],
      ['save_environments', { environments: ['dev', []] }],
      ['load_environments'],
    ]);
    assert.deepEqual(save.ok, saved);
    assert.deepEqual(load.ok, saved);
    assert.deepEqual(empty.ok, { activeId: 'dev', profiles: [] });
    assert.deepEqual(loadEmpty.ok, { activeId: 'dev', profiles: [] });
    assert.equal(fs.statSync(path.join(ws, 'environments.yaml')).mode & 0o777, 0o600);

    fs.writeFileSync(path.join(ws, 'environments.yaml'), 'activeId: dev\n');
    const [broken, init] = await run([['load_environments'], ['init_workspace', { customPath: null }]]);
    for (const answer of [broken, init]) {
      assert.equal(answer.err.code, 'YAML_ERROR');
      assert.match(answer.err.message, /^YAML error: missing field `profiles`/);
    }
    assert.equal(fs.readFileSync(path.join(ws, 'environments.yaml'), 'utf8'), 'activeId: dev\n');
  });

  // A collection file that does not read is left out and named with its
  // reason; the others still list, so the workspace never vanishes behind it.
  test('a broken collection file is skipped and named, hostile ones included', async () => {
    await run([['init_workspace', {}]]);
    const cases = [
      ['id: x\nname: [1\n', /^YAML error: /],
      ['a: &a [x, x, x, x, x, x, x, x, x, x]\n' + Array.from({ length: 8 }, (_, i) => `b${i}: &b${i} [${Array(10).fill(i ? `*b${i - 1}` : '*a').join(', ')}]\n`).join(''), /alias limit exceeded/],
      [`id: x\nname: deep\nrequests: ${'['.repeat(5000)}${']'.repeat(5000)}\n`, /recursion limit exceeded/],
      ['id: x\nname: \xff\n', /^I\/O error: stream did not contain valid UTF-8$/],
    ];
    for (const [text, reason] of cases) {
      fs.writeFileSync(path.join(ws, 'collections', 'broken.yml'), text, 'latin1');
      const [list, init] = await run([['list_collections'], ['init_workspace', {}]]);
      assert.deepEqual(list.ok, [EXPECTED_STARTER], JSON.stringify(list));
      assert.deepEqual(init.ok.collections, [EXPECTED_STARTER], JSON.stringify(init));
      assert.equal(init.ok.skipped.length, 1);
      assert.equal(init.ok.skipped[0].fileName, 'broken.yml');
      assert.match(init.ok.skipped[0].reason, reason);
    }
  });

  test('init_workspace with a custom path stores it first', async () => {
    const custom = path.join(base, 'custom ws');
    const [init, settings, list] = await run([
      ['init_workspace', { customPath: custom }],
      ['get_settings'],
      ['list_collections'],
    ]);
    assert.equal(init.ok.workspacePath, custom);
    assert.deepEqual(init.ok.collections, [EXPECTED_STARTER]);
    assert.equal(settings.ok.workspacePath, custom);
    assert.deepEqual(list.ok, [EXPECTED_STARTER]);
    assert.equal(JSON.parse(fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8')).workspacePath, custom);
    assert.ok(fs.existsSync(path.join(custom, 'collections', 'starter-api.yaml')));
    assert.ok(!fs.existsSync(ws));
  });

  test('init_workspace with a blank custom path keeps the settings', async () => {
    // White space alone names no folder: the per-user temporary one serves.
    fs.mkdirSync(appDir);
    const settings = { theme: 'dark', locale: 'en', workspacePath: '  ', defaultTimeoutMs: 1000, followRedirects: false, proxyPort: 1, mockPort: 2 };
    fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify(settings));
    const [init, after] = await run([['init_workspace', { customPath: ' \t ' }], ['get_settings']]);
    const temp = path.join(env.XDG_RUNTIME_DIR, 'harbinet-workspace');
    assert.equal(init.ok.workspacePath, temp);
    assert.equal(fs.statSync(temp).mode & 0o777, 0o700);
    assert.equal(after.ok.workspacePath, '  ');
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8')), settings);
  });

  test('a refused settings save touches no folder', async () => {
    fs.writeFileSync(appDir, 'a file where the application folder should be');
    const custom = path.join(base, 'never');
    const [init] = await run([['init_workspace', { customPath: custom }]]);
    assert.equal(init.err.code, 'IO_ERROR');
    assert.ok(!fs.existsSync(custom));
  });

  test('the temporary root refuses a planted symbolic link', async () => {
    const planted = path.join(base, 'planted');
    fs.mkdirSync(planted);
    fs.symlinkSync(planted, path.join(env.XDG_RUNTIME_DIR, 'harbinet-workspace'));
    const [init, trash] = await run([['init_workspace', {}], ['trash_collection', { fileName: 'x' }]], { appArgs: ['--no-app-dir'] });
    const message = `Workspace error: temporary workspace folder is a symbolic link: ${path.join(env.XDG_RUNTIME_DIR, 'harbinet-workspace')}`;
    assert.deepEqual(init.err, { code: 'WORKSPACE_ERROR', message });
    assert.deepEqual(trash.err, { code: 'WORKSPACE_ERROR', message });
    assert.deepEqual(fs.readdirSync(planted), []);
  });

  // Special files in the workspace (git can carry a link to /dev/zero, a
  // FIFO can sit there) are refused at once with a text naming them; no call
  // waits on them, memory stays put, and the readable collections still list.
  test('special files and links out of the workspace are skipped without stalling any call', async () => {
    const [init] = await run([['init_workspace', {}]]);
    assert.ok(init.ok, JSON.stringify(init));
    const collections = path.join(ws, 'collections');
    const fifo = path.join(collections, 'x.yaml');
    execFileSync('mkfifo', [fifo]);
    const session = startInvoke(['--app-dir', appDir], { env: { ...process.env, ...env } });
    try {
      session.send({ id: 1, cmd: 'list_collections', args: {} });
      session.send({ id: 2, cmd: 'proxy_status', args: {} });
      session.send({ id: 3, cmd: 'get_settings', args: {} });
      session.send({ id: 4, cmd: 'init_workspace', args: {} });
      const [listed, status, settings, again] = await Promise.all([1, 2, 3, 4].map((id) => session.answer(id).then(JSON.parse)));
      assert.deepEqual(listed.ok, [EXPECTED_STARTER]);
      assert.equal(status.ok.running, false);
      assert.equal(settings.ok.workspacePath, ws);
      assert.deepEqual(again.ok.collections, [EXPECTED_STARTER]);
      assert.deepEqual(again.ok.skipped, [{ fileName: 'x.yaml', reason: `I/O error: not a regular file: ${fifo}` }]);
    } finally {
      const done = await session.close();
      // The skip is logged on standard error; standard output keeps to answers.
      assert.match(done.stderr, /x\.yaml/);
      for (const line of done.lines) JSON.parse(line);
    }

    const zero = path.join(collections, 'zero.yaml');
    fs.symlinkSync('/dev/zero', zero);
    const passwd = path.join(collections, 'passwd.yaml');
    fs.symlinkSync('/etc/passwd', passwd);
    const outside = path.join(base, 'elsewhere.yaml');
    fs.writeFileSync(outside, 'id: e\nname: Elsewhere\n');
    fs.symlinkSync(outside, path.join(collections, 'elsewhere.yaml'));
    const loop = path.join(collections, 'loop.yaml');
    fs.symlinkSync(loop, loop);
    fs.writeFileSync(path.join(collections, 'big.yaml'), 'id: b\nname: Big\n');
    fs.truncateSync(path.join(collections, 'big.yaml'), 20 * 1024 * 1024 + 1);
    const [listed, init2, envs] = await run([['list_collections', {}], ['init_workspace', {}], ['load_environments', {}]]);
    assert.deepEqual(listed.ok, [EXPECTED_STARTER]);
    assert.deepEqual(init2.ok.collections, [EXPECTED_STARTER]);
    const reasons = Object.fromEntries(init2.ok.skipped.map((s) => [s.fileName, s.reason]));
    assert.deepEqual(Object.keys(reasons).sort(), ['big.yaml', 'elsewhere.yaml', 'loop.yaml', 'passwd.yaml', 'x.yaml', 'zero.yaml']);
    assert.equal(reasons['zero.yaml'], `I/O error: not a regular file: ${zero}`);
    assert.equal(reasons['passwd.yaml'], `Workspace error: file lies outside the workspace folder: ${passwd}`);
    assert.equal(reasons['elsewhere.yaml'], `Workspace error: file lies outside the workspace folder: ${path.join(collections, 'elsewhere.yaml')}`);
    assert.equal(reasons['big.yaml'], `I/O error: file larger than 20 MiB: ${path.join(collections, 'big.yaml')}`);
    assert.match(reasons['loop.yaml'], /^I\/O error: .*symbolic links/);
    // The skipped files are left as they were: nothing is repaired or replaced.
    assert.equal(fs.readFileSync(outside, 'utf8'), 'id: e\nname: Elsewhere\n');
    assert.equal(fs.statSync(path.join(collections, 'big.yaml')).size, 20 * 1024 * 1024 + 1);
    assert.ok(envs.ok);
    fs.rmSync(fifo);
  });

  // A folder chosen by a relative path would change with the folder the
  // program is started from: it is stored, and answered, absolute.
  test('init_workspace stores a relative custom path as an absolute one', async () => {
    const cwd = path.join(base, 'start-here');
    fs.mkdirSync(cwd);
    const [init, settings] = await run([['init_workspace', { customPath: 'rel ws' }], ['get_settings']], { cwd });
    const absolute = path.join(cwd, 'rel ws');
    assert.equal(init.ok.workspacePath, absolute);
    assert.equal(settings.ok.workspacePath, absolute);
    assert.equal(JSON.parse(fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8')).workspacePath, absolute);
    assert.ok(fs.existsSync(path.join(absolute, 'collections', 'starter-api.yaml')));
    // Started elsewhere, the same workspace.
    const [later] = await run([['init_workspace', {}]], { cwd: base });
    assert.equal(later.ok.workspacePath, absolute);
  });

  // A path holding a NUL character would be cut there by the system: it is
  // refused before anything is stored or created.
  test('paths holding a NUL character are refused before any file work', async () => {
    const cut = path.join(base, 'cut');
    const [init, settings, exported, saved] = await run([
      ['init_workspace', { customPath: `${cut}\u0000tail/ws` }],
      ['get_settings'],
      ['save_exported_spec', { filePath: `${cut}-export\u0000tail/spec.md`, content: 'x' }],
      ['save_collection', { collection: { id: 'n', name: 'N', fileName: 'a\u0000b.yaml' } }],
    ]);
    assert.equal(init.err?.code, 'INVALID_INPUT', JSON.stringify(init));
    assert.match(init.err.message, /NUL/);
    assert.equal(settings.ok.workspacePath, ws);
    assert.equal(exported.err?.code, 'INVALID_INPUT', JSON.stringify(exported));
    assert.equal(saved.err?.code, 'WORKSPACE_ERROR', JSON.stringify(saved));
    assert.ok(!fs.existsSync(cut));
    assert.ok(!fs.existsSync(`${cut}-export`));
    // Nothing was stored: the settings file is not even written.
    assert.ok(!fs.existsSync(path.join(appDir, 'settings.json')));
  });

  // A folder whose files do not read is not taken: the settings keep the
  // folder the page still shows, so a later save cannot write that folder's
  // collections over the files of the one that failed.
  test('a chosen folder that does not read leaves the settings, and its files, as they were', async () => {
    await run([['init_workspace', {}]]);
    const other = path.join(base, 'other');
    fs.mkdirSync(path.join(other, 'collections'), { recursive: true });
    const theirs = 'id: starter-api\nname: Their Starter\n';
    fs.writeFileSync(path.join(other, 'collections', 'starter-api.yaml'), theirs);
    fs.writeFileSync(path.join(other, 'environments.yaml'), 'activeId: [unclosed\n');
    const [refused, settings, saved] = await run([
      ['init_workspace', { customPath: other }],
      ['get_settings'],
      ['save_collection', { collection: { ...EXPECTED_STARTER, description: 'mine' } }],
    ]);
    assert.equal(refused.err?.code, 'YAML_ERROR', JSON.stringify(refused));
    assert.equal(settings.ok.workspacePath, ws);
    assert.ok(saved.ok, JSON.stringify(saved));
    assert.equal(fs.readFileSync(path.join(other, 'collections', 'starter-api.yaml'), 'utf8'), theirs);
    assert.match(fs.readFileSync(path.join(ws, 'collections', 'starter-api.yaml'), 'utf8'), /description: mine/);
    assert.equal(JSON.parse(fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8')).workspacePath, ws);
  });

  test('a refused folder leaves the settings as they were', async () => {
    fs.writeFileSync(path.join(base, 'a-file'), 'x');
    const bad = path.join(base, 'a-file', 'ws');
    const [refused, settings, init] = await run([
      ['init_workspace', { customPath: bad }],
      ['get_settings'],
      ['init_workspace', {}],
    ]);
    assert.equal(refused.err.code, 'IO_ERROR');
    assert.equal(settings.ok.workspacePath, ws);
    assert.equal(init.ok.workspacePath, ws);
    assert.equal(JSON.parse(fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8')).workspacePath, ws);
    // After a restart too.
    const [later] = await run([['list_collections', {}]]);
    assert.ok(later.ok, JSON.stringify(later));
  });
});
