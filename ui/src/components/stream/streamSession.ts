// The stream mode's state and actions without React: one WebSocket session or
// one SSE subscription at a time, and the newest-first frame log fed through
// a per-frame batcher. The view renders `getState()` and calls the actions.
import type { Commands } from '../../bridge/commands';
import { createFrameBatcher, type FrameBatcher } from '../../bridge/batcher';
import { errorText } from '../../bridge/errors';
import { createStateStore } from '../../model/stateStore';
import { mergeNewestFirst } from '../../bridge/merge';
import { resolveTemplate } from '../../model/resolve';
import type { EnvVariable, KeyValueItem, StreamFrame } from '../../model/types';

export type StreamProtocol = 'ws' | 'sse';
export type SseMethod = 'GET' | 'POST';

export const WS_DEFAULT_URL = 'ws://127.0.0.1:8765/ws';
export const SSE_DEFAULT_URL = 'http://127.0.0.1:9099/api/events';
export const DEFAULT_MESSAGE = '{"type":"ping","ts":1}';
export const FRAME_CAP = 2000;

export function defaultUrl(protocol: StreamProtocol): string {
  return protocol === 'ws' ? WS_DEFAULT_URL : SSE_DEFAULT_URL;
}

/** The log after one batch (oldest first): newest first, at most 2,000 frames. */
export function mergeFrames(list: readonly StreamFrame[], batch: readonly StreamFrame[]): StreamFrame[] {
  return mergeNewestFirst(list, batch, FRAME_CAP);
}

export interface StreamState {
  protocol: StreamProtocol;
  url: string;
  sseMethod: SseMethod;
  sseBody: string;
  headers: KeyValueItem[];
  /** The session shown as connected; null while disconnected. */
  sessionId: string | null;
  /** A connect call is in flight. */
  connecting: boolean;
  message: string;
  frames: StreamFrame[];
  headersOpen: boolean;
}

export function initialStreamState(): StreamState {
  return {
    protocol: 'ws',
    url: WS_DEFAULT_URL,
    sseMethod: 'GET',
    sseBody: '',
    headers: [],
    sessionId: null,
    connecting: false,
    message: DEFAULT_MESSAGE,
    frames: [],
    headersOpen: false,
  };
}

/** The arguments of a connect: URL, header rows and body resolved against the variables. */
export function connectArgs(s: StreamState, variables: readonly EnvVariable[]) {
  const resolve = (text: string) => resolveTemplate(text, variables);
  return {
    url: resolve(s.url),
    // Every row goes, disabled ones and blank keys included: the core filters them.
    headers: s.headers.map((h) => ({ ...h, key: resolve(h.key), value: resolve(h.value) })),
    method: s.sseMethod,
    // Sent whatever the method when it is not blank (a body typed with POST
    // and left in place after choosing GET still goes).
    body: s.sseBody.trim() !== '' ? resolve(s.sseBody) : null,
  };
}

export function isDisconnectFrame(frame: StreamFrame): boolean {
  return frame?.eventType === 'disconnected';
}

export type StreamApi = Pick<Commands, 'wsConnect' | 'wsSend' | 'wsDisconnect' | 'sseConnect' | 'sseDisconnect'>;

export interface StreamDeps {
  api: StreamApi;
  notify: (text: string) => void;
  createBatcher?: <T>(flush: (batch: T[]) => void) => FrameBatcher<T>;
}

/**
 * One connect and what became of it. Each connect's frame handler holds its
 * own attempt, so a late "disconnected" frame of an earlier session can
 * never clear a newer one, and a session that ended before its connect
 * answered is never shown as connected.
 */
interface Attempt {
  protocol: StreamProtocol;
  sessionId: string | null;
  ended: boolean;
}

interface Relay<T> {
  send: (message: T) => void;
  cut: () => void;
}

/**
 * A handler that passes each message on to `to` until cut. Made at module
 * level so that what holds `send` holds nothing of the caller's scope.
 */
function createRelay<T>(to: (message: T) => void): Relay<T> {
  const slot: { to: ((message: T) => void) | null } = { to };
  return {
    send: (message) => slot.to?.(message),
    cut: () => {
      slot.to = null;
    },
  };
}

export function createStreamSession(deps: StreamDeps, initial: StreamState = initialStreamState()) {
  const makeBatcher = deps.createBatcher ?? ((flush) => createFrameBatcher(flush));
  const store = createStateStore(initial);
  const { set } = store;
  let shown: Attempt | null = null;
  let alive = true;

  let batcher: FrameBatcher<StreamFrame> | null = null;
  const newBatcher = () => makeBatcher<StreamFrame>((batch) => set({ frames: mergeFrames(store.getState().frames, batch) }));
  batcher = newBatcher();

  const handleFrame = (attempt: Attempt, frame: StreamFrame) => {
    if (!alive) return; // the mode was left: the page drops the session's frames
    batcher?.push(frame);
    if (isDisconnectFrame(frame)) {
      attempt.ended = true;
      if (shown === attempt) {
        shown = null;
        set({ sessionId: null });
      }
    }
  };

  // A session left open when the view goes stays open in the core, and its
  // channel lives on until the session ends. The channel holds only a relay
  // made outside this closure: cutting it when the view goes lets the view's
  // state (its log of up to 2,000 frames) be collected.
  const relays = new Set<Relay<StreamFrame>>();
  const onFrameOf = (attempt: Attempt) => {
    const relay: Relay<StreamFrame> = createRelay((frame: StreamFrame) => {
      handleFrame(attempt, frame);
      if (isDisconnectFrame(frame)) relays.delete(relay);
    });
    relays.add(relay);
    return relay.send;
  };

  const connect = async (variables: readonly EnvVariable[]) => {
    const state = store.getState();
    if (state.sessionId !== null || state.connecting) return;
    const attempt: Attempt = { protocol: state.protocol, sessionId: null, ended: false };
    const args = connectArgs(state, variables);
    const onFrame = onFrameOf(attempt);
    set({ connecting: true });
    try {
      const id =
        attempt.protocol === 'ws'
          ? await deps.api.wsConnect(args.url, args.headers, onFrame, variables)
          : await deps.api.sseConnect(args.url, args.method, args.headers, args.body, onFrame, variables);
      attempt.sessionId = id;
      if (!alive) return;
      if (attempt.ended) {
        set({ connecting: false });
        return;
      }
      shown = attempt;
      set({ sessionId: id, connecting: false });
    } catch (e) {
      if (!alive) return;
      set({ connecting: false });
      deps.notify(errorText(e));
    }
  };

  const disconnect = async () => {
    const attempt = shown;
    const id = store.getState().sessionId;
    if (!attempt || id === null) return;
    shown = null;
    set({ sessionId: null });
    try {
      if (attempt.protocol === 'ws') await deps.api.wsDisconnect(id);
      else await deps.api.sseDisconnect(id);
    } catch (e) {
      if (alive) deps.notify(errorText(e));
    }
  };

  /** The main button: connect while disconnected, else disconnect. */
  const toggle = (variables: readonly EnvVariable[]) =>
    store.getState().sessionId !== null ? disconnect() : connect(variables);

  const send = async () => {
    const { sessionId: id, message: payload } = store.getState();
    if (id === null || shown?.protocol !== 'ws' || payload.trim() === '') return;
    try {
      // Sent exactly as typed: placeholders are not resolved, the field keeps its text.
      await deps.api.wsSend(id, payload);
    } catch (e) {
      if (alive) deps.notify(errorText(e));
    }
  };

  const setProtocol = (protocol: StreamProtocol) => {
    const { sessionId, connecting } = store.getState();
    if (sessionId !== null || connecting) return;
    set({ protocol, url: defaultUrl(protocol) });
  };

  const clearFrames = () => {
    batcher?.clear();
    set({ frames: [] });
  };

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    connect,
    disconnect,
    toggle,
    send,
    setProtocol,
    clearFrames,
    setUrl: (url: string) => set({ url }),
    setSseMethod: (sseMethod: SseMethod) => set({ sseMethod }),
    setSseBody: (sseBody: string) => set({ sseBody }),
    setHeaders: (headers: KeyValueItem[]) => set({ headers }),
    setMessage: (message: string) => set({ message }),
    toggleHeaders: () => set({ headersOpen: !store.getState().headersOpen }),
    /** Hands pending frames over now (tests and the window's own checks). */
    flushFrames: () => batcher?.flushNow(),
    /** (Re)starts frame handling; answers the stop used when the view goes. */
    attach(): () => void {
      alive = true;
      if (!batcher) batcher = newBatcher();
      return () => {
        alive = false;
        batcher?.dispose();
        batcher = null;
        for (const relay of relays) relay.cut();
        relays.clear();
      };
    },
  };
}

export type StreamSession = ReturnType<typeof createStreamSession>;
