// Line diff of two texts (the pinned baseline against the current body).
//
// The diff is worked out on offsets into the two texts: no line is cut out
// as a string of its own unless it has to be compared in the table, and the
// result is a compact description (a common prefix, a middle, a common
// suffix) read one row at a time. A 28 MB body of two million lines thus
// costs a few typed arrays instead of millions of row objects, and the work
// can be done in short steps (`lineDiffSteps`). `lineDiff` still answers
// the plain list of lines for callers that want it.

/** Above this many old × new middle lines the diff is the coarse form. */
export const DIFF_CELL_LIMIT = 1600000;
/** Diff lines drawn before "Show Full". */
export const DIFF_LINE_GUARD = 4000;
/** Characters of a body drawn before "Show Full". */
export const TEXT_GUARD = 250000;

export type DiffKind = 'same' | 'added' | 'removed';

export interface DiffLine {
  kind: DiffKind;
  text: string;
  /** Line number in the old text, from 1 (same and removed lines). */
  oldNo?: number;
  /** Line number in the new text, from 1 (same and added lines). */
  newNo?: number;
}

export interface LineDiffResult {
  lines: DiffLine[];
  added: number;
  removed: number;
  unchanged: number;
  identical: boolean;
}

/** An empty text has no lines; CR LF counts as LF; a trailing LF leaves a last empty line. */
export function splitDiffLines(text: string): string[] {
  if (text === '') return [];
  return text.replace(/\r\n/g, '\n').split('\n');
}

const CR = 13;

/**
 * Where the lines of a text start, the text itself left whole. Lines are
 * those of `splitDiffLines`: line i runs from `starts[i]` up to its LF (less
 * a CR standing right before that LF), the last line up to the end of the
 * text. `starts[count]` is one past the end of the text, as if the last line
 * had an LF too.
 */
export class LineIndex {
  readonly count: number;

  constructor(
    readonly text: string,
    readonly starts: Uint32Array,
  ) {
    this.count = starts.length - 1;
  }

  static of(text: string): LineIndex {
    return runSteps(indexSteps(text));
  }

  /** Where line i ends (exclusive): at its LF, or before the CR of a CR LF. */
  end(i: number): number {
    const e = this.starts[i + 1] - 1;
    return i < this.count - 1 && e > this.starts[i] && this.text.charCodeAt(e - 1) === CR ? e - 1 : e;
  }

  line(i: number): string {
    return this.text.slice(this.starts[i], this.end(i));
  }
}

// Work between two pauses of a diff run in steps: lines looked at, or table
// cells filled (about a millisecond's worth).
const STEP_LINES = 16384;
const STEP_CELLS = 1 << 18;

/** Collects the line starts of a text, a bounded number of lines at a time. */
class LineScanner {
  private starts: Uint32Array;
  private n = 1;
  /** Where the next LF is searched from; -1 once the text is done. */
  private from = 0;

  constructor(private readonly text: string) {
    // A first guess at the number of lines; grown when it falls short.
    this.starts = new Uint32Array(Math.min(text.length, 1024 + (text.length >>> 4)) + 2);
  }

  /** Looks for up to `lines` more LFs; answers whether the text is done. */
  scan(lines: number): boolean {
    const { text } = this;
    let { starts, n, from } = this;
    for (let left = lines; left > 0; left--) {
      const p = text.indexOf('\n', from);
      if (p === -1) {
        from = -1;
        break;
      }
      if (n + 1 >= starts.length) {
        const more = new Uint32Array(starts.length * 2);
        more.set(starts);
        starts = more;
      }
      starts[n++] = p + 1;
      from = p + 1;
    }
    this.starts = starts;
    this.n = n;
    this.from = from;
    return from === -1;
  }

  finish(): LineIndex {
    this.starts[this.n] = this.text.length + 1;
    return new LineIndex(this.text, this.starts.slice(0, this.n + 1));
  }
}

function* indexSteps(text: string): Generator<void, LineIndex> {
  if (text === '') return new LineIndex(text, Uint32Array.of(1));
  const scanner = new LineScanner(text);
  while (!scanner.scan(STEP_LINES)) yield;
  yield;
  return scanner.finish();
}

// Texts are compared in slices of this many characters: one slice compare
// runs as a plain memory compare inside the engine.
const CHUNK = 1 << 16;

/** The number of leading characters equal in both texts. */
export function commonPrefixLength(x: string, y: string, chunk: number = CHUNK): number {
  const n = Math.min(x.length, y.length);
  if (x.length === y.length && x === y) return n;
  let at = 0;
  while (at < n) {
    const to = Math.min(n, at + chunk);
    if (x.slice(at, to) !== y.slice(at, to)) break;
    at = to;
  }
  while (at < n && x.charCodeAt(at) === y.charCodeAt(at)) at++;
  return at;
}

/** The number of trailing characters equal in both texts. */
export function commonSuffixLength(x: string, y: string, chunk: number = CHUNK): number {
  const n = Math.min(x.length, y.length);
  if (x.length === y.length && x === y) return n;
  const xl = x.length;
  const yl = y.length;
  let at = 0;
  while (at < n) {
    const to = Math.min(n, at + chunk);
    if (x.slice(xl - to, xl - at) !== y.slice(yl - to, yl - at)) break;
    at = to;
  }
  while (at < n && x.charCodeAt(xl - 1 - at) === y.charCodeAt(yl - 1 - at)) at++;
  return at;
}

function sameLine(a: LineIndex, i: number, b: LineIndex, j: number): boolean {
  const s = a.starts[i];
  const t = b.starts[j];
  const n = a.end(i) - s;
  if (n !== b.end(j) - t) return false;
  if (n > 32) return a.text.slice(s, s + n) === b.text.slice(t, t + n);
  for (let k = 0; k < n; k++) if (a.text.charCodeAt(s + k) !== b.text.charCodeAt(t + k)) return false;
  return true;
}

/** The first index in [lo, hi) whose value is greater than `v` (hi when none). */
function firstAbove(arr: Uint32Array, lo: number, hi: number, v: number): number {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (arr[mid] > v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The first index in [lo, hi) whose value is at least `v` (hi when none). */
function firstAtLeast(arr: Uint32Array, lo: number, hi: number, v: number): number {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (arr[mid] >= v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

const OP_SAME = 0;
const OP_REMOVED = 1;
const OP_ADDED = 2;

/** The walk of the table over the middle parts: one entry per row. */
export interface MiddleOps {
  /** 0 same, 1 removed, 2 added. */
  kinds: Uint8Array;
  /** Index of the row's line within the old middle part (meaningful for same and removed rows). */
  olds: Uint32Array;
  /** Index of the row's line within the new middle part (meaningful for same and added rows). */
  news: Uint32Array;
}

/**
 * What the diff found, apart from the texts: the common prefix and suffix (in
 * lines) and the rows of the middle. A null middle means every old middle
 * line removed, then every new middle line added.
 */
export interface DiffShape {
  prefix: number;
  suffix: number;
  middle: MiddleOps | null;
}

/** The diff of two texts, read one row at a time; no row exists until asked for. */
export class CompactLineDiff {
  readonly rowCount: number;
  readonly added: number;
  readonly removed: number;
  readonly unchanged: number;
  readonly identical: boolean;
  private readonly d: number;
  private readonly middleEnd: number;

  constructor(
    readonly old: LineIndex,
    readonly cur: LineIndex,
    readonly shape: DiffShape,
  ) {
    const { prefix, suffix, middle } = shape;
    const d = old.count - prefix - suffix;
    const u = cur.count - prefix - suffix;
    let common = 0;
    if (middle) for (let i = 0; i < middle.kinds.length; i++) if (middle.kinds[i] === OP_SAME) common++;
    this.d = d;
    this.middleEnd = prefix + (middle ? middle.kinds.length : d + u);
    this.rowCount = this.middleEnd + suffix;
    this.added = u - common;
    this.removed = d - common;
    this.unchanged = prefix + suffix + common;
    this.identical = this.added === 0 && this.removed === 0;
  }

  /** Row i, 0 ≤ i < rowCount, as `lineDiff` lists it. */
  row(i: number): DiffLine {
    const { prefix, suffix, middle } = this.shape;
    if (i >= prefix && i < this.middleEnd) {
      const r = i - prefix;
      if (middle) {
        const kind = middle.kinds[r];
        const o = prefix + middle.olds[r];
        const n = prefix + middle.news[r];
        if (kind === OP_SAME) return { kind: 'same', text: this.old.line(o), oldNo: o + 1, newNo: n + 1 };
        if (kind === OP_REMOVED) return { kind: 'removed', text: this.old.line(o), oldNo: o + 1 };
        return { kind: 'added', text: this.cur.line(n), newNo: n + 1 };
      }
      if (r < this.d) return { kind: 'removed', text: this.old.line(prefix + r), oldNo: prefix + r + 1 };
      const n = prefix + r - this.d;
      return { kind: 'added', text: this.cur.line(n), newNo: n + 1 };
    }
    // The common prefix and suffix: the same line on both sides.
    const k = i - this.middleEnd;
    const o = i < prefix ? i : this.old.count - suffix + k;
    const n = i < prefix ? i : this.cur.count - suffix + k;
    return { kind: 'same', text: this.old.line(o), oldNo: o + 1, newNo: n + 1 };
  }

  /** Every row as a plain list (what `lineDiff` answers). */
  toResult(): LineDiffResult {
    const lines = new Array<DiffLine>(this.rowCount);
    for (let i = 0; i < this.rowCount; i++) lines[i] = this.row(i);
    return {
      lines,
      added: this.added,
      removed: this.removed,
      unchanged: this.unchanged,
      identical: this.identical,
    };
  }
}

/**
 * The line diff of two texts in compact form, as steps: each `next()` does a
 * bounded piece of work (a few milliseconds at most, also on texts of tens of
 * megabytes) and the last one answers the diff. `compactLineDiff` runs them
 * all at once.
 *
 * 1. Both texts are cut into lines (see `splitDiffLines`); the leading lines
 *    equal in both are the common prefix, the trailing lines equal in both
 *    (never overlapping the prefix) the common suffix. Both are found on
 *    whole runs of characters first, then line by line where that stops.
 * 2. Between them lie the middle parts, of d old and u new lines. When d × u
 *    exceeds DIFF_CELL_LIMIT, or one part is empty, every old middle line is
 *    removed, then every new one added. Otherwise a longest-common-subsequence
 *    table over the middle parts, from their ends, is walked from the start:
 *    equal lines stay, else the old line is removed when the cell below is at
 *    least the cell to the right (ties prefer removal), else the new line is
 *    added; what is left of one side once the other is used up follows.
 */
export function* lineDiffSteps(oldText: string, newText: string): Generator<void, CompactLineDiff> {
  const a = yield* indexSteps(oldText);
  // The same text again (the same request sent twice) has the same lines.
  const b = oldText === newText ? new LineIndex(newText, a.starts) : yield* indexSteps(newText);
  const shorter = Math.min(a.count, b.count);
  yield;

  // Every line whose LF lies inside the common leading characters is equal
  // in both texts (same place, same characters, same end).
  let prefix = firstAbove(a.starts, 1, shorter + 1, commonPrefixLength(a.text, b.text)) - 1;
  for (let n = 0; prefix < shorter && sameLine(a, prefix, b, prefix); prefix++) {
    if (++n === STEP_LINES) {
      n = 0;
      yield;
    }
  }
  yield;

  // Likewise every line whose leading LF lies inside the common trailing
  // characters: from there on both texts have the same lines.
  const room = shorter - prefix;
  const z = commonSuffixLength(a.text, b.text);
  const tail = a.count === 0 ? 0 : a.count - firstAtLeast(a.starts, 1, a.count, a.text.length - z + 1);
  let suffix = Math.min(room, tail);
  for (let n = 0; suffix < room && sameLine(a, a.count - 1 - suffix, b, b.count - 1 - suffix); suffix++) {
    if (++n === STEP_LINES) {
      n = 0;
      yield;
    }
  }

  const d = a.count - prefix - suffix;
  const u = b.count - prefix - suffix;
  const middle = d === 0 || u === 0 || d * u > DIFF_CELL_LIMIT ? null : yield* middleSteps(a, b, prefix, d, u);
  return new CompactLineDiff(a, b, { prefix, suffix, middle });
}

function* middleSteps(a: LineIndex, b: LineIndex, prefix: number, d: number, u: number): Generator<void, MiddleOps> {
  // Lines become small integers so that the table compares numbers.
  const ids = new Map<string, number>();
  const toIds = (side: LineIndex, out: Uint32Array, from: number, to: number) => {
    for (let j = from; j < to; j++) {
      const s = side.line(prefix + j);
      let id = ids.get(s);
      if (id === undefined) {
        id = ids.size;
        ids.set(s, id);
      }
      out[j] = id;
    }
  };
  const x = new Uint32Array(d);
  const y = new Uint32Array(u);
  for (let j = 0; j < d; j += STEP_LINES) {
    toIds(a, x, j, Math.min(d, j + STEP_LINES));
    yield;
  }
  for (let k = 0; k < u; k += STEP_LINES) {
    toIds(b, y, k, Math.min(u, k + STEP_LINES));
    yield;
  }

  // cell(j, k) = length of the longest common subsequence of x[j..] and y[k..].
  const w = u + 1;
  const table = new Uint32Array((d + 1) * w);
  const fill = (top: number, bottom: number) => {
    for (let j = bottom; j >= top; j--) {
      const row = j * w;
      const below = row + w;
      const xj = x[j];
      for (let k = u - 1; k >= 0; k--) {
        if (xj === y[k]) table[row + k] = table[below + k + 1] + 1;
        else {
          const down = table[below + k];
          const right = table[row + k + 1];
          table[row + k] = down >= right ? down : right;
        }
      }
    }
  };
  const band = Math.max(1, Math.floor(STEP_CELLS / w));
  for (let bottom = d - 1; bottom >= 0; bottom -= band) {
    fill(Math.max(0, bottom - band + 1), bottom);
    yield;
  }

  const rows = d + u - table[0];
  const kinds = new Uint8Array(rows);
  const olds = new Uint32Array(rows);
  const news = new Uint32Array(rows);
  let r = 0;
  let j = 0;
  let k = 0;
  const walk = (steps: number) => {
    for (; steps > 0 && r < rows; steps--, r++) {
      olds[r] = j;
      news[r] = k;
      if (j < d && k < u && x[j] === y[k]) {
        kinds[r] = OP_SAME;
        j++;
        k++;
      } else if (k === u || (j < d && table[(j + 1) * w + k] >= table[j * w + k + 1])) {
        kinds[r] = OP_REMOVED;
        j++;
      } else {
        kinds[r] = OP_ADDED;
        k++;
      }
    }
  };
  while (r < rows) {
    walk(STEP_CELLS);
    yield;
  }
  return { kinds, olds, news };
}

/** Runs steps to their end and answers their result. */
export function runSteps<T>(steps: Generator<void, T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** The line diff of two texts in compact form (all steps of `lineDiffSteps` at once). */
export function compactLineDiff(oldText: string, newText: string): CompactLineDiff {
  return runSteps(lineDiffSteps(oldText, newText));
}

/** The line diff as a plain list of lines (see `lineDiffSteps` for the algorithm). */
export function lineDiff(oldText: string, newText: string): LineDiffResult {
  return compactLineDiff(oldText, newText).toResult();
}
