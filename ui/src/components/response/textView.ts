// The text the Pretty and Raw views draw: the JSONPath filter over the parsed
// body, the line search, and the guard that keeps huge texts from being
// drawn whole until asked. No React here.
import type { Dictionary, Locale } from '../../i18n';
import type { FormattedBody } from '../../model/body';
import { TEXT_GUARD } from '../../model/diff';
import { formatSize, type Tone } from '../../model/format';
import { evaluateJsonPath } from '../../model/jsonpath';
import { filterTooLargeText } from './responseModel';

export type FilterState = 'off' | 'ok' | 'invalid' | 'tooLarge';

export interface FilterOutcome {
  state: FilterState;
  /** Number of matches of an ok result. */
  count: number;
  /** The text to search and show: the filter's result when ok, else the pretty body. */
  text: string;
  /** The trimmed expression, when it may become an extractor. */
  extractable: string | null;
}

/**
 * Runs the filter over a JSON body. A blank filter, or a body that is not
 * JSON, leaves the pretty text as it is; an invalid or oversized result shows
 * the pretty text unfiltered.
 */
export function applyFilter(body: FormattedBody, filter: string): FilterOutcome {
  const expr = filter.trim();
  if (!body.isJson || expr === '') return { state: 'off', count: 0, text: body.text, extractable: null };
  const r = evaluateJsonPath(body.value, expr);
  if (r.ok) return { state: 'ok', count: r.matches.length, text: r.formatted, extractable: expr };
  // An expression that parsed but whose result is too big to draw is still a
  // sound extractor: the core bounds its own work.
  if (r.tooLarge) return { state: 'tooLarge', count: 0, text: body.text, extractable: expr };
  return { state: 'invalid', count: 0, text: body.text, extractable: null };
}

export interface FilterBadge {
  text: string;
  tone: Tone;
}

export function filterBadge(outcome: FilterOutcome, t: Dictionary, locale: Locale): FilterBadge | null {
  switch (outcome.state) {
    case 'off':
      return null;
    case 'ok':
      return { text: `${outcome.count} ${t.jsonPathMatches}`, tone: 'green' };
    case 'invalid':
      return { text: t.jsonPathInvalid, tone: 'red' };
    case 'tooLarge':
      return { text: filterTooLargeText(locale), tone: 'amber' };
  }
}

/**
 * The lines (split at line feeds) that hold the trimmed search text, case
 * folded to lower case, joined again by line feeds. A blank search keeps the
 * text. One pass over the text: only matching lines are copied.
 */
export function searchLines(text: string, search: string): string {
  const needle = search.trim().toLowerCase();
  if (needle === '') return text;
  if (needle.includes('\n')) return '';
  const lower = text.toLowerCase();
  if (lower.length !== text.length) {
    // Lower-casing changed some lengths (a few letters map to two units), so
    // positions in `lower` no longer fit `text`: go line by line instead.
    return text
      .split('\n')
      .filter((line) => line.toLowerCase().includes(needle))
      .join('\n');
  }
  const out: string[] = [];
  let from = 0;
  while (from < lower.length) {
    const hit = lower.indexOf(needle, from);
    if (hit < 0) break;
    const start = lower.lastIndexOf('\n', hit) + 1;
    let end = lower.indexOf('\n', hit + needle.length);
    if (end < 0) end = lower.length;
    out.push(text.slice(start, end));
    from = end + 1;
  }
  return out.join('\n');
}

export interface GuardedText {
  /** What is drawn. */
  shown: string;
  /** True when only the head of the text is drawn. */
  guarded: boolean;
  /** Length of the whole text in characters (UTF-16 units). */
  fullLength: number;
}

/** The head of a long text until show-full is on; never cuts a surrogate pair in two. */
export function guardText(text: string, showFull: boolean, limit: number = TEXT_GUARD): GuardedText {
  if (showFull || text.length <= limit) return { shown: text, guarded: false, fullLength: text.length };
  let cut = limit;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut--;
  return { shown: text.slice(0, cut), guarded: true, fullLength: text.length };
}

export interface GuardedView extends GuardedText {
  /** The red banner: the core cut the body at its memory cap. */
  truncated: boolean;
  /** Nothing to draw: the view shows "(empty)". */
  empty: boolean;
}

/** Everything the guarded text view draws for a text. */
export function guardedView(text: string, truncated: boolean, showFull: boolean): GuardedView {
  const g = guardText(text, showFull);
  return { ...g, truncated, empty: g.shown === '' };
}

/** The amber banner's text: the hint and the full length. */
export function guardBannerText(t: Dictionary, fullLength: number): string {
  return `${t.bodyLargeGuardHint} (${formatSize(fullLength)})`;
}

export interface TextChunk {
  text: string;
  /** Rough height in rows, for the space a chunk holds before it is laid out. */
  rows: number;
}

/** Lines per chunk, and the characters after which a chunk ends at the next line end. */
export const CHUNK_LINES = 100;
export const CHUNK_CHARS = 8000;
/** About this many chunks at most (never twice as many): the engine's work
 *  grows faster than their number, so a longer text gets longer chunks. */
export const MAX_CHUNKS = 250;
const ROW_CHARS = 120;

function countLines(text: string): number {
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

/**
 * The text cut at line ends into pieces of at most CHUNK_LINES lines (fewer
 * once CHUNK_CHARS is passed), or longer pieces where that would give more
 * than MAX_CHUNKS; each piece but the last keeps its final line feed, so the
 * pieces join back into the text exactly. The view draws each piece as a
 * block that the engine lays out only near the viewport.
 */
export function textChunks(text: string, minLines: number = CHUNK_LINES, minChars: number = CHUNK_CHARS): TextChunk[] {
  const chunks: TextChunk[] = [];
  if (text === '') return chunks;
  const maxLines = Math.max(minLines, Math.ceil(countLines(text) / MAX_CHUNKS));
  const maxChars = Math.max(minChars, Math.ceil(text.length / MAX_CHUNKS));
  let start = 0;
  while (start < text.length) {
    let end = start;
    let lines = 0;
    let rows = 0;
    while (end < text.length && lines < maxLines && end - start < maxChars) {
      let nl = text.indexOf('\n', end);
      if (nl < 0) nl = text.length;
      rows += 1 + Math.floor((nl - end) / ROW_CHARS);
      lines++;
      end = nl < text.length ? nl + 1 : nl;
    }
    chunks.push({ text: text.slice(start, end), rows });
    start = end;
  }
  return chunks;
}
