// The preview's writer for JSON texts it rewrites: the document read with
// its numbers as written (so a 64-bit id survives) and written back
// compactly with its keys in ascending order, a repeated key keeping its
// last value, as the core writes the JSON documents it parses.
import { compactJson, type JsonNode } from '../model/orderedJson';

/** Compares two keys by code point, the order of their UTF-8 bytes. */
export function compareKeys(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.codePointAt(i)!;
    const y = b.codePointAt(i)!;
    if (x !== y) return x - y;
    if (x > 0xffff) i++;
  }
  return a.length - b.length;
}

function numberText(text: string): string {
  // An integer stays exactly as written; any other number takes the
  // shortest form that reads back to the same double.
  if (/^-?\d+$/.test(text)) return text === '-0' ? '0' : text;
  const n = Number(text);
  return Number.isFinite(n) ? String(n) : text;
}

// A repeated key keeps its last value; the keys then go in ascending order.
const sortedMembers = (members: [string, JsonNode][]): [string, JsonNode][] =>
  [...new Map(members)].sort(([a], [b]) => compareKeys(a, b));

/** The compact text with sorted keys. */
export function writeJsonSorted(node: JsonNode): string {
  return compactJson(node, { number: numberText, members: sortedMembers });
}
