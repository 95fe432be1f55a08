// Working out the diff view's line diff without holding the page up: small
// texts at once, large ones in short slices, each in a task of its own, so
// that input and painting get in between. No React here.
import { compactLineDiff, lineDiffSteps, type CompactLineDiff } from '../../model/diff';

/** Texts of at most this many characters together are diffed at once. */
export const DIFF_SLICED_MIN = 1048576;
/** Work done in one slice of a large diff before the page gets its thread back, in ms. */
export const DIFF_SLICE_MS = 8;

/** A diff and the two texts it was made for. */
export interface DiffEntry {
  old: string;
  cur: string;
  result: CompactLineDiff;
}

/** The clock and the task queue a sliced diff runs on. */
export interface SliceHost {
  now(): number;
  /** Runs `task` in a later task; answers a function that calls it off. */
  later(task: () => void): () => void;
}

export const pageHost: SliceHost = {
  now: () => performance.now(),
  later: (task) => {
    const id = setTimeout(task, 0);
    return () => clearTimeout(id);
  },
};

export function diffInPlace(old: string, cur: string): boolean {
  return old.length + cur.length <= DIFF_SLICED_MIN;
}

/**
 * The entry's diff when it was made for exactly these two texts, else null:
 * an answer for an earlier baseline or body is never shown.
 */
export function diffFor(entry: DiffEntry | null, old: string, cur: string): CompactLineDiff | null {
  return entry !== null && entry.old === old && entry.cur === cur ? entry.result : null;
}

/** The diff of two small texts, made at once. */
export function diffNow(old: string, cur: string): DiffEntry {
  return { old, cur, result: compactLineDiff(old, cur) };
}

/**
 * Works out the diff of `old` against `cur` in slices of about `sliceMs`,
 * the first one in a later task. `onDone` gets the entry once, unless the
 * answered stop function was called first; after that no more work runs.
 */
export function startDiff(
  old: string,
  cur: string,
  onDone: (entry: DiffEntry) => void,
  host: SliceHost = pageHost,
  sliceMs: number = DIFF_SLICE_MS,
): () => void {
  const steps = lineDiffSteps(old, cur);
  let stopped = false;
  let pending = () => {};
  const slice = () => {
    if (stopped) return;
    const until = host.now() + sliceMs;
    for (;;) {
      const r = steps.next();
      if (r.done) {
        stopped = true;
        onDone({ old, cur, result: r.value });
        return;
      }
      if (host.now() >= until) break;
    }
    pending = host.later(slice);
  };
  pending = host.later(slice);
  return () => {
    stopped = true;
    pending();
  };
}
