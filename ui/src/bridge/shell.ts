/*
 * The wire between the page and the desktop shell (GTK + WebKitGTK).
 *
 * Calls (page → shell)
 *   window.webkit.messageHandlers.harbinet.postMessage({ cmd, args })
 *   - "harbinet" is a script-message handler registered *with reply*; the call
 *     returns a Promise.
 *   - cmd: the command name ("send_http_request", ...), or one of the shell's
 *     own operations listed below.
 *   - args: one plain object whose keys are the argument names in lower camel
 *     case ({ request, envVariables }); {} for commands without arguments.
 *     Records travel as plain JS values, never as JSON text.
 *   - The promise resolves to an envelope:
 *       { ok: true,  value }   value = the command's result (null for unit)
 *       { ok: false, error }   error = the AppError object { code, message }
 *                              or the shell's own plain text (unknown command,
 *                              malformed argument, ...)
 *     The page also accepts the same envelope as JSON text. A rejected promise
 *     (the handler replied with an error message) counts as { ok: false } with
 *     that message.
 *
 * Channels (per-call, ordered: "onFrame", "onProgress")
 *   The page allocates a channel id (a positive integer, unique for the life
 *   of the page) and passes, under the argument key, the object
 *       { __channel: <id> }
 *   e.g. ws_connect args { url, headers, onFrame: { __channel: 7 } }.
 *   The shell sends each message of that channel, in order, by calling
 *       window.__harbinet.deliver({ kind: "channel", id: 7, message })
 *   Messages for an id the page no longer knows are dropped by the page.
 *
 * Events (global: "harbinet://runner-progress", "harbinet://proxy-entry",
 * "harbinet://mock-hit")
 *   The shell delivers every global event to the page by calling
 *       window.__harbinet.deliver({ kind: "event", event: <name>, payload })
 *   Listening is local to the page; the shell needs no subscribe message.
 *
 *   deliver() takes its argument as a JS value (for instance through
 *   webkit_web_view_call_async_javascript_function with the message passed as
 *   an argument), never as script source built from the data. A JSON text of
 *   the same object is accepted too.
 *
 * The shell's own operations (handled by the shell, not the command table)
 *   "dialog:open" args { directory: bool, multiple: bool }
 *        → value: the chosen path (text), a list of paths, or null when cancelled
 *   "dialog:save" args { defaultPath: text }
 *        → value: the chosen path (text) or null when cancelled
 *
 * The shell's injected script. When the shell injects its own IPC object
 * window.__HARBINET_IPC__ = { invoke(cmd, args), Channel, listen(event, h) }
 * (which speaks to the same message handler in its own framing), calls,
 * channels and subscriptions go through that object instead of the framing
 * above: invoke resolves with the value or rejects with the error as sent,
 * `new Channel(onmessage)` gives a channel to pass as an argument (with
 * close()), and listen resolves with the unsubscribe operation. A long
 * answer's record may be heard early: invoke(cmd, args, onHead) hands onHead
 * the record with each long text still on its way standing as an instance
 * of its PendingText (see isPendingText), before invoke resolves with the
 * whole value.
 *
 * Presence: hasShellBridge() is true when window.webkit.messageHandlers.harbinet
 * exists. Without it (a plain browser) calls go to the preview backend, if one
 * is installed, and event subscriptions hear only what that backend emits.
 */

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

interface ShellHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface Delivery {
  kind?: unknown;
  id?: unknown;
  message?: unknown;
  event?: unknown;
  payload?: unknown;
}

/**
 * The shell's injected IPC object, where the shell provides one. `keep`, on a
 * channel or a subscription, tells the shell that the page needs only the
 * newest `keep` messages: when the page falls behind, older ones that have
 * not reached it yet are dropped on the way instead of piling up.
 */
interface InjectedIpc {
  invoke(cmd: string, args: Record<string, unknown>, onHead?: (head: unknown) => void): Promise<unknown>;
  PendingText?: new (length: number) => { readonly length: number };
  Channel: new (onmessage: (message: unknown) => void, keep?: number) => { close(): void };
  listen(event: string, handler: (payload: unknown) => void, keep?: number): Promise<() => unknown>;
}

/** Options of a call: `onHead` hears a long answer's record before its long texts arrive (see isPendingText). */
export interface InvokeOptions {
  onHead?: (head: unknown) => void;
}

/** How many of the newest messages of a channel or an event the page needs (all when absent). */
export interface KeepOptions {
  keep?: number;
}

type ShellGlobal = {
  webkit?: { messageHandlers?: { harbinet?: ShellHandler } };
  __harbinet?: { deliver(delivery: unknown): void };
  __HARBINET_IPC__?: InjectedIpc;
};

function injectedIpc(): InjectedIpc | undefined {
  const ipc = shellGlobal().__HARBINET_IPC__;
  return ipc && typeof ipc.invoke === 'function' && typeof ipc.Channel === 'function' && typeof ipc.listen === 'function'
    ? ipc
    : undefined;
}

function shellGlobal(): ShellGlobal {
  return globalThis as unknown as ShellGlobal;
}

function shellHandler(): ShellHandler | undefined {
  const h = shellGlobal().webkit?.messageHandlers?.harbinet;
  return h && typeof h.postMessage === 'function' ? h : undefined;
}

/** Whether the page runs inside the desktop shell. */
export function hasShellBridge(): boolean {
  return shellHandler() !== undefined;
}

// ---------------------------------------------------------------------------
// Channels

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/** A per-call ordered message channel. Pass it as a call argument. */
export class Channel<T> {
  readonly id: number;
  readonly keep: number | undefined;
  private handler: (message: T) => void;
  private closed = false;
  private onClose: (() => void) | null = null;

  constructor(onMessage: (message: T) => void, options: KeepOptions = {}) {
    this.id = nextChannelId++;
    this.handler = onMessage;
    this.keep = options.keep;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Hands one message to the channel's handler (shell or preview backend). */
  deliver(message: T): void {
    if (this.closed) return;
    this.handler(message);
  }

  /** Stops delivery and forgets the channel; later messages are dropped. */
  close(): void {
    this.closed = true;
    channels.delete(this.id);
    const onClose = this.onClose;
    this.onClose = null;
    onClose?.();
  }

  /** Runs `fn` when the channel closes (at once if it already has). */
  whenClosed(fn: () => void): void {
    if (this.closed) fn();
    else this.onClose = fn;
  }

  get isClosed(): boolean {
    return this.closed;
  }
}

// ---------------------------------------------------------------------------
// Events

type EventHandler = (payload: unknown) => void;
const eventHandlers = new Map<string, Set<EventHandler>>();

function addEventHandler(event: string, handler: EventHandler): () => void {
  let set = eventHandlers.get(event);
  if (!set) {
    set = new Set();
    eventHandlers.set(event, set);
  }
  // Each subscription is its own entry, even for the same function.
  const entry: EventHandler = (p) => handler(p);
  set.add(entry);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const s = eventHandlers.get(event);
    s?.delete(entry);
    if (s && s.size === 0) eventHandlers.delete(event);
  };
}

// ---------------------------------------------------------------------------
// Deliveries from the shell

function deliver(raw: unknown): void {
  let d: unknown = raw;
  if (typeof d === 'string') {
    try {
      d = JSON.parse(d);
    } catch {
      return;
    }
  }
  if (!d || typeof d !== 'object') return;
  const msg = d as Delivery;
  if (msg.kind === 'channel') {
    const ch = channels.get(Number(msg.id));
    ch?.deliver(msg.message);
  } else if (msg.kind === 'event' && typeof msg.event === 'string') {
    const set = eventHandlers.get(msg.event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(msg.payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
}

/** Installs the page's receiving end; done once when this module loads. */
export function installReceiver(): void {
  shellGlobal().__harbinet = { deliver };
}
installReceiver();

// ---------------------------------------------------------------------------
// Calls

/** What answers calls when the page runs without the shell. */
export type PreviewBackend = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
let previewBackend: PreviewBackend | null = null;

export function setPreviewBackend(backend: PreviewBackend | null): void {
  previewBackend = backend;
}

/**
 * Hands a global event from the preview backend to the page's subscribers,
 * the way the shell's deliveries reach them. Inside the shell it does nothing:
 * there only the shell announces events.
 */
export function emitPreviewEvent(event: string, payload: unknown): void {
  if (hasShellBridge()) return;
  deliver({ kind: 'event', event, payload });
}

function toWire(args: Record<string, unknown>, ipc?: InjectedIpc): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) {
    if (!(v instanceof Channel)) {
      out[k] = v;
    } else if (ipc) {
      const channel = v;
      const native = new ipc.Channel((message) => channel.deliver(message), channel.keep);
      channel.whenClosed(() => native.close());
      out[k] = native;
    } else {
      out[k] = { __channel: v.id };
    }
  }
  return out;
}

const asText = (e: unknown) => (e instanceof Error ? e.message : e);

function unwrap(reply: unknown): unknown {
  let r: unknown = reply;
  if (typeof r === 'string') {
    try {
      r = JSON.parse(r);
    } catch {
      throw `Malformed reply from the shell: ${r}`;
    }
  }
  if (!r || typeof r !== 'object' || typeof (r as { ok?: unknown }).ok !== 'boolean') {
    throw 'Malformed reply from the shell';
  }
  const env = r as Envelope;
  if (env.ok) return env.value === undefined ? null : env.value;
  throw env.error;
}

/**
 * Whether `value`, in a record handed to an `onHead` option, stands for a
 * long text that has not been read yet.
 */
export function isPendingText(value: unknown): value is { readonly length: number } {
  const PendingText = injectedIpc()?.PendingText;
  return typeof PendingText === 'function' && value instanceof PendingText;
}

/**
 * Calls a command (or one of the shell's own operations) and resolves with its
 * result; rejects with the error value (an AppError object or a text). Where
 * the shell can, `options.onHead` hears the record of a long answer first.
 */
export async function invoke<T>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  const handler = shellHandler();
  if (!handler) {
    if (previewBackend) return (await previewBackend(cmd, args)) as T;
    throw `Desktop shell not available: ${cmd}`;
  }
  const ipc = injectedIpc();
  if (ipc) {
    try {
      const value = options.onHead
        ? await ipc.invoke(cmd, toWire(args, ipc), options.onHead)
        : await ipc.invoke(cmd, toWire(args, ipc));
      return (value === undefined ? null : value) as T;
    } catch (e) {
      throw asText(e);
    }
  }
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args: toWire(args) });
  } catch (e) {
    throw asText(e);
  }
  return unwrap(reply) as T;
}

/**
 * Subscribes to a global event; resolves with the unsubscribe operation.
 * Without the shell the subscription hears only the preview backend's events
 * (emitPreviewEvent), and nothing when no preview backend is installed.
 */
export async function listen<T>(
  event: string,
  handler: (payload: T) => void,
  options: KeepOptions = {},
): Promise<() => void> {
  if (!hasShellBridge()) {
    // In a plain browser only the preview backend announces events.
    return previewBackend ? addEventHandler(event, handler as EventHandler) : () => {};
  }
  const ipc = injectedIpc();
  if (ipc) {
    const off = await ipc.listen(event, (payload) => handler(payload as T), options.keep);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      Promise.resolve()
        .then(off)
        .catch(() => {});
    };
  }
  return addEventHandler(event, handler as EventHandler);
}
