// Pieces that the JavaScript and TypeScript targets write alike.

import type { KeyValueItem } from '../types';
import type { NormalizedCodeRequest } from './normalize';
import { hasNonAscii, hasRepeatedKey, mergedHeaders } from './shared';
import { jsKey, jsString } from './quote';

/** The lines of a `new URLSearchParams(...)` statement assigned to `name`, then an empty line. */
export function urlSearchParamsBlock(name: string, fields: readonly KeyValueItem[]): string[] {
  // Repeated keys would collapse in an object literal; pairs keep them all.
  if (hasRepeatedKey(fields)) {
    return [
      `const ${name} = new URLSearchParams([`,
      ...fields.map((f) => `  [${jsString(f.key)}, ${jsString(f.value)}],`),
      ']);',
      '',
    ];
  }
  return [
    `const ${name} = new URLSearchParams({`,
    ...fields.map((f) => `  ${jsKey(f.key)}: ${jsString(f.value)},`),
    '});',
    '',
  ];
}

/**
 * fetch and node's http write a header value as Latin-1 (refusing anything
 * beyond it), so a value outside ASCII goes through this helper, which hands
 * them the UTF-8 bytes of the text, as the app sends it.
 */
export function utf8HelperBlock(typed: boolean): string[] {
  const param = typed ? 'text: string' : 'text';
  return [
    '// Header values go out as Latin-1: utf8() passes the UTF-8 bytes of a text.',
    `const utf8 = (${param}) => String.fromCharCode(...new TextEncoder().encode(text));`,
    '',
  ];
}

export function needsUtf8Helper(n: NormalizedCodeRequest): boolean {
  return n.headers.some((h) => hasNonAscii(h.value));
}

/**
 * The headers that node's fetch refuses (it throws rather than send them):
 * Expect, Keep-Alive, Transfer-Encoding, Upgrade, and a Connection other
 * than "close" or "keep-alive".
 */
export function fetchRefuses(key: string, value: string): boolean {
  const k = key.toLowerCase();
  if (k === 'connection') return !/^(close|keep-alive)$/i.test(value.trim());
  return k === 'expect' || k === 'keep-alive' || k === 'transfer-encoding' || k === 'upgrade';
}

export interface HeadersBlockOptions {
  /** Headers the client refuses: written as a comment that says they are left out. */
  refused?: (key: string, value: string) => boolean;
  /** Lines added inside the block after the headers. */
  extra?: string[];
}

/** The `headers: { ... },` lines at an indent of two, or none without headers. */
export function headersBlock(n: NormalizedCodeRequest, options: HeadersBlockOptions = {}): string[] {
  const headers = mergedHeaders(n.headers);
  const extra = options.extra ?? [];
  if (headers.length === 0 && extra.length === 0) return [];
  const value = (v: string) => (hasNonAscii(v) ? `utf8(${jsString(v)})` : jsString(v));
  const lines = ['  headers: {'];
  for (const h of headers) {
    if (options.refused?.(h.key, h.value)) {
      lines.push(`    // ${h.key} is left out: fetch refuses to send it.`);
    } else {
      lines.push(`    ${jsKey(h.key)}: ${value(h.value)},`);
    }
  }
  lines.push(...extra, '  },');
  return lines;
}
