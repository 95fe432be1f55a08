// A stand-in for the core behind the command wrappers: answers each command
// from a handler table and records every call.
import { createCommands, type Commands, type Invoke } from '../../src/bridge/commands';
import type { InvokeOptions } from '../../src/bridge/shell';
import type { EventSource, Unsubscribe } from '../../src/bridge/events';
import { PROXY_ENTRY_EVENT, MOCK_HIT_EVENT, RUNNER_PROGRESS_EVENT } from '../../src/bridge/events';

/** `options`: what the page passed beside the arguments (onHead). */
export type Handler = (args: Record<string, unknown>, options: InvokeOptions) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge {
  calls: Call[] = [];
  handlers: Record<string, Handler> = {};
  api: Commands;

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = { ...handlers };
    const invoke: Invoke = async <T>(cmd: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}) => {
      this.calls.push({ cmd, args: structuredCloneSafe(args) });
      const h = this.handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return (await h(args, options)) as T;
    };
    this.api = createCommands(invoke);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers[cmd] = handler;
    return this;
  }

  /** Makes `cmd` fail with an AppError value. */
  fail(cmd: string, message: string, code = 'IO_ERROR'): this {
    this.handlers[cmd] = () => {
      throw { code, message };
    };
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commandNames(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

function structuredCloneSafe(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) {
    try {
      out[k] = structuredClone(v);
    } catch {
      out[k] = v; // channels and functions stay as they are
    }
  }
  return out;
}

/** Global events the test emits by hand. */
export class FakeEvents implements EventSource {
  subscribed: string[] = [];
  failOn = new Set<string>();
  private handlers = new Map<string, Set<(p: unknown) => void>>();

  private add(event: string, h: (p: unknown) => void): Promise<Unsubscribe> {
    if (this.failOn.has(event)) return Promise.reject(`listen failed: ${event}`);
    this.subscribed.push(event);
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(h);
    return Promise.resolve(() => {
      set!.delete(h);
    });
  }

  onProxyEntry(h: (p: never) => void) {
    return this.add(PROXY_ENTRY_EVENT, h as (p: unknown) => void);
  }
  onMockHit(h: (p: never) => void) {
    return this.add(MOCK_HIT_EVENT, h as (p: unknown) => void);
  }
  onRunnerProgress(h: (p: never) => void) {
    return this.add(RUNNER_PROGRESS_EVENT, h as (p: unknown) => void);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}

/** Waits until every pending promise callback has run. */
export async function settle(rounds = 100): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
