// What several writers decide alike: whether there is a body, in which form
// a scripting target writes it, and the header and field lists in the form
// a dictionary of the language can hold.

import type { KeyValueItem } from '../types';
import { readJson, rewritesExactly, survivesRoundTrip, type JsonNode, type JsonStyle } from './json';
import type { NormalizedCodeRequest } from './normalize';

/** The body mode is not "none" and there is body text. */
export function hasBody(n: NormalizedCodeRequest): boolean {
  return n.bodyMode !== 'none' && n.bodyText !== '';
}

/** The body is a form with at least one field. */
export function hasForm(n: NormalizedCodeRequest): boolean {
  return n.bodyMode === 'form' && n.formFields.length > 0;
}

export type BodyPlan =
  | { kind: 'none' }
  | { kind: 'form' }
  | { kind: 'value'; doc: JsonNode }
  | { kind: 'text'; text: string };

/**
 * How the JavaScript, TypeScript and Python targets write the body: the form
 * fields; a JSON or GraphQL body as a value of the language when it reads as
 * JSON and writing it back gives the same document (for GraphQL the same
 * bytes), else as its text, which is sent as it stands; a raw body as its
 * text.
 */
export function scriptBodyPlan(n: NormalizedCodeRequest, style: JsonStyle): BodyPlan {
  if (hasForm(n)) return { kind: 'form' };
  if (n.bodyMode === 'json' || n.bodyMode === 'graphql') {
    const doc = readJson(n.bodyText);
    // A GraphQL body is compact JSON: written as a value it must come back
    // byte for byte, or it goes as its text.
    const keeps = doc && (n.bodyMode === 'graphql' ? rewritesExactly(n.bodyText, doc, style) : survivesRoundTrip(doc, style));
    return doc && keeps ? { kind: 'value', doc } : { kind: 'text', text: n.bodyText };
  }
  if (n.bodyMode === 'raw' && n.bodyText !== '') return { kind: 'text', text: n.bodyText };
  return { kind: 'none' };
}

/**
 * The headers for a dictionary literal: headers of the same name (ignoring
 * case) become one, their values joined with ", " as HTTP allows, at the
 * place of the first; a dictionary would otherwise keep only one of them.
 */
export function mergedHeaders(headers: readonly KeyValueItem[]): KeyValueItem[] {
  const out: KeyValueItem[] = [];
  const at = new Map<string, number>();
  for (const h of headers) {
    const lower = h.key.toLowerCase();
    const i = at.get(lower);
    if (i === undefined) {
      at.set(lower, out.length);
      out.push({ ...h });
    } else {
      out[i] = { ...out[i], value: `${out[i].value}, ${h.value}` };
    }
  }
  return out;
}

/** Whether a text holds characters outside ASCII. */
export function hasNonAscii(text: string): boolean {
  return /[^\x00-\x7F]/.test(text);
}

/** Whether two fields share a key (exactly, or ignoring case when `ignoreCase`). */
export function hasRepeatedKey(fields: readonly KeyValueItem[], ignoreCase = false): boolean {
  const seen = new Set<string>();
  for (const f of fields) {
    const k = ignoreCase ? f.key.toLowerCase() : f.key;
    if (seen.has(k)) return true;
    seen.add(k);
  }
  return false;
}
