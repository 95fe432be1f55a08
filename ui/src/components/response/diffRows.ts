// The rows of the diff view: the line diff of the pinned baseline against the
// current pretty body, cut to the line guard until "Show Full". No React here.
import type { Dictionary } from '../../i18n';
import { DIFF_LINE_GUARD, TEXT_GUARD, type DiffKind, type DiffLine, type LineDiffResult } from '../../model/diff';

export interface DiffRows {
  rows: DiffLine[];
  total: number;
  guarded: boolean;
}

export function diffRows(result: LineDiffResult, showFull: boolean, limit: number = DIFF_LINE_GUARD): DiffRows {
  const total = result.lines.length;
  if (showFull || total <= limit) return { rows: result.lines, total, guarded: false };
  return { rows: result.lines.slice(0, limit), total, guarded: true };
}

export const DIFF_SIGN: Record<DiffKind, string> = { same: ' ', added: '+', removed: '-' };

/** "4000 / 12345 lines" */
export function diffGuardText(total: number, limit: number = DIFF_LINE_GUARD): string {
  return `${limit} / ${total} lines`;
}

export function diffCountChips(t: Dictionary, result: LineDiffResult): { added: string; removed: string } {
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
