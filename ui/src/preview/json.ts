// A small JSON reader for texts that the preview rewrites: it keeps every
// number as written (so a 64-bit id survives) and writes objects back
// compactly with their keys in ascending order, a repeated key keeping its
// last value, as the core writes the JSON documents it parses.
import { MAX_JSON_DEPTH } from '../model/body';

export type JsonNode =
  | { kind: 'null' }
  | { kind: 'bool'; value: boolean }
  | { kind: 'number'; text: string }
  | { kind: 'string'; value: string }
  | { kind: 'array'; items: JsonNode[] }
  | { kind: 'object'; members: Map<string, JsonNode> };

class JsonFault extends Error {}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const SPACE = /[ \t\n\r]*/y;

/** Reads a whole JSON text; null when it is not JSON, nests too deep or starts with a byte-order mark. */
export function readJson(text: string, maxDepth: number = MAX_JSON_DEPTH): JsonNode | null {
  if (typeof text !== 'string' || text.startsWith('\uFEFF')) return null;
  let at = 0;
  const skip = () => {
    SPACE.lastIndex = at;
    SPACE.exec(text);
    at = SPACE.lastIndex;
  };
  const fail = (): never => {
    throw new JsonFault();
  };
  const expect = (word: string) => {
    if (!text.startsWith(word, at)) fail();
    at += word.length;
  };
  const readString = (): string => {
    expect('"');
    let out = '';
    for (;;) {
      if (at >= text.length) fail();
      const c = text.charCodeAt(at);
      if (c === 0x22) {
        at++;
        return out;
      }
      if (c < 0x20) fail();
      if (c !== 0x5c) {
        const next = text.indexOf('"', at);
        const slash = text.indexOf('\\', at);
        let end = next < 0 ? text.length : next;
        if (slash >= 0 && slash < end) end = slash;
        const piece = text.slice(at, end);
        if (/[\u0000-\u001f]/.test(piece)) fail();
        out += piece;
        at = end;
        continue;
      }
      const e = text[at + 1];
      at += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const hex = text.slice(at, at + 4);
          if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail();
          out += String.fromCharCode(parseInt(hex, 16));
          at += 4;
          break;
        }
        default:
          fail();
      }
    }
  };
  const readValue = (depth: number): JsonNode => {
    skip();
    const c = text[at];
    if (c === '{' || c === '[') {
      if (depth + 1 > maxDepth) fail();
      at++;
      skip();
      if (c === '[') {
        const items: JsonNode[] = [];
        if (text[at] === ']') {
          at++;
          return { kind: 'array', items };
        }
        for (;;) {
          items.push(readValue(depth + 1));
          skip();
          if (text[at] === ',') at++;
          else if (text[at] === ']') {
            at++;
            return { kind: 'array', items };
          } else fail();
        }
      }
      const members = new Map<string, JsonNode>();
      if (text[at] === '}') {
        at++;
        return { kind: 'object', members };
      }
      for (;;) {
        skip();
        const key = readString();
        skip();
        expect(':');
        const value = readValue(depth + 1);
        members.delete(key);
        members.set(key, value);
        skip();
        if (text[at] === ',') at++;
        else if (text[at] === '}') {
          at++;
          return { kind: 'object', members };
        } else fail();
      }
    }
    if (c === '"') return { kind: 'string', value: readString() };
    if (c === 't') {
      expect('true');
      return { kind: 'bool', value: true };
    }
    if (c === 'f') {
      expect('false');
      return { kind: 'bool', value: false };
    }
    if (c === 'n') {
      expect('null');
      return { kind: 'null' };
    }
    NUMBER.lastIndex = at;
    const m = NUMBER.exec(text);
    if (!m) return fail();
    at = NUMBER.lastIndex;
    return { kind: 'number', text: m[0] };
  };
  try {
    const value = readValue(0);
    skip();
    return at === text.length ? value : null;
  } catch (e) {
    if (e instanceof JsonFault) return null;
    throw e;
  }
}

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

/** The compact text with sorted keys. */
export function writeJsonSorted(node: JsonNode): string {
  switch (node.kind) {
    case 'null':
      return 'null';
    case 'bool':
      return node.value ? 'true' : 'false';
    case 'number':
      return numberText(node.text);
    case 'string':
      return JSON.stringify(node.value);
    case 'array':
      return `[${node.items.map(writeJsonSorted).join(',')}]`;
    case 'object': {
      const keys = [...node.members.keys()].sort(compareKeys);
      return `{${keys.map((k) => `${JSON.stringify(k)}:${writeJsonSorted(node.members.get(k)!)}`).join(',')}}`;
    }
  }
}
