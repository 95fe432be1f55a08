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

/** The `headers: { ... },` lines at an indent of two, or none without headers. */
export function headersBlock(n: NormalizedCodeRequest): string[] {
  const headers = mergedHeaders(n.headers);
  if (headers.length === 0) return [];
  const value = (v: string) => (hasNonAscii(v) ? `utf8(${jsString(v)})` : jsString(v));
  return ['  headers: {', ...headers.map((h) => `    ${jsKey(h.key)}: ${value(h.value)},`), '  },'];
}
