// The response viewer's JSONPath filter: the page's twin of the core's
// dialect (dot and bracket steps, negative indexes, wildcards, recursive
// member search). Work and output are bounded, so a path whose recursive
// steps multiply matches reports "too large" instead of freezing the page.

export type JsonPathToken =
  | { kind: 'key'; name: string }
  | { kind: 'index'; index: number }
  | { kind: 'wildcard' }
  | { kind: 'recursive'; name: string };

export type JsonPathTokens = { ok: true; tokens: JsonPathToken[] } | { ok: false; error: string };

export type JsonPathBracket =
  | { ok: true; token: JsonPathToken; next: number }
  | { ok: false; error: string };

export interface JsonPathResult {
  ok: boolean;
  matches: unknown[];
  formatted: string;
  /** Set when the work or the rendered result went past the bounds below. */
  tooLarge?: boolean;
  /** Why the expression failed (not shown by the filter chip). */
  error?: string;
}

/** Most characters of rendered matches (20 MiB). */
export const JSONPATH_OUTPUT_LIMIT = 20971520;
/** Most entries of any intermediate or final match list: each rendered
 *  match takes at least four characters, so no longer list fits the output. */
export const JSONPATH_MATCH_LIMIT = JSONPATH_OUTPUT_LIMIT / 4;
/** Most values visited by the recursive searches of one evaluation. */
export const JSONPATH_VISIT_LIMIT = 20000000;

export const JSONPATH_ERRORS = {
  trailingDot: 'trailing dot in JSONPath',
  emptySegment: 'empty segment in JSONPath',
  unclosedBracket: 'unclosed bracket in JSONPath',
  unclosedQuote: 'unclosed quote in JSONPath',
  afterStar: "expected ']' after '*'",
  afterQuotedKey: "expected ']' after quoted key",
  invalidIndex: (text: string) => `invalid array index: ${text}`,
} as const;

const INDEX_TEXT = /^-?[0-9]+$/;
const SPACE = /\s/;

function isSpace(c: string): boolean {
  return SPACE.test(c);
}

/** One step of a dot or a bare name: an index when it reads as one, else a key. */
function nameToken(name: string): JsonPathToken {
  return INDEX_TEXT.test(name) ? { kind: 'index', index: Number(name) } : { kind: 'key', name };
}

/** End of a name: the next "." or "[" at or after `from`, or the end. */
function nameEnd(expr: string, from: number): number {
  let i = from;
  while (i < expr.length && expr[i] !== '.' && expr[i] !== '[') i++;
  return i;
}

/** Reads the bracket step whose "[" is at `open`. */
export function parseJsonPathBracket(expression: string, open: number, recursive: boolean): JsonPathBracket {
  let i = open + 1;
  while (i < expression.length && isSpace(expression[i])) i++;
  if (i >= expression.length) return { ok: false, error: JSONPATH_ERRORS.unclosedBracket };
  const c = expression[i];
  if (c === '*') {
    i++;
    while (i < expression.length && isSpace(expression[i])) i++;
    if (expression[i] !== ']') return { ok: false, error: JSONPATH_ERRORS.afterStar };
    return { ok: true, token: { kind: 'wildcard' }, next: i + 1 };
  }
  if (c === "'" || c === '"') {
    let key = '';
    i++;
    let closed = false;
    while (i < expression.length) {
      const ch = expression[i];
      if (ch === '\\') {
        if (i + 1 >= expression.length) break;
        key += expression[i + 1];
        i += 2;
        continue;
      }
      if (ch === c) {
        closed = true;
        i++;
        break;
      }
      key += ch;
      i++;
    }
    if (!closed) return { ok: false, error: JSONPATH_ERRORS.unclosedQuote };
    while (i < expression.length && isSpace(expression[i])) i++;
    if (expression[i] !== ']') return { ok: false, error: JSONPATH_ERRORS.afterQuotedKey };
    const token: JsonPathToken = recursive ? { kind: 'recursive', name: key } : { kind: 'key', name: key };
    return { ok: true, token, next: i + 1 };
  }
  const close = expression.indexOf(']', i);
  if (close < 0) return { ok: false, error: JSONPATH_ERRORS.unclosedBracket };
  const text = expression.slice(i, close).trim();
  if (!INDEX_TEXT.test(text)) return { ok: false, error: JSONPATH_ERRORS.invalidIndex(text) };
  return { ok: true, token: { kind: 'index', index: Number(text) }, next: close + 1 };
}

/** Splits a path into its steps; the leading "$" is optional. */
export function tokenizeJsonPath(expression: string): JsonPathTokens {
  const expr = expression.trim();
  const tokens: JsonPathToken[] = [];
  let i = expr.startsWith('$') ? 1 : 0;
  while (i < expr.length) {
    const c = expr[i];
    if (c === '.') {
      let recursive = false;
      i++;
      if (expr[i] === '.') {
        recursive = true;
        i++;
      }
      if (i >= expr.length) return { ok: false, error: JSONPATH_ERRORS.trailingDot };
      if (expr[i] === '*') {
        tokens.push({ kind: 'wildcard' });
        i++;
      } else if (expr[i] === '[') {
        const b = parseJsonPathBracket(expr, i, recursive);
        if (!b.ok) return b;
        tokens.push(b.token);
        i = b.next;
      } else {
        const end = nameEnd(expr, i);
        const name = expr.slice(i, end);
        if (name === '') return { ok: false, error: JSONPATH_ERRORS.emptySegment };
        tokens.push(recursive ? { kind: 'recursive', name } : nameToken(name));
        i = end;
      }
    } else if (c === '[') {
      const b = parseJsonPathBracket(expr, i, false);
      if (!b.ok) return b;
      tokens.push(b.token);
      i = b.next;
    } else {
      const end = nameEnd(expr, i);
      tokens.push(nameToken(expr.slice(i, end)));
      i = end;
    }
  }
  return { ok: true, tokens };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const hasOwn = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** Counts the work of one evaluation against its bounds. */
export interface JsonPathBudget {
  visits: number;
  maxVisits: number;
  maxMatches: number;
}

export function newJsonPathBudget(): JsonPathBudget {
  return { visits: 0, maxVisits: JSONPATH_VISIT_LIMIT, maxMatches: JSONPATH_MATCH_LIMIT };
}

/**
 * Appends every value found under `name` at any depth of `value`, the value
 * itself included: an object's own member first, then the search goes on into
 * each member value (arrays: each element). Iterative, so depth is no limit.
 * Returns false, leaving `matches` partly filled, when the budget runs out.
 */
export function collectRecursiveMatches(
  value: unknown,
  name: string,
  matches: unknown[],
  budget: JsonPathBudget = { visits: 0, maxVisits: Infinity, maxMatches: Infinity },
): boolean {
  const stack: unknown[] = [value];
  while (stack.length > 0) {
    const v = stack.pop();
    if (++budget.visits > budget.maxVisits) return false;
    if (Array.isArray(v)) {
      for (let i = v.length - 1; i >= 0; i--) {
        const e = v[i];
        if (typeof e === 'object' && e !== null) stack.push(e);
      }
    } else if (isObject(v)) {
      if (hasOwn(v, name)) {
        matches.push(v[name]);
        if (matches.length > budget.maxMatches) return false;
      }
      const keys = Object.keys(v);
      for (let i = keys.length - 1; i >= 0; i--) {
        const e = v[keys[i]];
        if (typeof e === 'object' && e !== null) stack.push(e);
      }
    }
  }
  return true;
}

/** Maps the list through one step; null when the budget ran out. */
function applyToken(list: readonly unknown[], token: JsonPathToken, budget: JsonPathBudget): unknown[] | null {
  const out: unknown[] = [];
  // Recursive steps: where each value's matches were put in `out`.
  const walked = token.kind === 'recursive' ? new Map<object, [number, number]>() : null;
  for (const v of list) {
    switch (token.kind) {
      case 'key':
        if (isObject(v) && hasOwn(v, token.name)) out.push(v[token.name]);
        break;
      case 'index':
        if (Array.isArray(v)) {
          const at = token.index < 0 ? v.length + token.index : token.index;
          if (at >= 0 && at < v.length) out.push(v[at]);
        } else if (isObject(v)) {
          const key = String(token.index);
          if (hasOwn(v, key)) out.push(v[key]);
        }
        break;
      case 'wildcard':
        if (Array.isArray(v)) {
          if (out.length + v.length > budget.maxMatches) return null;
          for (const e of v) out.push(e);
        } else if (isObject(v)) {
          const keys = Object.keys(v);
          if (out.length + keys.length > budget.maxMatches) return null;
          for (const k of keys) out.push(v[k]);
        }
        break;
      case 'recursive':
        if (typeof v === 'object' && v !== null) {
          // The same value met again in this step (earlier recursive steps
          // repeat values) gives the same matches: copy them, no new walk.
          const seen = walked!.get(v);
          if (seen) {
            const [from, to] = seen;
            if (out.length + (to - from) > budget.maxMatches) return null;
            for (let i = from; i < to; i++) out.push(out[i]);
          } else {
            const from = out.length;
            if (!collectRecursiveMatches(v, token.name, out, budget)) return null;
            walked!.set(v, [from, out.length]);
          }
        }
        break;
    }
    if (out.length > budget.maxMatches) return null;
  }
  return out;
}

/**
 * The value as JSON indented by two spaces, exactly as JSON.stringify(value,
 * null, 2) writes it, but iterative (any depth) and giving up (null) once the
 * text would pass `limit` characters.
 */
export function renderJsonIndented(value: unknown, limit: number = JSONPATH_OUTPUT_LIMIT): string | null {
  const parts: string[] = [];
  let length = 0;
  const put = (s: string) => {
    parts.push(s);
    length += s.length;
    return length <= limit;
  };
  const indents: string[] = [''];
  const indent = (depth: number) => {
    while (indents.length <= depth) indents.push(indents[indents.length - 1] + '  ');
    return indents[depth];
  };
  const scalar = (v: unknown): string | undefined => {
    if (v === null) return 'null';
    switch (typeof v) {
      case 'string':
        return JSON.stringify(v);
      case 'number':
        return Number.isFinite(v) ? String(v) : 'null';
      case 'boolean':
        return v ? 'true' : 'false';
      case 'bigint':
        return v.toString();
      case 'object':
        return undefined;
      default:
        return undefined; // undefined, functions, symbols: not JSON values
    }
  };

  interface Frame {
    items: unknown[];
    keys: string[] | null;
    next: number;
    depth: number;
  }
  const stack: Frame[] = [];

  // Writes one value; opens a frame for a non-empty container.
  const open = (v: unknown, depth: number): boolean => {
    if (typeof v === 'object' && v !== null) {
      if (Array.isArray(v)) {
        if (v.length === 0) return put('[]');
        stack.push({ items: v, keys: null, next: 0, depth });
        return put('[');
      }
      const rec = v as Record<string, unknown>;
      const keys = Object.keys(rec).filter((k) => scalar(rec[k]) !== undefined || (typeof rec[k] === 'object' && rec[k] !== null));
      if (keys.length === 0) return put('{}');
      stack.push({ items: keys.map((k) => rec[k]), keys, next: 0, depth });
      return put('{');
    }
    return put(scalar(v) ?? 'null');
  };

  if (!open(value, 0)) return null;
  while (stack.length > 0) {
    const f = stack[stack.length - 1];
    if (f.next >= f.items.length) {
      stack.pop();
      if (!put(`\n${indent(f.depth)}${f.keys ? '}' : ']'}`)) return null;
      continue;
    }
    const i = f.next++;
    let head = `${i === 0 ? '' : ','}\n${indent(f.depth + 1)}`;
    if (f.keys) head += `${JSON.stringify(f.keys[i])}: `;
    if (!put(head)) return null;
    if (!open(f.items[i], f.depth + 1)) return null;
  }
  return parts.join('');
}

const tooLarge = (): JsonPathResult => ({ ok: false, matches: [], formatted: '', tooLarge: true });

/** Evaluates the expression on the parsed document. */
export function evaluateJsonPath(doc: unknown, expression: string): JsonPathResult {
  const parsed = tokenizeJsonPath(expression);
  if (!parsed.ok) return { ok: false, matches: [], formatted: '', error: parsed.error };
  const budget = newJsonPathBudget();
  let list: unknown[] = [doc];
  for (const token of parsed.tokens) {
    const next = applyToken(list, token, budget);
    if (next === null) return tooLarge();
    list = next;
    if (list.length === 0) break;
  }
  if (list.length === 0) return { ok: true, matches: [], formatted: '[]' };
  const value = list.length === 1 ? list[0] : list;
  const recursive = parsed.tokens.some((t) => t.kind === 'recursive');
  const formatted = (!recursive && renderNative(value)) || renderJsonIndented(value, JSONPATH_OUTPUT_LIMIT);
  if (formatted === null) return tooLarge();
  return { ok: true, matches: list, formatted };
}

/**
 * Without a recursive step the matches are disjoint parts of the document,
 * so their text is no longer than the document's own and the engine's
 * printer (several times faster than ours) is safe to use; a document too
 * deep for it falls back to ours. Answers null when it cannot be used.
 */
function renderNative(value: unknown): string | null {
  try {
    const text = JSON.stringify(value, null, 2);
    return typeof text === 'string' && text.length <= JSONPATH_OUTPUT_LIMIT ? text : null;
  } catch {
    return null;
  }
}

/** A variable name for an extractor of this path: its last identifier, else "extracted_val". */
export function suggestExtractVarName(expression: string): string {
  const runs = expression.match(/[A-Za-z_][A-Za-z0-9_]*/g);
  return runs && runs.length > 0 ? runs[runs.length - 1] : 'extracted_val';
}
