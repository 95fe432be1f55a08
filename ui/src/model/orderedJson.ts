// A JSON reader that keeps what the text says, for the places that write a
// document back instead of handing it to JSON.parse: object members in the
// order they were written (JSON.parse moves integer-like keys first),
// repeated keys, and number literals as written (so a 64-bit id or "2.50"
// comes back unchanged). What a writer does with repeats and order is its
// own choice.
import { MAX_JSON_DEPTH } from './body';

export type JsonNode =
  | { kind: 'null' }
  | { kind: 'bool'; value: boolean }
  | { kind: 'number'; text: string }
  | { kind: 'string'; value: string }
  | { kind: 'array'; items: JsonNode[] }
  | { kind: 'object'; members: [string, JsonNode][] };

class JsonFault extends Error {}

const NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;

/**
 * The document read from the text (strict JSON, as JSON.parse takes it, so
 * a byte-order mark is not read either), or undefined. Arrays and objects
 * nested deeper than `maxDepth` levels (the root is level 1) are not read.
 */
export function readJson(text: string, maxDepth: number = MAX_JSON_DEPTH): JsonNode | undefined {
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
  // `level` is the nesting level of the value's container (0 for the root).
  const value = (level: number): JsonNode => {
    space();
    const c = text[pos];
    if ((c === '{' || c === '[') && level + 1 > maxDepth) fail();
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
        members.push([key, value(level + 1)]);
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
        items.push(value(level + 1));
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
    // A stack that runs out on a deep document is a document not read.
    if (e instanceof JsonFault || e instanceof RangeError) return undefined;
    throw e;
  }
}

/** How a writer departs from the text as read: numbers and object members rewritten. */
export interface CompactOptions {
  number?: (literal: string) => string;
  members?: (members: [string, JsonNode][]) => [string, JsonNode][];
}

/**
 * The compact JSON text of a document: by default members in their order,
 * repeats kept, numbers as written.
 */
export function compactJson(node: JsonNode, options: CompactOptions = {}): string {
  const write = (n: JsonNode): string => {
    switch (n.kind) {
      case 'null':
        return 'null';
      case 'bool':
        return n.value ? 'true' : 'false';
      case 'number':
        return options.number ? options.number(n.text) : n.text;
      case 'string':
        return JSON.stringify(n.value);
      case 'array':
        return `[${n.items.map(write).join(',')}]`;
      case 'object': {
        const members = options.members ? options.members(n.members) : n.members;
        return `{${members.map(([k, v]) => `${JSON.stringify(k)}:${write(v)}`).join(',')}}`;
      }
    }
  };
  return write(node);
}
