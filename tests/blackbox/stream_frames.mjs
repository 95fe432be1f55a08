// Helpers for the WebSocket and SSE black-box tests: a live harbinet-invoke
// whose "onFrame" messages can be awaited while it runs, and a few checks
// shared by both protocols.
//
//   const s = streamSession();
//   s.send({ id: 1, cmd: 'ws_connect', args: { url, headers: [], onFrame: {} } });
//   const id = await s.ok(1);                       // the answer's value
//   await s.frame(1, (f) => f.eventType === 'disconnected');
//   s.frames(1)                                      // every frame of call 1 so far
//   await s.close();
import assert from 'node:assert/strict';

import { DEFAULT_TIMEOUT_MS, startInvoke } from './invoke.mjs';

export const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function streamSession({ env, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  const s = startInvoke(['--no-app-dir'], { env, timeoutMs });
  const byCall = new Map();
  const waiters = new Set();
  let pending = '';
  let ended = false;

  s.child.stdout.on('data', (chunk) => {
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      let v;
      try {
        v = JSON.parse(line);
      } catch {
        continue;
      }
      if (v && v.channel === 'onFrame') {
        const key = JSON.stringify(v.id);
        if (!byCall.has(key)) byCall.set(key, []);
        byCall.get(key).push(v.message);
      }
    }
    for (const w of [...waiters]) w();
  });
  s.child.on('close', () => {
    ended = true;
    for (const w of [...waiters]) w();
  });

  function frames(callId) {
    return byCall.get(JSON.stringify(callId)) ?? [];
  }

  // The first frame of the call that passes `test`.
  function frame(callId, test, what = 'a frame') {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = frames(callId).find(test);
        if (found !== undefined) {
          finish();
          resolve(found);
        } else if (ended) {
          finish();
          reject(new Error(`harbinet-invoke ended before ${what} of call ${callId}; frames: ${JSON.stringify(frames(callId))}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`timed out waiting for ${what} of call ${callId}; frames: ${JSON.stringify(frames(callId))}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        waiters.delete(check);
      };
      waiters.add(check);
      check();
    });
  }

  return {
    child: s.child,
    send: (call) => s.send(call),
    frames,
    frame,
    // The raw answer line, parsed.
    async answer(id) {
      return JSON.parse(await s.answer(id));
    },
    // The value of a successful answer (fails the test on an error answer).
    async ok(id) {
      const a = JSON.parse(await s.answer(id));
      assert.ok('ok' in a, `call ${id} failed: ${JSON.stringify(a)}`);
      return a.ok;
    },
    // The {code, message} of an error answer.
    async err(id) {
      const a = JSON.parse(await s.answer(id));
      assert.ok('err' in a, `call ${id} should have failed: ${JSON.stringify(a)}`);
      return a.err;
    },
    close: () => s.close(),
  };
}

// Every frame of one session: its own new id, the session's id, the
// protocol, a time; "disconnected" comes once and last.
export function assertSessionFrames(list, sessionId, protocol) {
  assert.ok(list.length > 0, 'no frames');
  const ids = new Set();
  for (const f of list) {
    assert.deepEqual(Object.keys(f), ['id', 'sessionId', 'protocol', 'direction', 'eventType', 'payload', 'timestampMs']);
    assert.match(f.id, UUID_V4);
    assert.ok(!ids.has(f.id), `frame id ${f.id} repeats`);
    ids.add(f.id);
    assert.equal(f.sessionId, sessionId);
    assert.equal(f.protocol, protocol);
    assert.ok(Number.isInteger(f.timestampMs) && f.timestampMs > 1.6e12, `timestampMs ${f.timestampMs}`);
  }
  const ends = list.filter((f) => f.eventType === 'disconnected');
  assert.equal(ends.length, 1, 'one "disconnected" frame');
  assert.equal(list.at(-1).eventType, 'disconnected', '"disconnected" is the last frame');
  assert.equal(list.at(-1).direction, 'sys');
}

// The frames as [direction, eventType, payload] triples.
export function triples(list) {
  return list.map((f) => [f.direction, f.eventType, f.payload]);
}
