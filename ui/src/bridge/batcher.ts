/**
 * Collects pushed items and hands them to `flush` in one batch per display
 * frame, so a burst of events costs one state update.
 *
 * Animation frames stop while the page is hidden (and a frame requested just
 * before the page was hidden may never come), so a timer backs every frame:
 * 16 ms when frames are unavailable or the page is hidden at scheduling time,
 * a longer safety delay otherwise. Whichever fires first flushes and cancels
 * the other.
 */
export interface FrameBatcher<T> {
  push(item: T): void;
  flushNow(): void;
  clear(): void;
  dispose(): void;
}

export interface BatcherEnv {
  requestAnimationFrame?: (cb: () => void) => number;
  cancelAnimationFrame?: (handle: number) => void;
  setTimeout: (cb: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  isHidden: () => boolean;
}

export const FRAME_FALLBACK_MS = 16;
export const HIDDEN_SAFETY_MS = 100;

export function defaultBatcherEnv(): BatcherEnv {
  const g = globalThis as typeof globalThis & {
    requestAnimationFrame?: (cb: () => void) => number;
    cancelAnimationFrame?: (h: number) => void;
  };
  return {
    requestAnimationFrame:
      typeof g.requestAnimationFrame === 'function' ? (cb) => g.requestAnimationFrame!(cb) : undefined,
    cancelAnimationFrame:
      typeof g.cancelAnimationFrame === 'function' ? (h) => g.cancelAnimationFrame!(h) : undefined,
    setTimeout: (cb, ms) => globalThis.setTimeout(cb, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    isHidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  };
}

export function createFrameBatcher<T>(
  flush: (batch: T[]) => void,
  env: BatcherEnv = defaultBatcherEnv(),
): FrameBatcher<T> {
  let queue: T[] = [];
  let disposed = false;
  let pending = false;
  let frame: number | null = null;
  let timer: unknown = null;

  const cancelPending = () => {
    if (frame !== null && env.cancelAnimationFrame) env.cancelAnimationFrame(frame);
    if (timer !== null) env.clearTimeout(timer);
    frame = null;
    timer = null;
    pending = false;
  };

  const flushNow = () => {
    cancelPending();
    if (disposed || queue.length === 0) return;
    const batch = queue;
    queue = [];
    flush(batch);
  };

  const schedule = () => {
    pending = true;
    const raf = env.requestAnimationFrame;
    if (raf && !env.isHidden()) {
      frame = raf(() => {
        frame = null;
        flushNow();
      });
      timer = env.setTimeout(() => {
        timer = null;
        flushNow();
      }, HIDDEN_SAFETY_MS);
    } else {
      timer = env.setTimeout(() => {
        timer = null;
        flushNow();
      }, FRAME_FALLBACK_MS);
    }
  };

  return {
    push(item: T) {
      if (disposed) return;
      queue.push(item);
      if (!pending) schedule();
    },
    flushNow,
    clear() {
      cancelPending();
      queue = [];
    },
    dispose() {
      disposed = true;
      cancelPending();
      queue = [];
    },
  };
}
