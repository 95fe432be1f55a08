// The rows of the diff view: the line diff of the pinned baseline against the
// current pretty body, cut to the line guard until "Show Full". No React here.
import type { Dictionary } from '../../i18n';
import {
  CompactLineDiff,
  DIFF_LINE_GUARD,
  TEXT_GUARD,
  type DiffKind,
  type DiffLine,
  type LineDiffResult,
} from '../../model/diff';

export interface DiffRows {
  /** Rows drawn: all of them, or the first `limit` until "Show Full". */
  count: number;
  /** Rows of the whole diff. */
  total: number;
  guarded: boolean;
  /** Row i, 0 ≤ i < count. */
  row(i: number): DiffLine;
  /** The drawn rows as one list, made on first use (the view reads them one by one). */
  readonly rows: DiffLine[];
}

export function diffRows(
  result: CompactLineDiff | LineDiffResult,
  showFull: boolean,
  limit: number = DIFF_LINE_GUARD,
): DiffRows {
  const compact = result instanceof CompactLineDiff ? result : null;
  const list = compact ? null : (result as LineDiffResult).lines;
  const total = compact ? compact.rowCount : (list as DiffLine[]).length;
  const guarded = !showFull && total > limit;
  const count = guarded ? limit : total;
  const row = compact ? (i: number) => compact.row(i) : (i: number) => (list as DiffLine[])[i];
  let rows: DiffLine[] | null = list && !guarded ? list : null;
  return {
    count,
    total,
    guarded,
    row,
    get rows() {
      if (rows === null) rows = Array.from({ length: count }, (_, i) => row(i));
      return rows;
    },
  };
}

export const DIFF_SIGN: Record<DiffKind, string> = { same: ' ', added: '+', removed: '-' };

/** "4000 / 12345 lines" */
export function diffGuardText(total: number, limit: number = DIFF_LINE_GUARD): string {
  return `${limit} / ${total} lines`;
}

export function diffCountChips(
  t: Dictionary,
  result: { added: number; removed: number },
): { added: string; removed: string } {
  return { added: `+${result.added} ${t.diffAdded}`, removed: `-${result.removed} ${t.diffRemoved}` };
}

/**
 * The text drawn for one diff line. A body that is one huge line (minified
 * or binary text) would make a single row too costly to lay out, so until
 * "Show Full" a line is drawn up to the text guard, with an ellipsis.
 */
export function diffLineText(text: string, showFull: boolean, limit: number = TEXT_GUARD): string {
  if (showFull || text.length <= limit) return text;
  let cut = limit;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut--;
  return `${text.slice(0, cut)}…`;
}
