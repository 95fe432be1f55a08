// Line diff of two texts (the pinned baseline against the current body).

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

export function lineDiff(oldText: string, newText: string): LineDiffResult {
  const a = splitDiffLines(oldText);
  const b = splitDiffLines(newText);
  const lines: DiffLine[] = [];

  let prefix = 0;
  const shorter = Math.min(a.length, b.length);
  while (prefix < shorter && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    a[a.length - 1 - suffix] === b[b.length - 1 - suffix]
  ) {
    suffix++;
  }

  for (let i = 0; i < prefix; i++) lines.push({ kind: 'same', text: a[i], oldNo: i + 1, newNo: i + 1 });

  const d = a.length - prefix - suffix;
  const u = b.length - prefix - suffix;
  const oldNo = (j: number) => prefix + j + 1;
  const newNo = (k: number) => prefix + k + 1;
  const removed = (j: number): DiffLine => ({ kind: 'removed', text: a[prefix + j], oldNo: oldNo(j) });
  const added = (k: number): DiffLine => ({ kind: 'added', text: b[prefix + k], newNo: newNo(k) });

  if (d > 0 || u > 0) {
    if (d * u > DIFF_CELL_LIMIT) {
      for (let j = 0; j < d; j++) lines.push(removed(j));
      for (let k = 0; k < u; k++) lines.push(added(k));
    } else {
      // Lines become small integers so that the table compares numbers.
      const ids = new Map<string, number>();
      const idOf = (s: string) => {
        let id = ids.get(s);
        if (id === undefined) {
          id = ids.size;
          ids.set(s, id);
        }
        return id;
      };
      const x = new Uint32Array(d);
      const y = new Uint32Array(u);
      for (let j = 0; j < d; j++) x[j] = idOf(a[prefix + j]);
      for (let k = 0; k < u; k++) y[k] = idOf(b[prefix + k]);

      // cell(j, k) = length of the longest common subsequence of x[j..] and y[k..].
      const w = u + 1;
      const table = new Uint32Array((d + 1) * w);
      for (let j = d - 1; j >= 0; j--) {
        const row = j * w;
        const below = row + w;
        for (let k = u - 1; k >= 0; k--) {
          if (x[j] === y[k]) table[row + k] = table[below + k + 1] + 1;
          else {
            const down = table[below + k];
            const right = table[row + k + 1];
            table[row + k] = down >= right ? down : right;
          }
        }
      }

      let j = 0;
      let k = 0;
      while (j < d && k < u) {
        if (x[j] === y[k]) {
          lines.push({ kind: 'same', text: a[prefix + j], oldNo: oldNo(j), newNo: newNo(k) });
          j++;
          k++;
        } else if (table[(j + 1) * w + k] >= table[j * w + k + 1]) {
          lines.push(removed(j));
          j++;
        } else {
          lines.push(added(k));
          k++;
        }
      }
      for (; j < d; j++) lines.push(removed(j));
      for (; k < u; k++) lines.push(added(k));
    }
  }

  for (let i = 0; i < suffix; i++) {
    const oi = a.length - suffix + i;
    const ni = b.length - suffix + i;
    lines.push({ kind: 'same', text: a[oi], oldNo: oi + 1, newNo: ni + 1 });
  }

  let addedCount = 0;
  let removedCount = 0;
  let unchanged = 0;
  for (const line of lines) {
    if (line.kind === 'added') addedCount++;
    else if (line.kind === 'removed') removedCount++;
    else unchanged++;
  }
  return {
    lines,
    added: addedCount,
    removed: removedCount,
    unchanged,
    identical: addedCount === 0 && removedCount === 0,
  };
}
