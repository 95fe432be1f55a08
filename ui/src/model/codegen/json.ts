// The JSON of a body as the snippets print it: the document read in the
// order written with its number literals (see ../orderedJson), whether a
// program's own JSON values would carry it unchanged, and its pretty form as
// a literal of the language.

import { readJson as readOrderedJson, type JsonNode } from '../orderedJson';
import { compactJson as writeCompact } from '../orderedJson';
import { jsKey, jsString } from './quote';

export { compactJson, type JsonNode } from '../orderedJson';

/** Deeper documents are not read (they are kept as text). */
export const MAX_JSON_DEPTH = 256;

/** The document read from the text (strict JSON, as JSON.parse takes it), or undefined. */
export function readJson(text: string): JsonNode | undefined {
  return readOrderedJson(text, MAX_JSON_DEPTH);
}

/**
 * A number literal's decimal value in one spelling: sign, significant digits
 * without trailing zeros, and exponent ("1.50e2", "150" and "1.5E+2" all
 * give "15e1"; every zero gives "0").
 */
export function decimalKey(literal: string): string {
  const m = /^(-?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?$/.exec(literal.trim());
  if (!m) return literal;
  const digits = (m[2] ?? '') + (m[3] ?? '');
  let exp = parseInt(m[4] ?? '0', 10) - (m[3] ?? '').length;
  const lead = digits.replace(/^0+/, '');
  if (lead === '') return '0';
  const trimmed = lead.replace(/0+$/, '');
  exp += lead.length - trimmed.length;
  return `${m[1]}${trimmed}e${exp}`;
}

export type JsonStyle = 'javascript' | 'python';

// Keys a JavaScript object literal does not keep in place: integer-like keys
// move before the others, and "__proto__" is not an own member.
const ARRAY_INDEX = /^(?:0|[1-9][0-9]{0,9})$/;
function keyMoves(key: string): boolean {
  return key === '__proto__' || (ARRAY_INDEX.test(key) && Number(key) < 4294967295);
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/**
 * Whether a program that parses the document into values of the language
 * and writes it back sends the same document: no repeated key (the last
 * would win), every number exactly a double (not -0, not out of range, no
 * digits lost), no lone surrogate in a text, and, in JavaScript, no key
 * that an object literal moves or drops.
 */
export function survivesRoundTrip(node: JsonNode, style: JsonStyle): boolean {
  switch (node.kind) {
    case 'number': {
      const n = Number(node.text);
      if (!Number.isFinite(n) || Object.is(n, -0)) return false;
      return decimalKey(node.text) === decimalKey(String(n));
    }
    case 'string':
      return !LONE_SURROGATE.test(node.value);
    case 'array':
      return node.items.every((item) => survivesRoundTrip(item, style));
    case 'object': {
      const keys = new Set<string>();
      for (const [k, v] of node.members) {
        if (keys.has(k) || LONE_SURROGATE.test(k) || (style === 'javascript' && keyMoves(k))) return false;
        if (!survivesRoundTrip(v, style)) return false;
        keys.add(k);
      }
      return true;
    }
    default:
      return true;
  }
}

/**
 * The document as a literal of the language, pretty-printed with `indent`
 * spaces per level; lines after the first start with `lineIndent`.
 */
export function prettyJson(node: JsonNode, indent: number, style: JsonStyle, lineIndent = ''): string {
  const unit = ' '.repeat(indent);
  const key = style === 'javascript' ? jsKey : jsString;
  const write = (n: JsonNode, at: string): string => {
    switch (n.kind) {
      case 'null':
        return style === 'python' ? 'None' : 'null';
      case 'bool':
        if (style === 'python') return n.value ? 'True' : 'False';
        return n.value ? 'true' : 'false';
      case 'number':
        return n.text;
      case 'string':
        return jsString(n.value);
      case 'array': {
        if (n.items.length === 0) return '[]';
        const inner = at + unit;
        return `[\n${n.items.map((v) => inner + write(v, inner)).join(',\n')}\n${at}]`;
      }
      case 'object': {
        if (n.members.length === 0) return '{}';
        const inner = at + unit;
        return `{\n${n.members.map(([k, v]) => `${inner}${key(k)}: ${write(v, inner)}`).join(',\n')}\n${at}}`;
      }
    }
  };
  return write(node, lineIndent);
}

/**
 * How the language's JSON writer spells the number, or undefined where that
 * is not sure: JavaScript's shortest form; in Python an integer as written
 * and a fraction in the fixed form repr gives it (1e-4 <= |x| < 1e16).
 */
function writtenNumber(literal: string, style: JsonStyle): string | undefined {
  const n = Number(literal);
  if (!Number.isFinite(n)) return undefined;
  if (style === 'javascript') return String(n);
  if (/^-?(?:0|[1-9][0-9]*)$/.test(literal)) return BigInt(literal).toString();
  const abs = Math.abs(n);
  if (abs !== 0 && (abs < 1e-4 || abs >= 1e16)) return undefined;
  const js = String(n);
  return js.includes('.') ? js : `${js}.0`;
}

/**
 * Whether a program that holds the document as a value of the language and
 * writes it compactly (JSON.stringify; json.dumps with "," and ":" and
 * without ASCII escapes) sends exactly the compact text given.
 */
export function rewritesExactly(text: string, node: JsonNode, style: JsonStyle): boolean {
  if (!survivesRoundTrip(node, style)) return false;
  let unsure = false;
  const again = writeCompact(node, {
    number: (literal) => {
      const w = writtenNumber(literal, style);
      if (w === undefined) unsure = true;
      return w ?? literal;
    },
  });
  return !unsure && again === text;
}

const INT64_MIN = -(2n ** 63n);
const UINT64_MAX = 2n ** 64n - 1n;

/**
 * A number of a GraphQL variables document as the app writes it when it
 * sends the body: an integer that fits 64 bits as the integer; any other
 * number as its double, in fixed notation from 1e-5 up to 1e16 (with ".0"
 * when it has no fraction), else in the shortest exponent form ("1.5e16",
 * "1e-7"); zero as "0.0" or "-0.0".
 */
export function sentNumberText(literal: string): string {
  if (/^-?[0-9]+$/.test(literal)) {
    const n = BigInt(literal);
    if (n >= INT64_MIN && n <= UINT64_MAX) return n.toString();
  }
  const v = Number(literal);
  if (!Number.isFinite(v)) return 'null';
  if (v === 0) return Object.is(v, -0) ? '-0.0' : '0.0';
  const a = Math.abs(v);
  if (a >= 1e-5 && a < 1e16) {
    const fixed = String(v);
    return fixed.includes('.') ? fixed : `${fixed}.0`;
  }
  return v.toExponential().replace('e+', 'e');
}

/** The members as a parser keeps them: a repeated key holds its last value at its first place. */
export function lastValueFirstPlace(members: [string, JsonNode][]): [string, JsonNode][] {
  return [...new Map(members)];
}

/** The compact text of a GraphQL variables document as the app sends it, members in their written order. */
export function sentGraphqlVariables(node: JsonNode): string {
  return writeCompact(node, { number: sentNumberText, members: lastValueFirstPlace });
}
