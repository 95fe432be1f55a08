import { describe, expect, it } from 'vitest';
import { FakeBridge, settle } from '../../support/fakeBridge';
import { createFrameBatcher, type BatcherEnv } from '../../../src/bridge/batcher';
import type { Channel } from '../../../src/bridge/shell';
import {
  connectArgs,
  createStreamSession,
  FRAME_CAP,
  initialStreamState,
  mergeFrames,
  SSE_DEFAULT_URL,
  WS_DEFAULT_URL,
} from '../../../src/components/stream/streamSession';
import type { EnvVariable, StreamFrame } from '../../../src/model/types';
import { deferred } from '../../support/deferred';
import { isCollected } from '../../support/gc';

// -- fixtures ---------------------------------------------------------------

let nextFrame = 0;
function frame(sessionId: string, eventType = 'text', over: Partial<StreamFrame> = {}): StreamFrame {
  nextFrame += 1;
  return {
    id: `f${nextFrame}`,
    sessionId,
    protocol: 'ws',
    direction: eventType === 'text' ? 'in' : 'sys',
    eventType,
    payload: `p${nextFrame}`,
    timestampMs: nextFrame,
    ...over,
  };
}

/** A batcher that flushes only when the test says so. */
const manualEnv: BatcherEnv = {
  setTimeout: () => 0,
  clearTimeout: () => {},
  isHidden: () => false,
};

/**
 * A core whose connect answers wait for the test: each connect call is kept
 * with its channel, so the test can send frames before or after answering.
 */
function harness() {
  const pending: { channel: Channel<StreamFrame>; answer: ReturnType<typeof deferred<string>>; args: Record<string, unknown> }[] = [];
  const fake = new FakeBridge();
  const connect = (args: Record<string, unknown>) => {
    const answer = deferred<string>();
    pending.push({ channel: args.onFrame as Channel<StreamFrame>, answer, args });
    return answer.promise;
  };
  fake.on('ws_connect', connect).on('sse_connect', connect);
  fake.on('ws_disconnect', () => null).on('sse_disconnect', () => null).on('ws_send', () => null);
  const notices: string[] = [];
  const session = createStreamSession({
    api: fake.api,
    notify: (t) => notices.push(t),
    createBatcher: (flush) => createFrameBatcher(flush, manualEnv),
  });
  return { fake, session, pending, notices, s: () => session.getState() };
}

const vars: EnvVariable[] = [
  { key: 'host', value: '127.0.0.1:8765', secret: false, enabled: true },
  { key: 'token', value: 'abc', secret: true, enabled: true },
];

// -- the log ----------------------------------------------------------------

describe('mergeFrames', () => {
  it('puts each batch newest first on top and keeps the 2,000 newest', () => {
    const first = Array.from({ length: 1500 }, () => frame('s'));
    let list = mergeFrames([], first);
    expect(list[0]).toBe(first[1499]);
    const second = Array.from({ length: 600 }, () => frame('s'));
    list = mergeFrames(list, second);
    expect(list).toHaveLength(FRAME_CAP);
    expect(list[0]).toBe(second[599]);
    expect(list[599]).toBe(second[0]);
    expect(list[600]).toBe(first[1499]);
    // 2,100 in all: the 100 oldest are gone.
    expect(list[FRAME_CAP - 1]).toBe(first[100]);
  });

  it('keeps only the last 2,000 of one oversized batch', () => {
    const batch = Array.from({ length: 2100 }, () => frame('s'));
    const list = mergeFrames([frame('old')], batch);
    expect(list).toHaveLength(FRAME_CAP);
    expect(list[0]).toBe(batch[2099]);
    expect(list[FRAME_CAP - 1]).toBe(batch[100]);
  });
});

describe('connect arguments', () => {
  it('resolves URL, every header row and a non-blank body; passes the method as chosen', () => {
    const s = {
      ...initialStreamState(),
      url: 'ws://{{host}}/ws',
      headers: [
        { key: 'Authorization', value: 'Bearer {{token}}', enabled: true },
        { key: '', value: '{{host}}', enabled: false },
      ],
      sseMethod: 'GET' as const,
      sseBody: '{"q":"{{host}}"}',
    };
    expect(connectArgs(s, vars)).toEqual({
      url: 'ws://127.0.0.1:8765/ws',
      headers: [
        { key: 'Authorization', value: 'Bearer abc', enabled: true },
        { key: '', value: '127.0.0.1:8765', enabled: false },
      ],
      method: 'GET',
      body: '{"q":"127.0.0.1:8765"}',
    });
  });

  it.each(['', '   ', '\n\t'])('passes no body for the blank text %j', (sseBody) => {
    expect(connectArgs({ ...initialStreamState(), sseBody }, vars).body).toBeNull();
  });
});

// -- the session ------------------------------------------------------------

describe('stream session', () => {
  it('connects, shows the session, logs its frames and clears on its own "disconnected" frame', async () => {
    const h = harness();
    h.session.setUrl('ws://{{host}}/ws');
    const done = h.session.connect(vars);
    expect(h.s().connecting).toBe(true);
    expect(h.pending[0].args.url).toBe('ws://127.0.0.1:8765/ws');
    h.pending[0].channel.deliver(frame('s1', 'connected'));
    h.pending[0].answer.resolve('s1');
    await done;
    expect(h.s()).toMatchObject({ sessionId: 's1', connecting: false });
    const incoming = frame('s1');
    h.pending[0].channel.deliver(incoming);
    h.session.flushFrames();
    expect(h.s().frames.map((f) => f.eventType)).toEqual(['text', 'connected']);
    h.pending[0].channel.deliver(frame('s1', 'disconnected'));
    expect(h.s().sessionId).toBeNull();
    h.session.flushFrames();
    expect(h.s().frames[0].eventType).toBe('disconnected');
  });

  it('a late "disconnected" frame of an earlier session leaves the newer session connected', async () => {
    const h = harness();
    const first = h.session.connect(vars);
    h.pending[0].answer.resolve('s1');
    await first;
    await h.session.disconnect();
    expect(h.fake.callsOf('ws_disconnect')[0].args).toEqual({ sessionId: 's1' });
    expect(h.s().sessionId).toBeNull();

    const second = h.session.connect(vars);
    h.pending[1].answer.resolve('s2');
    await second;
    expect(h.s().sessionId).toBe('s2');
    // The first session's closing frame arrives only now.
    h.pending[0].channel.deliver(frame('s1', 'disconnected'));
    expect(h.s().sessionId).toBe('s2');
    // Its frame is still logged.
    h.session.flushFrames();
    expect(h.s().frames[0].sessionId).toBe('s1');
    h.pending[1].channel.deliver(frame('s2', 'disconnected'));
    expect(h.s().sessionId).toBeNull();
  });

  it('a session that ended before its connect answered is shown as disconnected', async () => {
    const h = harness();
    const done = h.session.connect(vars);
    h.pending[0].channel.deliver(frame('s1', 'connected'));
    h.pending[0].channel.deliver(frame('s1', 'disconnected'));
    h.pending[0].answer.resolve('s1');
    await done;
    expect(h.s()).toMatchObject({ sessionId: null, connecting: false });
    // The main button connects again rather than disconnecting a dead session.
    void h.session.toggle(vars);
    expect(h.pending).toHaveLength(2);
    expect(h.fake.callsOf('ws_disconnect')).toHaveLength(0);
  });

  it('a failed connect shows the message and stays disconnected', async () => {
    const h = harness();
    const done = h.session.connect(vars);
    h.pending[0].answer.reject({ code: 'INVALID_URL', message: 'Invalid URL: invalid WebSocket URL: x' });
    await done;
    expect(h.s()).toMatchObject({ sessionId: null, connecting: false });
    expect(h.notices).toEqual(['Invalid URL: invalid WebSocket URL: x']);
  });

  it('ignores a second connect while one is in flight', async () => {
    const h = harness();
    void h.session.connect(vars);
    void h.session.connect(vars);
    void h.session.toggle(vars);
    expect(h.pending).toHaveLength(1);
  });

  it('SSE connects with method, resolved headers and body; disconnects with sse_disconnect', async () => {
    const h = harness();
    h.session.setProtocol('sse');
    h.session.setSseMethod('POST');
    h.session.setSseBody('{"t":"{{token}}"}');
    h.session.setHeaders([{ key: 'X-T', value: '{{token}}', enabled: true }]);
    const done = h.session.connect(vars);
    h.pending[0].answer.resolve('e1');
    await done;
    const args = h.fake.callsOf('sse_connect')[0].args;
    expect(args).toMatchObject({
      url: SSE_DEFAULT_URL,
      method: 'POST',
      headers: [{ key: 'X-T', value: 'abc', enabled: true }],
      body: '{"t":"abc"}',
    });
    await h.session.toggle(vars);
    expect(h.fake.callsOf('sse_disconnect')[0].args).toEqual({ sessionId: 'e1' });
    expect(h.fake.callsOf('ws_disconnect')).toHaveLength(0);
  });

  it('both connects hand the profile\'s variables to the core, which masks their secrets in its texts', async () => {
    for (const protocol of ['ws', 'sse'] as const) {
      const h = harness();
      h.session.setProtocol(protocol);
      const done = h.session.connect(vars);
      h.pending[0].answer.resolve('s1');
      await done;
      expect(h.fake.callsOf(`${protocol}_connect`)[0].args.envVariables).toEqual(vars);
    }
  });

  it('switching protocol resets the URL and is ignored while connected or connecting', async () => {
    const h = harness();
    h.session.setUrl('ws://typed/ws');
    h.session.setProtocol('sse');
    expect(h.s().url).toBe(SSE_DEFAULT_URL);
    h.session.setProtocol('ws');
    expect(h.s()).toMatchObject({ protocol: 'ws', url: WS_DEFAULT_URL });
    const done = h.session.connect(vars);
    h.session.setProtocol('sse');
    expect(h.s().protocol).toBe('ws');
    h.pending[0].answer.resolve('s1');
    await done;
    h.session.setProtocol('sse');
    expect(h.s()).toMatchObject({ protocol: 'ws', url: WS_DEFAULT_URL });
  });

  it.each([
    { message: '   ', sent: [] },
    { message: '', sent: [] },
    { message: ' {{token}} ', sent: [' {{token}} '] },
  ])('sends $message as typed only when not blank', async ({ message, sent }) => {
    const h = harness();
    const done = h.session.connect(vars);
    h.pending[0].answer.resolve('s1');
    await done;
    h.session.setMessage(message);
    await h.session.send();
    expect(h.fake.callsOf('ws_send').map((c) => c.args.payload)).toEqual(sent);
    expect(h.s().message).toBe(message);
  });

  it('does not send without a session, and shows a send failure', async () => {
    const h = harness();
    await h.session.send();
    expect(h.fake.callsOf('ws_send')).toHaveLength(0);
    const done = h.session.connect(vars);
    h.pending[0].answer.resolve('s1');
    await done;
    h.fake.fail('ws_send', 'Stream error: WebSocket session not found', 'STREAM_ERROR');
    await h.session.send();
    expect(h.notices).toEqual(['Stream error: WebSocket session not found']);
  });

  it('Clear Log drops waiting frames too', async () => {
    const h = harness();
    const done = h.session.connect(vars);
    h.pending[0].channel.deliver(frame('s1', 'connected'));
    h.pending[0].answer.resolve('s1');
    await done;
    h.session.flushFrames();
    h.pending[0].channel.deliver(frame('s1'));
    h.session.clearFrames();
    h.session.flushFrames();
    expect(h.s().frames).toEqual([]);
  });

  it('after the view goes, frames are dropped and a late answer changes nothing', async () => {
    const h = harness();
    const detach = h.session.attach();
    const done = h.session.connect(vars);
    detach();
    h.pending[0].channel.deliver(frame('s1', 'connected'));
    h.pending[0].answer.resolve('s1');
    await done;
    await settle();
    h.session.flushFrames();
    expect(h.s()).toMatchObject({ sessionId: null, frames: [] });
  });
});

describe('a session left open when the view goes', () => {
  it('leaves its channel holding nothing of the view: the log can be collected', async () => {
    const fake = new FakeBridge();
    const channels: Channel<StreamFrame>[] = [];
    fake.on('ws_connect', (args) => {
      channels.push(args.onFrame as Channel<StreamFrame>);
      return 's1';
    });
    // The session and its state live only inside this function; what outlives
    // it is the channel the core still delivers to, as in the page.
    const open = async () => {
      const session = createStreamSession({
        api: fake.api,
        notify: () => {},
        createBatcher: (flush) => createFrameBatcher(flush, manualEnv),
      });
      const detach = session.attach();
      await session.connect(vars);
      for (let i = 0; i < 50; i++) channels[0].deliver(frame('s1'));
      session.flushFrames();
      expect(session.getState()).toMatchObject({ sessionId: 's1' });
      expect(session.getState().frames).toHaveLength(50);
      const log = new WeakRef(session.getState().frames);
      detach();
      return log;
    };
    const log = await open();
    expect(channels[0].isClosed).toBe(false);
    expect(await isCollected(log)).toBe(true);
    // Later frames of the open session are dropped without harm.
    channels[0].deliver(frame('s1'));
    channels[0].deliver(frame('s1', 'disconnected'));
    expect(channels[0].isClosed).toBe(true);
  });
});
