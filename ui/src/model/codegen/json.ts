// A JSON reader that keeps what the text says: object members in the order
// they were written (the page's own parser moves integer-like keys first),
// repeated keys, and number literals as written. With its writers the
// snippets print a body as the user typed it.

import { jsKey, jsString } from './quote';

export type JsonNode =
  | { kind: 'null' }
  | { kind: 'bool'; value: boolean }
  | { kind: 'number'; text: string }
  | { kind: 'string'; value: string }
  | { kind: 'array'; items: JsonNode[] }
  | { kind: 'object'; members: [string, JsonNode][] };

/** Deeper documents are not read (they are kept as text). */
export const MAX_JSON_DEPTH = 256;

class JsonFault extends Error {}

const NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;

/** The document read from the text (strict JSON, as JSON.parse takes it), or undefined. */
export function readJson(text: string): JsonNode | undefined {
  if (typeof text !== 'string') return undefined;
  let pos = 0;
  const fail = (): never => {
    throw new JsonFault();
  };
  const space = () => {
    while (pos < text.length) {
      const c = text.charCodeAt(pos);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) pos++;
      else break;
    }
  };
  const string = (): string => {
    pos++; // opening quote
    let out = '';
    let from = pos;
    for (;;) {
      if (pos >= text.length) fail();
      const c = text.charCodeAt(pos);
      if (c === 0x22) {
        out += text.slice(from, pos);
        pos++;
        return out;
      }
      if (c < 0x20) fail();
      if (c !== 0x5c) {
        pos++;
        continue;
      }
      out += text.slice(from, pos);
      const e = text[pos + 1];
      pos += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const hex = text.slice(pos, pos + 4);
          if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail();
          out += String.fromCharCode(parseInt(hex, 16));
          pos += 4;
          break;
        }
        default:
          fail();
      }
      from = pos;
    }
  };
  const value = (depth: number): JsonNode => {
    if (depth > MAX_JSON_DEPTH) fail();
    space();
    const c = text[pos];
    if (c === '{') {
      pos++;
      const members: [string, JsonNode][] = [];
      space();
      if (text[pos] === '}') {
        pos++;
        return { kind: 'object', members };
      }
      for (;;) {
        space();
        if (text[pos] !== '"') fail();
        const key = string();
        space();
        if (text[pos] !== ':') fail();
        pos++;
        members.push([key, value(depth + 1)]);
        space();
        if (text[pos] === ',') pos++;
        else if (text[pos] === '}') {
          pos++;
          return { kind: 'object', members };
        } else fail();
      }
    }
    if (c === '[') {
      pos++;
      const items: JsonNode[] = [];
      space();
      if (text[pos] === ']') {
        pos++;
        return { kind: 'array', items };
      }
      for (;;) {
        items.push(value(depth + 1));
        space();
        if (text[pos] === ',') pos++;
        else if (text[pos] === ']') {
          pos++;
          return { kind: 'array', items };
        } else fail();
      }
    }
    if (c === '"') return { kind: 'string', value: string() };
    if (text.startsWith('true', pos)) {
      pos += 4;
      return { kind: 'bool', value: true };
    }
    if (text.startsWith('false', pos)) {
      pos += 5;
      return { kind: 'bool', value: false };
    }
    if (text.startsWith('null', pos)) {
      pos += 4;
      return { kind: 'null' };
    }
    NUMBER.lastIndex = pos;
    const m = NUMBER.exec(text);
    if (!m) return fail();
    pos += m[0].length;
    return { kind: 'number', text: m[0] };
  };
  try {
    const doc = value(0);
    space();
    return pos === text.length ? doc : undefined;
  } catch (e) {
    if (e instanceof JsonFault || e instanceof RangeError) return undefined;
    throw e;
  }
}

/** The compact JSON text of a document: members in their order, numbers as written. */
export function compactJson(node: JsonNode): string {
  switch (node.kind) {
    case 'null':
      return 'null';
    case 'bool':
      return node.value ? 'true' : 'false';
    case 'number':
      return node.text;
    case 'string':
      return JSON.stringify(node.value);
    case 'array':
      return `[${node.items.map(compactJson).join(',')}]`;
    case 'object':
      return `{${node.members.map(([k, v]) => `${JSON.stringify(k)}:${compactJson(v)}`).join(',')}}`;
  }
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
