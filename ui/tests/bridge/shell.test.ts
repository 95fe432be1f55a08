import { describe, expect, it } from 'vitest';
import { hasShellBridge, invoke, listen, setPreviewBackend } from '../../src/bridge/shell';
import { commands } from '../../src/bridge/commands';
import { events } from '../../src/bridge/events';
import { errorText } from '../../src/bridge/errors';
import type { StreamFrame } from '../../src/model/types';
import { deliver, installShell, resetShellAroundEachTest, shellGlobals as g } from '../support/fakeShell';


function frame(direction: StreamFrame['direction'], eventType: string, payload: string): StreamFrame {
  return { id: payload, sessionId: 's1', protocol: 'ws', direction, eventType, payload, timestampMs: 1 };
}

resetShellAroundEachTest(() => setPreviewBackend(null));

describe('calls', () => {
  it('posts the command with its arguments and resolves with the value', async () => {
    const posted = installShell(() => ({ ok: true, value: { running: false, port: 8899, capturedCount: 0 } }));
    await expect(commands.proxyStart(8899)).resolves.toEqual({ running: false, port: 8899, capturedCount: 0 });
    expect(posted).toEqual([{ cmd: 'proxy_start', args: { port: 8899 } }]);
  });

  it.each([
    ['an error value', { ok: false, error: { code: 'INVALID_URL', message: 'Invalid URL: nope' } }, 'Invalid URL: nope'],
    ['the shell\'s own text', { ok: false, error: 'Command nope not found' }, 'Command nope not found'],
    ['an envelope given as JSON text', JSON.stringify({ ok: false, error: { code: 'X', message: 'from text' } }), 'from text'],
  ])('rejects with %s', async (_label, envelope, text) => {
    installShell(() => envelope);
    const err = await invoke('anything').catch((e: unknown) => e);
    expect(errorText(err)).toBe(text);
  });

  it('keeps the error value as sent, code and all', async () => {
    installShell(() => ({ ok: false, error: { code: 'IO_ERROR', message: 'I/O error: x' } }));
    await expect(invoke('load_environments')).rejects.toEqual({ code: 'IO_ERROR', message: 'I/O error: x' });
  });

  it('turns a rejected post (the handler replied with an error message) into that text', async () => {
    installShell(() => {
      throw new Error('handler gone');
    });
    await expect(invoke('get_settings')).rejects.toBe('handler gone');
  });

  it.each([
    ['no envelope', 42],
    ['broken JSON text', '{"ok":'],
    ['an object without ok', { value: 1 }],
  ])('rejects a malformed reply: %s', async (_label, reply) => {
    installShell(() => reply);
    const err = await invoke('get_settings').catch((e: unknown) => e);
    expect(errorText(err)).toMatch(/^Malformed reply from the shell/);
  });

  it('answers unit results as null', async () => {
    installShell(() => ({ ok: true }));
    await expect(commands.clearHistory()).resolves.toBeNull();
  });

  it('goes to the preview backend without the shell, and fails plainly without either', async () => {
    expect(hasShellBridge()).toBe(false);
    await expect(invoke('get_settings')).rejects.toBe('Desktop shell not available: get_settings');
    setPreviewBackend(async (cmd, args) => ({ cmd, args }));
    await expect(invoke('init_workspace', { customPath: null })).resolves.toEqual({
      cmd: 'init_workspace',
      args: { customPath: null },
    });
  });

  it('detects the shell by its message handler', () => {
    expect(hasShellBridge()).toBe(false);
    g.webkit = { messageHandlers: {} };
    expect(hasShellBridge()).toBe(false);
    installShell(() => ({ ok: true, value: null }));
    expect(hasShellBridge()).toBe(true);
  });
});

describe('channels', () => {
  it('passes a channel marker and delivers its messages in order until the session closes', async () => {
    const posted = installShell(() => ({ ok: true, value: 'session-1' }));
    const got: string[] = [];
    const sessionId = await commands.wsConnect('ws://127.0.0.1:1/x', [], (f) => got.push(f.payload));
    expect(sessionId).toBe('session-1');
    const { args } = posted[0];
    expect(posted[0].cmd).toBe('ws_connect');
    expect(args.url).toBe('ws://127.0.0.1:1/x');
    expect(args.headers).toEqual([]);
    const marker = args.onFrame as { __channel: number };
    expect(Object.keys(marker)).toEqual(['__channel']);
    expect(Number.isInteger(marker.__channel)).toBe(true);

    const id = marker.__channel;
    deliver({ kind: 'channel', id, message: frame('sys', 'connected', 'one') });
    deliver({ kind: 'channel', id, message: frame('in', 'message', 'two') });
    deliver({ kind: 'channel', id: id + 1000, message: frame('in', 'message', 'stray') });
    deliver(JSON.stringify({ kind: 'channel', id, message: frame('in', 'message', 'three') }));
    deliver({ kind: 'channel', id, message: frame('sys', 'disconnected', 'four') });
    deliver({ kind: 'channel', id, message: frame('in', 'message', 'late') });
    expect(got).toEqual(['one', 'two', 'three', 'four']);
  });

  it('gives every call its own channel', async () => {
    const posted = installShell(() => ({ ok: true, value: 's' }));
    const a: string[] = [];
    const b: string[] = [];
    await commands.sseConnect('http://127.0.0.1:1/e', 'GET', [], null, (f) => a.push(f.payload));
    await commands.sseConnect('http://127.0.0.1:1/e', 'POST', [], 'x', (f) => b.push(f.payload));
    const [ida, idb] = posted.map((p) => (p.args.onFrame as { __channel: number }).__channel);
    expect(ida).not.toBe(idb);
    expect(posted[1].args).toMatchObject({ method: 'POST', body: 'x' });
    deliver({ kind: 'channel', id: idb, message: frame('in', 'message', 'to-b') });
    expect(a).toEqual([]);
    expect(b).toEqual(['to-b']);
  });

  it('forgets the channel of a failed connect and of a finished benchmark', async () => {
    let posted = installShell(() => ({ ok: false, error: { code: 'STREAM_ERROR', message: 'Stream error: refused' } }));
    const frames: string[] = [];
    await expect(commands.wsConnect('ws://127.0.0.1:1', [], (f) => frames.push(f.payload))).rejects.toBeTruthy();
    deliver({ kind: 'channel', id: (posted[0].args.onFrame as { __channel: number }).__channel, message: frame('in', 'm', 'x') });
    expect(frames).toEqual([]);

    const progress: number[] = [];
    let id = 0;
    posted = installShell((msg) => {
      id = (msg.args.onProgress as { __channel: number }).__channel;
      deliver({ kind: 'channel', id, message: { completed: 1 } });
      return { ok: true, value: { runId: 'r' } };
    });
    const cfg = { request: {} as never, concurrency: 1, totalRequests: 1, envVariables: [] };
    await expect(commands.runBenchmark(cfg, (p) => progress.push(p.completed))).resolves.toEqual({ runId: 'r' });
    expect(posted[0].args.config).toEqual(cfg);
    deliver({ kind: 'channel', id, message: { completed: 2 } });
    expect(progress).toEqual([1]);
  });
});

describe('events', () => {
  it('delivers an event to its subscribers until they unsubscribe', async () => {
    installShell(() => ({ ok: true, value: null }));
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = await listen('harbinet://proxy-entry', (p) => a.push(p));
    const offB = await listen('harbinet://proxy-entry', (p) => b.push(p));
    const other: unknown[] = [];
    const offOther = await listen('harbinet://mock-hit', (p) => other.push(p));

    deliver({ kind: 'event', event: 'harbinet://proxy-entry', payload: { id: 1 } });
    offA();
    offA();
    deliver({ kind: 'event', event: 'harbinet://proxy-entry', payload: { id: 2 } });
    offB();
    deliver({ kind: 'event', event: 'harbinet://proxy-entry', payload: { id: 3 } });
    offOther();

    expect(a).toEqual([{ id: 1 }]);
    expect(b).toEqual([{ id: 1 }, { id: 2 }]);
    expect(other).toEqual([]);
  });

  it('keeps delivering to the others when one subscriber throws', async () => {
    installShell(() => ({ ok: true, value: null }));
    const got: unknown[] = [];
    const original = console.error;
    console.error = () => {};
    try {
      const off1 = await listen('harbinet://mock-hit', () => {
        throw new Error('bad view');
      });
      const off2 = await listen('harbinet://mock-hit', (p) => got.push(p));
      deliver({ kind: 'event', event: 'harbinet://mock-hit', payload: { ruleId: 'r', hitCount: 1 } });
      off1();
      off2();
    } finally {
      console.error = original;
    }
    expect(got).toEqual([{ ruleId: 'r', hitCount: 1 }]);
  });

  it('subscribes to nothing without the shell', async () => {
    const got: unknown[] = [];
    const off = await listen('harbinet://proxy-entry', (p) => got.push(p));
    deliver({ kind: 'event', event: 'harbinet://proxy-entry', payload: 1 });
    off();
    expect(got).toEqual([]);
  });

  it('ignores deliveries it cannot read', () => {
    for (const junk of [null, 7, 'not json', { kind: 'nope' }, { kind: 'event', event: 5 }]) {
      expect(() => deliver(junk)).not.toThrow();
    }
  });
});

describe("the shell's injected IPC object", () => {
  /** Modelled on the object the shell injects: its own framing behind invoke, Channel and listen. */
  function installIpc(
    answer: (cmd: string, args: Record<string, unknown>, onHead?: (head: unknown) => void) => unknown,
  ) {
    const posted = installShell(() => ({ ok: false, error: 'raw wire used' }));
    const calls: Array<{ cmd: string; args: Record<string, unknown>; onHead?: true }> = [];
    const channels: FakeIpcChannel[] = [];
    const listeners = new Map<string, (p: unknown) => void>();
    const keeps = new Map<string, number | undefined>();
    let unlistens = 0;
    class FakeIpcChannel {
      closed = false;
      constructor(
        public onmessage: (m: unknown) => void,
        public keep?: number,
      ) {
        channels.push(this);
      }
      close() {
        this.closed = true;
      }
    }
    g.__HARBINET_IPC__ = {
      invoke: async (cmd: string, args: Record<string, unknown>, ...onHead: Array<(head: unknown) => void>) => {
        calls.push({ cmd, args, ...(onHead.length ? { onHead: true } : {}) });
        return answer(cmd, args, onHead[0]);
      },
      Channel: FakeIpcChannel,
      PendingText,
      listen: async (event: string, h: (p: unknown) => void, keep?: number) => {
        listeners.set(event, h);
        keeps.set(event, keep);
        return async () => {
          unlistens++;
          listeners.delete(event);
        };
      },
    };
    return { posted, calls, channels, listeners, keeps, unlistens: () => unlistens };
  }

  class PendingText {
    constructor(readonly length: number) {}
  }

  it("hands a long response's head on before the whole value, when only its body is on its way", async () => {
    const whole = { status: 200, statusText: 'OK', headers: [{ key: 'a', value: 'b' }], body: 'x'.repeat(9), extractedVars: [] };
    const heads: unknown[] = [];
    const ipc = installIpc((_cmd, _args, onHead) => {
      onHead?.({ ...whole, body: new PendingText(9) });
      // Another long text still on its way: that head is not told.
      onHead?.({ ...whole, body: new PendingText(9), extractedVars: [{ value: new PendingText(300000) }] });
      // Nor one whose body is already there.
      onHead?.(whole);
      return whole;
    });
    await expect(commands.sendHttpRequest({} as never, [], (h) => heads.push(h))).resolves.toEqual(whole);
    expect(heads).toEqual([{ ...whole, body: '' }]);
    // Without a listener the call goes as it always did.
    await commands.sendHttpRequest({} as never, []);
    expect(ipc.calls.map((c) => 'onHead' in c)).toEqual([true, false]);
  });

  it('carries calls and keeps errors as sent', async () => {
    const ipc = installIpc((cmd) => {
      if (cmd === 'save_settings') throw { code: 'IO_ERROR', message: 'I/O error: ro' };
      return { running: true, port: 1, capturedCount: 0 };
    });
    await expect(commands.proxyStatus()).resolves.toEqual({ running: true, port: 1, capturedCount: 0 });
    await expect(commands.saveSettings({} as never)).rejects.toEqual({ code: 'IO_ERROR', message: 'I/O error: ro' });
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['proxy_status', 'save_settings']);
    expect(ipc.posted).toEqual([]);
  });

  it('hands channel messages on and closes its channel with ours', async () => {
    const ipc = installIpc(() => 'session-9');
    const got: string[] = [];
    await expect(commands.wsConnect('ws://127.0.0.1:1', [], (f) => got.push(f.payload))).resolves.toBe('session-9');
    const native = ipc.calls[0].args.onFrame;
    expect(native).toBe(ipc.channels[0]);
    ipc.channels[0].onmessage(frame('in', 'message', 'a'));
    expect(ipc.channels[0].closed).toBe(false);
    ipc.channels[0].onmessage(frame('sys', 'disconnected', 'b'));
    ipc.channels[0].onmessage(frame('in', 'message', 'late'));
    expect(got).toEqual(['a', 'b']);
    expect(ipc.channels[0].closed).toBe(true);
  });

  it('asks for only as many frames and proxy entries as the page shows, and for every other message', async () => {
    const ipc = installIpc(() => 's');
    await commands.wsConnect('ws://127.0.0.1:1', [], () => {});
    await commands.sseConnect('http://127.0.0.1:1/e', 'GET', [], null, () => {});
    await commands.runBenchmark({ request: {} as never, concurrency: 1, totalRequests: 1, envVariables: [] }, () => {});
    expect(ipc.channels.map((c) => c.keep)).toEqual([2000, 2000, undefined]);
    await events.onProxyEntry(() => {});
    await events.onMockHit(() => {});
    await events.onRunnerProgress(() => {});
    expect(Object.fromEntries(ipc.keeps)).toEqual({
      'harbinet://proxy-entry': 500,
      'harbinet://mock-hit': undefined,
      'harbinet://runner-progress': undefined,
    });
  });

  it('subscribes through it and unsubscribes once', async () => {
    const ipc = installIpc(() => null);
    const got: unknown[] = [];
    const off = await listen('harbinet://runner-progress', (p) => got.push(p));
    ipc.listeners.get('harbinet://runner-progress')!({ stepIndex: 0 });
    off();
    off();
    await Promise.resolve();
    await Promise.resolve();
    expect(got).toEqual([{ stepIndex: 0 }]);
    expect(ipc.unlistens()).toBe(1);
    expect(ipc.listeners.size).toBe(0);
  });
});
