// The starter request of a fresh workspace, sent through harbinet-invoke to
// a local server standing in for the mock's health rule, answers the exact
// response record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';

import { invoke, startInvoke, tempDir } from './invoke.mjs';

const HEALTH_BODY = '{"status":"ok","service":"harbinet-mock","version":"0.2.1"}';

function healthServer() {
  const server = http.createServer((req, res) => {
    res.sendDate = false;
    if (req.method === 'GET' && req.url === '/api/health') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'X-Seen-Accept': req.headers.accept ?? '' });
      res.end(HEALTH_BODY);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the starter health request answers the exact record', async () => {
  const dir = tempDir();
  const server = await healthServer();
  try {
    const workspace = path.join(dir.dir, 'ws');
    const init = await invoke([{ id: 1, cmd: 'init_workspace', args: { customPath: workspace } }],
      ['--app-dir', path.join(dir.dir, 'app')]);
    const info = JSON.parse(init.answer(1)).ok;
    const starter = info.collections.find((c) => c.id === 'starter-api');
    const request = starter.requests[0];
    assert.equal(request.url, '{{baseUrl}}/api/health');
    const profile = info.environments.profiles.find((p) => p.id === info.environments.activeId);
    const base = `http://127.0.0.1:${server.address().port}`;
    const envVariables = profile.variables.map((v) => (v.key === 'baseUrl' ? { ...v, value: base } : v));

    // The history is read after the send has answered: a synchronous call
    // sent at once would run before the asynchronous send is done.
    const session = startInvoke();
    session.send({ id: 2, cmd: 'send_http_request', args: { request, envVariables } });
    const sentLine = await session.answer(2);
    session.send({ id: 3, cmd: 'list_history', args: {} });
    const historyLine = await session.answer(3);
    await session.close();
    const answer = JSON.parse(sentLine);
    assert.ok(answer.ok, sentLine);
    const record = answer.ok;
    assert.ok(Number.isInteger(record.durationMs) && record.durationMs >= 0);
    assert.deepEqual(Object.keys(record), ['status', 'statusText', 'durationMs', 'sizeBytes', 'headers', 'body',
      'contentType', 'finalUrl', 'assertions', 'extractedVars', 'truncated']);
    assert.deepEqual({ ...record, durationMs: 0 }, {
      status: 200,
      statusText: 'OK',
      durationMs: 0,
      sizeBytes: HEALTH_BODY.length,
      // Names in lower case, in the order the server sent them; the
      // request's own Accept header went out as written.
      headers: [
        { key: 'content-type', value: 'application/json', enabled: true },
        { key: 'x-seen-accept', value: 'application/json', enabled: true },
        { key: 'connection', value: 'keep-alive', enabled: true },
        { key: 'keep-alive', value: 'timeout=5', enabled: true },
        { key: 'transfer-encoding', value: 'chunked', enabled: true },
      ],
      body: HEALTH_BODY,
      contentType: 'application/json',
      finalUrl: `${base}/api/health`,
      assertions: [
        { ruleId: 'a1', kind: 'status_equals', target: '', expected: '200', actual: '200', passed: true },
        { ruleId: 'a2', kind: 'json_field_equals', target: 'status', expected: 'ok', actual: 'ok', passed: true },
      ],
      extractedVars: [],
      truncated: false,
    });
    // The compact text keeps the record's key order and has no spaces.
    assert.ok(sentLine.startsWith('{"id":2,"ok":{"status":200,"statusText":"OK","durationMs":'));

    const history = JSON.parse(historyLine).ok;
    assert.equal(history.length, 1);
    assert.equal(history[0].url, `${base}/api/health`);
    assert.equal(history[0].request.url, '{{baseUrl}}/api/health');
  } finally {
    server.close();
    dir.cleanup();
  }
});
