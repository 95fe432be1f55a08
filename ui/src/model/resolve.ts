// The page's own variable resolution, secret masking and the resolved preview
// of a URL. With the shell present, sending, running, benchmarking and the
// cURL export are resolved by the core; this is for what the page shows or
// hands over itself (preview, stream sessions, code snippets, the browser
// preview's stand-in core).

import type { AuthConfig, BodyConfig, EnvVariable, HttpRequestSpec, KeyValueItem } from './types';

/** The mask shown in place of a secret value: eight U+2022 BULLET characters. */
export const MASK = '\u2022'.repeat(8);

/** The test domain of "$randomEmail" (the core uses the same). */
export const RANDOM_EMAIL_DOMAIN = 'example.com';

export interface DynamicVariableEntry {
  token: string;
  zh: string;
  en: string;
}

export const dynamicVariableCatalog: readonly DynamicVariableEntry[] = [
  { token: '{{$uuid}}', zh: '随机 UUID v4', en: 'Random UUID v4' },
  { token: '{{$guid}}', zh: '随机 GUID (UUID 别名)', en: 'Random GUID (UUID alias)' },
  { token: '{{$timestamp}}', zh: 'Unix 秒级时间戳', en: 'Unix timestamp (sec)' },
  { token: '{{$timestampMs}}', zh: 'Unix 毫秒时间戳', en: 'Unix timestamp (ms)' },
  { token: '{{$isoTimestamp}}', zh: 'ISO-8601 UTC 时间', en: 'ISO-8601 UTC timestamp' },
  { token: '{{$randomInt}}', zh: '随机整数 (1000–999999)', en: 'Random integer (1000–999999)' },
  { token: '{{$randomString}}', zh: '12 位随机字母数字', en: '12-char alphanumeric' },
  { token: '{{$randomHex}}', zh: '16 位小写十六进制', en: '16-char lowercase hex' },
  { token: '{{$randomEmail}}', zh: '随机测试邮箱', en: 'Random test email' },
];

/** The entry's label in the page's language: Chinese for "zh-CN", English otherwise. */
export function dynamicVariableLabel(entry: DynamicVariableEntry, locale: string): string {
  return locale === 'zh-CN' ? entry.zh : entry.en;
}

export interface ResolveOptions {
  /** Leave a secret variable's placeholder as "{{name}}" instead of its value. */
  preserveSecretPlaceholders?: boolean;
  /** Compute the nine dynamic values (on by default). */
  resolveDynamic?: boolean;
}

interface CryptoLike {
  getRandomValues?: (array: Uint8Array) => Uint8Array;
  randomUUID?: () => string;
}

function platformCrypto(): CryptoLike | undefined {
  const c = (globalThis as { crypto?: CryptoLike }).crypto;
  return c && typeof c === 'object' ? c : undefined;
}

/** n random bytes: the platform's cryptographic generator when there is one. */
export function randomBytes(n: number): Uint8Array {
  const count = Math.max(0, Math.floor(Number.isFinite(n) ? n : 0));
  const out = new Uint8Array(count);
  const c = platformCrypto();
  if (c && typeof c.getRandomValues === 'function') {
    // getRandomValues takes at most 65536 bytes per call.
    for (let at = 0; at < count; at += 65536) {
      c.getRandomValues(out.subarray(at, Math.min(count, at + 65536)));
    }
    return out;
  }
  for (let i = 0; i < count; i++) out[i] = Math.floor(Math.random() * 256);
  return out;
}

function hex2(b: number): string {
  return b.toString(16).padStart(2, '0');
}

/** A random version 4 UUID in lower-case 8-4-4-4-12 form. */
export function randomUuid(): string {
  const c = platformCrypto();
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      // not offered here (e.g. an insecure context): build one below
    }
  }
  const b = randomBytes(16);
  b[6] = 0x40 | (b[6] & 0x0f);
  b[8] = 0x80 | (b[8] & 0x3f);
  const h = Array.from(b, hex2).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const ALPHANUMERIC = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const LOWER_ALPHANUMERIC = 'abcdefghijklmnopqrstuvwxyz0123456789';

function charsFrom(alphabet: string, count: number): string {
  return Array.from(randomBytes(count), (b) => alphabet[b % alphabet.length]).join('');
}

/** The value of one of the nine dynamic names (trimmed, exact case), computed afresh; else undefined. */
export function dynamicValue(name: string): string | undefined {
  if (!name.startsWith('$')) return undefined;
  switch (name) {
    case '$uuid':
    case '$guid':
      return randomUuid();
    case '$timestamp':
      return String(Math.floor(Date.now() / 1000));
    case '$timestampMs':
      return String(Date.now());
    case '$isoTimestamp':
      return new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
    case '$randomInt': {
      const b = randomBytes(4);
      const n = (b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)) >>> 0;
      return String(1000 + (n % 999000));
    }
    case '$randomString':
      return charsFrom(ALPHANUMERIC, 12);
    case '$randomHex':
      return Array.from(randomBytes(8), hex2).join('');
    case '$randomEmail':
      return `user_${charsFrom(LOWER_ALPHANUMERIC, 8)}@${RANDOM_EMAIL_DOMAIN}`;
    default:
      return undefined;
  }
}

// Names and keys are trimmed of Unicode White_Space, as the core trims them.
// Every White_Space character is a single UTF-16 unit.
const SPACE_UNIT = /^\p{White_Space}$/u;

/** The text without Unicode white space at either end. */
export function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && SPACE_UNIT.test(text[start])) start++;
  while (end > start && SPACE_UNIT.test(text[end - 1])) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

/** The enabled variables under their trimmed keys; a later key replaces an earlier one. */
function variableMap(variables: readonly EnvVariable[]): Map<string, EnvVariable> {
  const map = new Map<string, EnvVariable>();
  for (const v of variables) {
    if (!v || !v.enabled) continue;
    const key = trimWhiteSpace(v.key ?? '');
    if (key !== '') map.set(key, v);
  }
  return map;
}

/**
 * Replaces {{name}} placeholders by variable values or dynamic values, in one
 * left-to-right pass; replaced text is never scanned again. A placeholder is
 * "{{", a name of one or more characters none of which is "}", and "}}"; the
 * name is trimmed. Unknown names leave the placeholder as written.
 */
export function resolveTemplate(
  text: string,
  variables: readonly EnvVariable[],
  options: ResolveOptions = {},
): string {
  if (typeof text !== 'string' || !text.includes('{{')) return text;
  const preserveSecrets = options.preserveSecretPlaceholders ?? false;
  const resolveDynamic = options.resolveDynamic ?? true;
  const map = variableMap(variables);
  const valueOf = (placeholder: string, inner: string): string => {
    const name = trimWhiteSpace(inner);
    if (resolveDynamic && name.startsWith('$')) {
      const value = dynamicValue(name);
      if (value !== undefined) return value;
    }
    const v = map.get(name);
    if (v) return preserveSecrets && v.secret ? `{{${name}}}` : v.value;
    return placeholder;
  };
  // Linear scan: the first "}" after a "{{" decides. When it does not start a
  // "}}" (or nothing lies between), no placeholder can begin before it.
  let out = '';
  let pos = 0;
  for (;;) {
    const open = text.indexOf('{{', pos);
    if (open < 0) break;
    const close = text.indexOf('}', open + 2);
    if (close < 0) break;
    if (close === open + 2 || text[close + 1] !== '}') {
      out += text.slice(pos, close + 1);
      pos = close + 1;
      continue;
    }
    out += text.slice(pos, open) + valueOf(text.slice(open, close + 2), text.slice(open + 2, close));
    pos = close + 2;
  }
  return out + text.slice(pos);
}

function secretValues(variables: readonly EnvVariable[]): string[] {
  const out: string[] = [];
  for (const v of variables) {
    if (v && v.enabled && v.secret && typeof v.value === 'string' && v.value !== '') out.push(v.value);
  }
  return out;
}

/**
 * Replaces every stretch of text covered by an occurrence of any needle by the
 * mask. Occurrences are all found in the original text (overlapping ones too)
 * and overlapping stretches merge into one mask, so no part of a secret stays
 * visible because another secret's mask cut into it. Where occurrences do not
 * overlap this is the plain left-to-right replacement.
 */
function maskNeedles(text: string, needles: readonly string[], mask: string): string {
  const starts: number[] = [];
  const ends: number[] = [];
  let needlesFound = 0;
  for (const needle of needles) {
    if (needle === '') continue;
    const before = starts.length;
    for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
      starts.push(at);
      ends.push(at + needle.length);
    }
    if (starts.length > before) needlesFound++;
  }
  if (starts.length === 0) return text;
  const order = starts.map((_, i) => i);
  // One needle's occurrences are already in ascending order.
  if (needlesFound > 1) order.sort((p, q) => starts[p] - starts[q] || ends[q] - ends[p]);
  let out = '';
  let written = 0;
  let i = 0;
  while (i < order.length) {
    const start = starts[order[i]];
    let end = ends[order[i]];
    i++;
    while (i < order.length && starts[order[i]] < end) {
      end = Math.max(end, ends[order[i]]);
      i++;
    }
    out += text.slice(written, start) + mask;
    written = end;
  }
  return out + text.slice(written);
}

/** Hides the values of the enabled, non-empty secret variables behind the mask. */
export function maskSecretText(text: string, variables: readonly EnvVariable[], mask: string = MASK): string {
  if (typeof text !== 'string' || text === '') return text;
  return maskNeedles(text, secretValues(variables), mask);
}

/** The ways a secret can be spelt inside a URL, besides as written. */
function urlSpellings(value: string): string[] {
  const forms = new Set<string>([value]);
  const add = (f: () => string) => {
    try {
      const s = f();
      forms.add(s);
      forms.add(s.replace(/%[0-9A-F]{2}/g, (m) => m.toLowerCase()));
    } catch {
      // a lone surrogate cannot be percent-encoded: nothing to add
    }
  };
  add(() => encodeURIComponent(value));
  add(() => encodeURIComponent(value).replace(/%20/g, '+'));
  add(() => encodeURI(value));
  add(() => new URLSearchParams([['', value]]).toString().slice(1));
  return [...forms];
}

/** Percent-encodes a masked piece as a URI component, leaving the mask itself readable. */
function encodeMaskedComponent(piece: string, mask: string): string {
  return piece
    .split(mask)
    .map((part) => {
      try {
        return encodeURIComponent(part);
      } catch {
        return encodeURIComponent(part.replace(/[\uD800-\uDFFF]/g, '\uFFFD'));
      }
    })
    .join(mask);
}

/**
 * The "Resolved Preview" text of a URL and its query params. Each piece (the
 * url, every param key and value) is resolved and masked before it is
 * percent-encoded, and the joined text is masked once more (a secret can also
 * arise where pieces meet, or be typed already encoded), so that a secret
 * shows in no spelling: not as written, not percent-encoded (in either case
 * of hex), not with "+" for spaces, not form-encoded.
 */
export function resolvedPreviewUrl(
  url: string,
  params: readonly KeyValueItem[],
  variables: readonly EnvVariable[],
): string {
  const needles = secretValues(variables).flatMap(urlSpellings);
  const piece = (text: string) => maskNeedles(resolveTemplate(text ?? '', variables), needles, MASK);
  let out = piece(url ?? '');
  const pairs = (params ?? [])
    .filter((p) => p && p.enabled && trimWhiteSpace(p.key ?? '') !== '')
    .map((p) => `${encodeMaskedComponent(piece(p.key), MASK)}=${encodeMaskedComponent(piece(p.value ?? ''), MASK)}`);
  if (pairs.length > 0) out += (out.includes('?') ? '&' : '?') + pairs.join('&');
  return maskNeedles(out, needles, MASK);
}

function resolveItems(items: readonly KeyValueItem[], variables: readonly EnvVariable[], options: ResolveOptions): KeyValueItem[] {
  return (items ?? []).map((item) => ({
    ...item,
    key: resolveTemplate(item.key, variables, options),
    value: resolveTemplate(item.value, variables, options),
  }));
}

function resolveAuth(auth: AuthConfig, variables: readonly EnvVariable[], options: ResolveOptions): AuthConfig {
  const r = (t: string) => resolveTemplate(t, variables, options);
  switch (auth?.type) {
    case 'bearer':
      return { type: 'bearer', token: r(auth.token) };
    case 'basic':
      return { type: 'basic', username: r(auth.username), password: r(auth.password) };
    case 'api_key':
      return { type: 'api_key', key: r(auth.key), value: r(auth.value), in_location: auth.in_location };
    default:
      return { type: 'none' };
  }
}

function resolveBody(body: BodyConfig, variables: readonly EnvVariable[], options: ResolveOptions): BodyConfig {
  const r = (t: string) => resolveTemplate(t, variables, options);
  switch (body?.mode) {
    case 'json':
      return { mode: 'json', content: r(body.content) };
    case 'raw':
      return { mode: 'raw', content: r(body.content), content_type: r(body.content_type) };
    case 'form':
      return { mode: 'form', fields: resolveItems(body.fields, variables, options) };
    case 'graphql':
      return { mode: 'graphql', query: r(body.query), variables: r(body.variables) };
    default:
      return { mode: 'none' };
  }
}

/** A copy of the draft with its url, params, headers, auth and body texts resolved. */
export function resolveRequestDraft(
  draft: HttpRequestSpec,
  variables: readonly EnvVariable[],
  options: ResolveOptions = {},
): HttpRequestSpec {
  return {
    ...draft,
    url: resolveTemplate(draft.url, variables, options),
    params: resolveItems(draft.params, variables, options),
    headers: resolveItems(draft.headers, variables, options),
    auth: resolveAuth(draft.auth, variables, options),
    body: resolveBody(draft.body, variables, options),
  };
}
