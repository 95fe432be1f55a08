// "run_collection" and "cancel_collection_run" through harbinet-invoke,
// against a node HTTP server on 127.0.0.1 that this file starts and stops:
// variables carried from step to step, secrets masked in everything a step
// shows, the pass rule, stopping on failure, cancelling, reading the
// workspace and writing variables back. Every JUnit report is validated by
// xmllint against the JUnit schema and every Markdown report is rendered by
// cmark-gfm.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startInvoke, tempDir } from './invoke.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const JUNIT_XSD = path.resolve(HERE, '../../../shared/testdata/junit/junit-8.xsd');
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const MASK = '\u2022'.repeat(8);
const SECRET = 'tok-SECRET-123';

const request = (over = {}) => ({
  id: 'r', name: 'step', method: 'GET', url: '', params: [], headers: [],
  auth: { type: 'none' }, body: { mode: 'none' }, assertions: [], extractors: [],
  timeoutMs: 15000, followRedirects: true, ...over,
});
const variable = (key, value, secret = false, enabled = true) => ({ key, value, secret, enabled });
const assertion = (id, kind, target, expected) => ({ id, kind, target, expected, enabled: true });
const extractor = (id, source, expression, targetVar, secret = false) => ({
  id, enabled: true, name: id, source, expression, targetVar, secret,
});

// ---- report checks --------------------------------------------------------------------

function checkJunit(xml) {
  const { dir, cleanup } = tempDir('harbinet-bb-junit-');
  try {
    const file = path.join(dir, 'report.xml');
    fs.writeFileSync(file, xml);
    const r = spawnSync('xmllint', ['--noout', '--schema', JUNIT_XSD, file], { encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, `xmllint rejected the JUnit report:\n${r.stderr}\n${xml}`);
  } finally {
    cleanup();
  }
}

// The cells of every table that cmark-gfm renders from the Markdown report.
function markdownTables(md) {
  const r = spawnSync('cmark-gfm', ['-e', 'table'], { input: md, encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  const text = (html) => html.replace(/<[^>]+>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  return [...r.stdout.matchAll(/<table>([\s\S]*?)<\/table>/g)].map(([, table]) =>
    [...table.matchAll(/<tr>([\s\S]*?)<\/tr>/g)].map(([, row]) =>
      [...row.matchAll(/<t[hd][^>]*>([\s\S]*?)<\/t[hd]>/g)].map(([, cell]) => text(cell))));
}

function checkReports(report) {
  checkJunit(report.junitXml);
  const tables = markdownTables(report.markdownReport);
  assert.equal(tables.length, 1, report.markdownReport);
  const [head, ...rows] = tables[0];
  assert.deepEqual(head, ['#', 'Method', 'Name', 'Status', 'Latency', 'Assertions', 'Result']);
  assert.deepEqual(rows.map((r) => r[2]), report.steps.map((s) => s.requestName));
  assert.deepEqual(rows.map((r) => r[3]), report.steps.map((s) => (s.status === null ? 'ERR' : String(s.status))));
  assert.deepEqual(rows.map((r) => r[6]), report.steps.map((s) => (s.passed ? 'PASS' : 'FAIL')));
}

// ---- a harbinet-invoke session ------------------------------------------------------------

// A live harbinet-invoke whose workspace folder is `workspace`; calls are
// answered as they come, events are collected.
async function session(workspace) {
  const s = startInvoke(['--no-app-dir'], { timeoutMs: 60000 });
  let next = 1;
  const call = async (cmd, args = {}) => {
    const id = next++;
    s.send({ id, cmd, args });
    return JSON.parse(await s.answer(id));
  };
  if (workspace) {
    // The settings name the workspace; nothing in it is read or made yet.
    const settings = (await call('get_settings')).ok;
    const saved = await call('save_settings', { settings: { ...settings, workspacePath: workspace } });
    if (!saved.ok) {
      await s.close();
      assert.fail(JSON.stringify(saved));
    }
  }
  const lines = [];
  s.child.stdout.on('data', (chunk) => { lines.push(chunk); });
  const collected = () => lines.join('').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    .filter((m) => m.event === 'harbinet://runner-progress').map((m) => m.payload);
  const waitForEvents = async (n) => {
    for (let i = 0; i < 400 && collected().length < n; i++) await new Promise((r) => setTimeout(r, 25));
    return collected();
  };
  return { call, send: (id, cmd, args) => s.send({ id, cmd, args }), answer: async (id) => JSON.parse(await s.answer(id)),
    events: () => collected(), waitForEvents, close: () => s.close() };
}

async function runOnce(order, workspace) {
  const s = await session(workspace);
  try {
    const answer = await s.call('run_collection', { request: order });
    return { answer, events: s.events() };
  } finally {
    await s.close();
  }
}

// ---- the server --------------------------------------------------------------------------

describe('run_collection', () => {
  let server, base, refused;
  const hits = new Map();
  const seen = [];

  before(async () => {
    server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://x');
      hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
      seen.push({ path: url.pathname, query: url.search, authorization: req.headers.authorization ?? null });
      const json = (status, body) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(body)); };
      if (url.pathname === '/login') return json(200, { token: SECRET, user: { id: 42 } });
      if (url.pathname.startsWith('/echo')) return json(200, { path: url.pathname, authorization: req.headers.authorization ?? null });
      // The token just past character 595 of the body: a cut at 600 goes through it.
      if (url.pathname === '/pad') { res.writeHead(200); res.end('a'.repeat(595) + SECRET + 'b'.repeat(50)); return; }
      const status = url.pathname.match(/^\/status\/(\d+)$/);
      if (status) {
        const code = Number(status[1]);
        res.writeHead(code, code >= 300 && code < 400 ? { Location: '/elsewhere' } : {});
        res.end(`status ${code}`);
        return;
      }
      json(200, { ok: true, path: url.pathname });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    const probe = http.createServer();
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    refused = `http://127.0.0.1:${probe.address().port}`;
    await new Promise((r) => probe.close(r));
  });
  after(() => new Promise((r) => server.close(r)));

  test('extracted values carry to later steps and secrets stay hidden in what a step shows', async () => {
    const order = {
      collectionId: 'carry', collectionName: 'Carry <&> | run',
      envVariables: [variable('base', base), variable('token', 'placeholder')],
      requests: [
        request({
          id: 'login', name: 'Login', url: '{{base}}/login',
          extractors: [
            extractor('x1', 'json_path', '$.token', ' token ', true),
            extractor('x2', 'json_path', '$.user.id', 'userId'),
            extractor('x3', 'json_path', '$.missing', 'never'),
          ],
        }),
        request({
          id: 'echo', name: 'Echo | me', method: 'get', url: '{{base}}/echo/{{userId}}?t={{token}}',
          headers: [{ key: 'Authorization', value: 'Bearer {{token}}', enabled: true }],
          assertions: [
            assertion('a1', 'json_field_equals', 'authorization', `Bearer ${SECRET}`),
            assertion('a2', 'json_field_equals', 'path', `/echo/${SECRET}`),
          ],
        }),
        request({ id: 'pad', name: 'Pad', url: '{{base}}/pad' }),
        request({ id: 'down', name: 'Down', url: `${refused}/x?t={{token}}` }),
      ],
    };
    const { answer, events } = await runOnce(order);
    const report = answer.ok;
    assert.ok(report, JSON.stringify(answer));
    assert.match(report.runId, UUID_V4);
    assert.equal(report.collectionId, 'carry');
    assert.equal(report.collectionName, 'Carry <&> | run');
    assert.equal(report.cancelled, false);
    assert.deepEqual([report.totalSteps, report.executedSteps, report.passedSteps, report.failedSteps], [4, 4, 2, 2]);
    assert.deepEqual([report.totalAssertions, report.passedAssertions], [2, 1]);

    // The server saw the real values.
    const echoed = seen.find((s) => s.path === '/echo/42');
    assert.deepEqual(echoed, { path: '/echo/42', query: `?t=${SECRET}`, authorization: `Bearer ${SECRET}` });

    const [login, echo, pad, down] = report.steps;
    assert.deepEqual(login.extractedVars.map((x) => [x.targetVar, x.value, x.matched]),
      [['token', MASK, true], ['userId', '42', true], ['never', null, false]]);
    assert.equal(echo.method, 'get');
    assert.equal(echo.resolvedUrl, `${base}/echo/42?t=${MASK}`);
    assert.equal(echo.passed, false);
    assert.deepEqual(echo.assertions.map((a) => [a.expected, a.actual, a.passed]),
      [[`Bearer ${MASK}`, `Bearer ${MASK}`, true], [`/echo/${MASK}`, '/echo/42', false]]);
    assert.ok(!echo.responsePreview.includes(SECRET) && echo.responsePreview.includes(MASK));
    assert.equal(pad.responsePreview, 'a'.repeat(595) + MASK.slice(0, 5) + '...');
    assert.deepEqual([down.status, down.statusText, down.sizeBytes, down.passed], [null, '', 0, false]);
    assert.equal(down.resolvedUrl, `${refused}/x?t=${MASK}`);
    assert.match(down.error, /^HTTP error: ./);
    assert.deepEqual(down.assertions, []);
    assert.equal(down.responsePreview, '');

    // finalVars keep the real values; the secret flag came from the extraction.
    assert.deepEqual(report.finalVars, [
      variable('base', base), variable('token', SECRET, true), variable('userId', '42'),
    ]);

    // Nothing meant for CI carries the secret.
    for (const text of [report.markdownReport, report.junitXml, JSON.stringify(report.steps)]) {
      assert.ok(!text.includes('SECRET'), text);
    }
    assert.ok(report.junitXml.includes(`expected &apos;/echo/${MASK}&apos; actual &apos;/echo/42&apos;`));
    assert.ok(report.markdownReport.includes(`- Assertion \`JsonFieldEquals\` target \`path\` expected \`/echo/${MASK}\` got \`/echo/42\``));
    checkReports(report);

    // One event per step, in order, each taken from its step.
    assert.deepEqual(events, report.steps.map((s) => ({
      runId: report.runId, stepIndex: s.stepIndex, totalSteps: 4, requestName: s.requestName,
      passed: s.passed, status: s.status, durationMs: s.durationMs,
    })));
  });

  test('a secret the URL parser case-folds or splits stays hidden in step errors and reports', async () => {
    const port = refused.slice(refused.lastIndexOf(':') + 1);
    const order = {
      collectionId: 'folded', collectionName: 'Folded',
      envVariables: [variable('tenant', 'TeNaNtXy', true), variable('key', 'AbCdEfG#hIjKlM', true)],
      requests: [
        // *.localhost is loopback, resolved by the client itself; nobody listens.
        request({ id: 'down', name: 'Down', url: `http://{{tenant}}.localhost:${port}/x` }),
        request({
          id: 'echo', name: 'Echo', url: `${base}/echo?k={{key}}`,
          assertions: [assertion('a1', 'json_field_equals', 'path', 'nope')],
        }),
      ],
    };
    const { answer } = await runOnce(order);
    const report = answer.ok;
    assert.ok(report, JSON.stringify(answer));
    const [down] = report.steps;
    assert.match(down.error, /^HTTP error: /);
    assert.ok(down.error.includes(`${MASK}.localhost`), down.error);
    for (const text of [report.markdownReport, report.junitXml, JSON.stringify(report.steps)]) {
      assert.ok(!/tenantxy|abcdefg|hijklm/i.test(text), text);
    }
    checkReports(report);
  });

  test('the pass rule: assertions decide, else a status below 400', async () => {
    const cases = [
      ['200', 200, [], true], ['301 not followed', 301, [], true], ['399', 399, [], true],
      ['400', 400, [], false], ['500', 500, [], false],
      ['200 with a failing assertion', 200, [assertion('f', 'status_equals', '', '201')], false],
      ['500 with passing assertions', 500, [assertion('p', 'status_equals', '', '500')], true],
    ];
    const order = {
      collectionId: 'rules',
      envVariables: [variable('base', base)],
      requests: cases.map(([name, code, assertions], i) => request({
        id: `s${i}`, name, url: `{{base}}/status/${code}`, assertions, followRedirects: false,
      })),
    };
    const { answer } = await runOnce(order);
    const report = answer.ok;
    assert.ok(report, JSON.stringify(answer));
    assert.equal(report.collectionName, 'rules');  // a blank name gives the id
    assert.deepEqual(report.steps.map((s) => [s.requestName, s.status, s.passed]),
      cases.map(([name, code, , passed]) => [name, code, passed]));
    assert.deepEqual([report.executedSteps, report.passedSteps, report.failedSteps], [7, 4, 3]);
    assert.match(report.markdownReport, /- \*\*Status\*\*: `FAIL`/);
    assert.match(report.markdownReport, /\| 4 \| `GET` \| 400 \| `400` \| \d+ ms \| 0\/0 \| \*\*FAIL\*\* \|/);
    assert.ok(report.junitXml.includes('<failure message="HTTP status 400">HTTP status 400</failure>'));
    checkReports(report);
  });

  test('stopOnFailure ends the run after the first failed step', async () => {
    hits.clear();
    const order = {
      collectionId: 'stop', stopOnFailure: true, delayMs: 0,
      envVariables: [variable('base', base)],
      // A name with markup characters and a control character that XML 1.0 forbids.
      requests: [200, 404, 200, 200, 200].map((code, i) => request({
        id: `s${i}`, name: i === 1 ? 'step <&>"\' \u0007 1' : `step ${i}`, url: `{{base}}/status/${code}`,
      })),
    };
    const { answer, events } = await runOnce(order);
    const report = answer.ok;
    assert.deepEqual([report.totalSteps, report.executedSteps, report.failedSteps, report.cancelled], [5, 2, 1, false]);
    assert.deepEqual([hits.get('/status/200'), hits.get('/status/404')], [1, 1]);
    assert.equal(events.length, 2);
    assert.match(report.junitXml, /<testsuites name="Harbinet" tests="5" failures="1" time="\d+\.\d{3}">/);
    assert.match(report.junitXml, /<testsuite name="stop" tests="2" failures="1"/);
    assert.ok(report.junitXml.includes('name="GET step &lt;&amp;&gt;&quot;&apos; \ufffd 1"'), report.junitXml);
    checkReports(report);
  });

  test('a delay waits between steps but not after the last', async () => {
    const order = {
      collectionId: 'delay', delayMs: 300,
      envVariables: [variable('base', base)],
      requests: [1, 2, 3].map((i) => request({ id: `s${i}`, name: `s${i}`, url: '{{base}}/ok' })),
    };
    const { answer } = await runOnce(order);
    assert.equal(answer.ok.executedSteps, 3);
    assert.ok(answer.ok.totalDurationMs >= 600, `ran ${answer.ok.totalDurationMs} ms`);
  });

  test('a run cancelled by id stops before its next step; the id is then unknown', async () => {
    const s = await session();
    try {
      const order = {
        collectionId: 'cancel', collectionName: 'Cancel me', delayMs: 1500,
        envVariables: [variable('base', base)],
        requests: [1, 2, 3].map((i) => request({ id: `s${i}`, name: `s${i}`, url: '{{base}}/ok' })),
      };
      s.send(100, 'run_collection', { request: order });
      const [first] = await s.waitForEvents(1);
      assert.ok(first, 'no progress event');
      assert.deepEqual((await s.call('cancel_collection_run', { runId: first.runId.toUpperCase() })).ok, false);
      assert.deepEqual((await s.call('cancel_collection_run', { runId: first.runId })).ok, true);
      assert.deepEqual((await s.call('cancel_collection_run', { runId: first.runId })).ok, true);
      const report = (await s.answer(100)).ok;
      assert.equal(report.runId, first.runId);
      assert.deepEqual([report.cancelled, report.totalSteps, report.executedSteps, report.passedSteps], [true, 3, 1, 1]);
      assert.match(report.markdownReport, /- \*\*Status\*\*: `CANCELLED`/);
      checkReports(report);
      assert.deepEqual((await s.call('cancel_collection_run', { runId: first.runId })).ok, false);
      assert.deepEqual((await s.call('cancel_collection_run', { runId: null })).ok, false);
      assert.deepEqual((await s.call('cancel_collection_run', {})).ok, false);
    } finally {
      await s.close();
    }
  });

  test('cancelling every run with a null id', async () => {
    const s = await session();
    try {
      const order = (id) => ({
        collectionId: id, delayMs: 1500, envVariables: [variable('base', base)],
        requests: [1, 2].map((i) => request({ id: `s${i}`, name: `s${i}`, url: '{{base}}/ok' })),
      });
      s.send(200, 'run_collection', { request: order('one') });
      s.send(201, 'run_collection', { request: order('two') });
      await s.waitForEvents(2);
      assert.equal((await s.call('cancel_collection_run', { runId: null })).ok, true);
      const [one, two] = [(await s.answer(200)).ok, (await s.answer(201)).ok];
      assert.deepEqual([one.cancelled, one.executedSteps, two.cancelled, two.executedSteps], [true, 1, true, 1]);
      assert.notEqual(one.runId, two.runId);
    } finally {
      await s.close();
    }
  });

  test('malformed orders are rejected by the shell', async () => {
    const s = await session();
    try {
      assert.equal((await s.call('run_collection', {})).err,
        'invalid args `request` for command `run_collection`: command run_collection missing required key request');
      assert.match((await s.call('run_collection', { request: { requests: [] } })).err,
        /^invalid args `request` for command `run_collection`: .*collectionId/);
      assert.match((await s.call('cancel_collection_run', { runId: 5 })).err,
        /^invalid args `runId` for command `cancel_collection_run`: invalid type/);
    } finally {
      await s.close();
    }
  });

  // ---- the workspace ---------------------------------------------------------------------

  describe('with a workspace', () => {
    let ws;
    const envFile = () => path.join(ws.dir, 'environments.yaml');
    const writeEnvironments = (value) => fs.writeFileSync(envFile(), JSON.stringify(value, null, 2));
    const collection = () => ({
      id: 'col-1', name: 'Stored Collection', description: '',
      requests: [
        request({ id: 'login', name: 'Login', url: '{{base}}/login',
          extractors: [extractor('x1', 'json_path', '$.token', 'token', true), extractor('x2', 'json_path', '$.user.id', 'userId')] }),
        request({ id: 'who', name: 'Who', url: '{{base}}/echo/{{userId}}' }),
        request({ id: 'other', name: 'Other', url: '{{base}}/other' }),
      ],
    });

    before(() => {
      ws = tempDir('harbinet-bb-runner-ws-');
      fs.mkdirSync(path.join(ws.dir, 'collections'));
      fs.writeFileSync(path.join(ws.dir, 'collections', 'stored.yaml'), JSON.stringify(collection(), null, 2));
    });
    after(() => ws.cleanup());

    const profiles = (activeId) => ({
      activeId,
      profiles: [
        { id: 'dev', name: 'Dev', variables: [variable('base', base), variable('token', 'old', false, false)] },
        { id: 'prod', name: 'Prod', variables: [variable('base', 'http://127.0.0.1:1')] },
      ],
    });

    test('a stored collection by id or file name, with the active profile and a selection', async () => {
      writeEnvironments(profiles('dev'));
      const byId = await runOnce({ collectionId: 'col-1', selectedRequestIds: ['who', 'login', 'nope'] }, ws.dir);
      const report = byId.answer.ok;
      assert.ok(report, JSON.stringify(byId.answer));
      assert.equal(report.collectionName, 'Stored Collection');
      assert.deepEqual(report.steps.map((s) => s.requestId), ['login', 'who']);
      assert.equal(report.steps[1].resolvedUrl, `${base}/echo/42`);
      assert.deepEqual(report.finalVars.map((v) => [v.key, v.value, v.secret, v.enabled]),
        [['base', base, false, true], ['token', SECRET, true, true], ['userId', '42', false, true]]);

      const byFile = await runOnce({ collectionId: 'stored.yaml', collectionName: '  ', selectedRequestIds: ['other'] }, ws.dir);
      assert.equal(byFile.answer.ok.collectionName, 'Stored Collection');
      assert.equal(byFile.answer.ok.steps[0].status, 200);
      assert.equal(byFile.answer.ok.collectionId, 'stored.yaml');

      // An activeId that names no profile: the first profile's variables.
      writeEnvironments(profiles('gone'));
      const fallback = await runOnce({ collectionId: 'col-1', selectedRequestIds: ['other'] }, ws.dir);
      assert.equal(fallback.answer.ok.steps[0].resolvedUrl, `${base}/other`);
    });

    test('set-up failures: unknown collection, empty selection', async () => {
      writeEnvironments(profiles('dev'));
      const missing = await runOnce({ collectionId: 'nope' }, ws.dir);
      assert.deepEqual(missing.answer.err, { code: 'WORKSPACE_ERROR', message: 'Workspace error: collection not found: nope' });
      assert.deepEqual(missing.events, []);
      const none = await runOnce({ collectionId: 'col-1', selectedRequestIds: ['x'] }, ws.dir);
      assert.deepEqual(none.answer.err, { code: 'INVALID_INPUT', message: 'Invalid input: no requests selected to run' });
      const given = await runOnce({ collectionId: 'x', requests: [request({ id: 'a' })], selectedRequestIds: ['b'] }, ws.dir);
      assert.deepEqual(given.answer.err, { code: 'INVALID_INPUT', message: 'Invalid input: no requests selected to run' });
    });

    test('persisting updates the active profile as it stands at the end of the run', async () => {
      writeEnvironments(profiles('dev'));
      const s = await session(ws.dir);
      try {
        s.send(300, 'run_collection', {
          request: { collectionId: 'col-1', persistExtractedVars: true, delayMs: 1000, selectedRequestIds: ['login', 'who'] },
        });
        await s.waitForEvents(1);
        // Saved while the run waits between its steps: a new variable and a
        // new profile must survive the write-back.
        const edited = profiles('dev');
        edited.profiles[0].variables.push(variable('addedDuringRun', 'yes'));
        edited.profiles.push({ id: 'qa', name: 'QA', variables: [] });
        assert.ok((await s.call('save_environments', { environments: edited })).ok);
        const report = (await s.answer(300)).ok;
        assert.equal(report.executedSteps, 2);
        const loaded = (await s.call('load_environments')).ok;
        assert.deepEqual(loaded.profiles.map((p) => p.id), ['dev', 'prod', 'qa']);
        assert.deepEqual(loaded.profiles[0].variables, [
          variable('base', base), variable('token', SECRET, true, true), variable('addedDuringRun', 'yes'), variable('userId', '42'),
        ]);
        assert.deepEqual(loaded.profiles[1], profiles('dev').profiles[1]);
      } finally {
        await s.close();
      }
    });

    test('persisting writes nothing when no profile has the active id', async () => {
      writeEnvironments(profiles('gone'));
      const before = fs.readFileSync(envFile(), 'utf8');
      const { answer } = await runOnce({ collectionId: 'col-1', persistExtractedVars: true, selectedRequestIds: ['login'] }, ws.dir);
      assert.equal(answer.ok.finalVars.find((v) => v.key === 'token').value, SECRET);
      assert.equal(fs.readFileSync(envFile(), 'utf8'), before);
    });

    test('persisting writes nothing when the environments could not be read at the start', async () => {
      fs.writeFileSync(envFile(), 'activeId: dev\nprofiles: [\n');
      const s = await session(ws.dir);
      let mended;
      try {
        s.send(400, 'run_collection', {
          request: {
            collectionId: 'col-1', persistExtractedVars: true, delayMs: 800,
            requests: [1, 2].map((i) => request({
              id: `login${i}`, name: 'Login', url: `${base}/login`, extractors: [extractor('x1', 'json_path', '$.token', 'token')],
            })),
          },
        });
        await s.waitForEvents(1);
        // Mended while the run goes on: the run started without the
        // profile's variables, so it must not write its own list over them.
        writeEnvironments(profiles('dev'));
        mended = fs.readFileSync(envFile(), 'utf8');
        const report = (await s.answer(400)).ok;
        assert.equal(report.executedSteps, 2);
        assert.deepEqual(report.finalVars, [variable('token', SECRET)]);
      } finally {
        await s.close();
      }
      assert.equal(fs.readFileSync(envFile(), 'utf8'), mended);

      // Readable again: a run with given variables writes them back even when
      // it was cancelled or stopped; here it simply completes.
      writeEnvironments(profiles('dev'));
      const given = await runOnce({
        collectionId: 'col-1', persistExtractedVars: true, selectedRequestIds: ['other'],
        envVariables: [variable('base', base), variable('fromCaller', '1')],
      }, ws.dir);
      assert.equal(given.answer.ok.executedSteps, 1);
      const after = JSON.stringify(fs.readFileSync(envFile(), 'utf8'));
      assert.ok(after.includes('fromCaller'), after);
    });
  });
});

