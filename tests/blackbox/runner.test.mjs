// harbinet-invoke as a process: input lines that are not calls, ids, the
// end of input and its options.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { INVOKE, invoke, startInvoke } from './invoke.mjs';

test('end of input with no calls exits at once with nothing printed', async () => {
  const run = await invoke([]);
  assert.equal(run.code, 0);
  assert.equal(run.stdout, '');
});

test('every call is answered before the process exits', async () => {
  const calls = [];
  for (let i = 1; i <= 200; i += 1) calls.push({ id: i, cmd: i % 2 ? 'proxy_status' : 'mock_status', args: {} });
  const run = await invoke(calls);
  assert.equal(run.code, 0);
  assert.equal(run.lines.length, 200);
  assert.deepEqual(run.parsed.map((l) => l.id), calls.map((c) => c.id));
});

test('a malformed line gets an err line and the runner carries on', async () => {
  const run = await invoke([
    'not json at all',
    '[1,2]',
    '{"id":2,"args":{}}',
    '{"id":3,"cmd":5}',
    '{"id":4,"cmd":"proxy_status","args":[]}',
    '',
    '   ',
    '{"id":5,"cmd":"proxy_status","args":{}}\r',
  ]);
  assert.equal(run.lines.length, 6);
  const [notJson, notObject, noCmd, numberCmd, arrayArgs, good] = run.parsed;
  assert.equal(notJson.id, null);
  assert.match(notJson.err, /^invalid input line: /);
  assert.equal(notObject.id, null);
  assert.equal(notObject.err, 'invalid input line: a call is one JSON object');
  assert.deepEqual(noCmd, { id: 2, err: 'invalid input line: `cmd` must be a string' });
  assert.deepEqual(numberCmd, { id: 3, err: 'invalid input line: `cmd` must be a string' });
  assert.deepEqual(arrayArgs, { id: 4, err: 'invalid input line: `args` must be a JSON object' });
  assert.equal(run.answer(5), '{"id":5,"ok":{"running":false,"port":8899,"capturedCount":0}}');
  assert.equal(run.code, 0);
});

// A line that is not valid JSON is answered under the id it still shows,
// so the caller waiting on that id is not left waiting.
test('a line that is not valid JSON is answered under the id it shows', async () => {
  const run = await invoke([
    '{"id":7,"cmd":"save_settings","args":{"n":1e309}}',
    '{"id":"s","cmd":"get_settings","args":{"t":"\\ud800"}}',
    '{"cmd":"x","args":{"id":9},"id":[1,"]"],"x":1e999}',
    '{"args":{"id":9},"x":1e999}',
    '{"id":8,"cmd":"proxy_status","args":{}}',
  ]);
  assert.equal(run.lines.length, 5);
  const [big, surrogate, listId, nestedOnly, good] = run.parsed;
  assert.equal(big.id, 7);
  assert.match(big.err, /^invalid input line: /);
  assert.equal(surrogate.id, 's');
  assert.match(surrogate.err, /^invalid input line: /);
  assert.deepEqual(listId.id, [1, ']']);
  assert.equal(nestedOnly.id, null);
  assert.deepEqual(good, { id: 8, ok: { running: false, port: 8899, capturedCount: 0 } });
});

test('ids are echoed as given, any JSON value', async () => {
  const run = await invoke([
    { id: 'a"b', cmd: 'clear_history', args: {} },
    { id: [1, { x: 2 }], cmd: 'clear_history', args: {} },
    { cmd: 'clear_history', args: {} },
  ]);
  assert.deepEqual(run.lines, [
    '{"id":"a\\"b","ok":null}',
    '{"id":[1,{"x":2}],"ok":null}',
    '{"id":null,"ok":null}',
  ]);
});

test('a session answers each call as it arrives, before input ends', async () => {
  const s = startInvoke();
  s.send({ id: 1, cmd: 'proxy_status', args: {} });
  assert.equal(await s.answer(1), '{"id":1,"ok":{"running":false,"port":8899,"capturedCount":0}}');
  s.send({ id: 2, cmd: 'mock_update_rules', args: { rules: [] } });
  assert.equal(await s.answer(2), '{"id":2,"ok":{"running":false,"port":9099,"rules":[]}}');
  const done = await s.close();
  assert.equal(done.code, 0);
  assert.equal(done.lines.length, 2);
});

test('options: --help, and an unknown option is refused', () => {
  const help = spawnSync(INVOKE, ['--help'], { input: '', encoding: 'utf8', timeout: 20000 });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^usage: harbinet-invoke/);
  const bad = spawnSync(INVOKE, ['--frobnicate'], { input: '', encoding: 'utf8', timeout: 20000 });
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /unknown or incomplete option: --frobnicate/);
  const incomplete = spawnSync(INVOKE, ['--app-dir'], { input: '', encoding: 'utf8', timeout: 20000 });
  assert.equal(incomplete.status, 2);
});
