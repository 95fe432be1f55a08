// The page's own cURL parser and printer, which answer "parse_curl_command"
// and "export_curl_command" in the browser preview. They follow the core's
// reader and printer on a smaller set of options.
import type { AuthConfig, BodyConfig, EnvVariable, HttpRequestSpec, KeyValueItem } from '../model/types';
import { DEFAULT_TIMEOUT_MS } from '../model/defaults';
import { MASK, maskSecretText, resolveRequestDraft, trimWhiteSpace } from '../model/resolve';
import { readJson } from '../model/orderedJson';
import { writeJsonSorted } from './json';

export const CURL_ERRORS = {
  empty: 'Empty cURL command',
  unclosedQuote: 'Unclosed quote in cURL command',
  noUrl: 'No URL found in cURL command',
} as const;

/** A failure of the parser: the core's error value for unusable input. */
export interface CurlError {
  code: 'INVALID_INPUT';
  message: string;
}

export type SplitResult = { ok: true; words: string[] } | { ok: false; error: CurlError };

const invalid = (message: string): CurlError => ({ code: 'INVALID_INPUT', message });
const SPACE = /^\p{White_Space}$/u;

export type CommandsResult = { ok: true; commands: string[][] } | { ok: false; error: CurlError };

/**
 * Cuts a pasted script into commands, each a list of words, as a POSIX shell
 * would for the quoting such commands use. A "#" that begins a word outside
 * quotes starts a comment that runs to the end of the line; an unquoted line
 * break, ";", "|", "||" or "&&" ends a command (a lone "&" stays a letter).
 * Commands without words are left out. With `stop`, the walk ends at the
 * first command it accepts.
 */
export function splitShellCommands(input: string, stop: (words: string[]) => boolean = () => false): CommandsResult {
  const text = input.replace(/\\\r\n/g, ' ').replace(/\\\n/g, ' ');
  const commands: string[][] = [];
  let words: string[] = [];
  let word = '';
  let started = false;
  let escape = false;
  let quote: "'" | '"' | null = null;
  const endWord = () => {
    if (started) words.push(word);
    word = '';
    started = false;
  };
  const endCommand = (): boolean => {
    endWord();
    if (words.length === 0) return false;
    commands.push(words);
    words = [];
    return stop(commands[commands.length - 1]);
  };
  const chars = [...text];
  for (let i = 0; i < chars.length; i++) {
    const ch = chars[i];
    if (escape) {
      word += ch;
      started = true;
      escape = false;
    } else if (quote === "'") {
      if (ch === "'") quote = null;
      else word += ch;
    } else if (quote === '"') {
      if (ch === '"') quote = null;
      else if (ch === '\\') escape = true;
      else word += ch;
    } else if (ch === '\n' || ch === ';' || ch === '|' || (ch === '&' && chars[i + 1] === '&')) {
      if (ch === '&' || (ch === '|' && (chars[i + 1] === '|' || chars[i + 1] === '&'))) i++;
      if (endCommand()) return { ok: true, commands };
    } else if (ch === '#' && !started) {
      while (i + 1 < chars.length && chars[i + 1] !== '\n') i++;
    } else if (SPACE.test(ch)) {
      endWord();
    } else if (ch === "'" || ch === '"') {
      quote = ch;
      started = true;
    } else if (ch === '\\') {
      escape = true;
    } else {
      word += ch;
      started = true;
    }
  }
  if (quote !== null) return { ok: false, error: invalid(CURL_ERRORS.unclosedQuote) };
  endCommand();
  return { ok: true, commands };
}

/** The words of the first command of a text, cut as splitShellCommands cuts them. */
export function splitShellWords(input: string): SplitResult {
  const split = splitShellCommands(input, () => true);
  return split.ok ? { ok: true, words: split.commands[0] ?? [] } : split;
}

/** The command the parser reads: the first that starts with "curl" (any case), else the first. */
function firstCurlCommand(input: string): SplitResult {
  const isCurl = (words: string[]) => asciiLower(words[0]) === 'curl';
  const split = splitShellCommands(input, isCurl);
  if (!split.ok) return split;
  return { ok: true, words: split.commands.find(isCurl) ?? split.commands[0] ?? [] };
}

const asciiUpper = (s: string) => s.replace(/[a-z]/g, (c) => c.toUpperCase());
const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

const METHOD_OPTIONS = new Set(['-X', '--request']);
const HEADER_OPTIONS = new Set(['-H', '--header']);
const DATA_OPTIONS = new Set(['-d', '--data', '--data-raw', '--data-ascii', '--data-binary', '--data-urlencode']);
const USER_OPTIONS = new Set(['-u', '--user']);
const GET_OPTIONS = new Set(['-G', '--get']);
// Options whose value is not used but must not be taken for the URL.
const SKIPPED_VALUE_OPTIONS = new Set([
  '-A',
  '--user-agent',
  '-e',
  '--referer',
  '-b',
  '--cookie',
  '-m',
  '--max-time',
  '--connect-timeout',
]);

export type ParseResult = { ok: true; request: HttpRequestSpec } | { ok: false; error: CurlError };

/** The query of a URL as parameters and the URL without it; a URL that does not parse stays as written. */
function splitQuery(url: string): { url: string; params: KeyValueItem[] } {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { url, params: [] };
  }
  const beforeFragment = parsed.href.split('#')[0];
  if (!beforeFragment.includes('?')) return { url, params: [] };
  const params = [...new URLSearchParams(parsed.search)].map(([key, value]) => ({ key, value, enabled: true }));
  parsed.search = '';
  return { url: parsed.href, params };
}

/** Reads a cURL command line into a request (nothing is fetched or read). */
export function parseCurl(command: string, now: () => number = Date.now): ParseResult {
  const split = firstCurlCommand(command ?? '');
  if (!split.ok) return split;
  const words = split.words;
  if (words.length === 0) return { ok: false, error: invalid(CURL_ERRORS.empty) };
  let i = asciiLower(words[0]) === 'curl' ? 1 : 0;

  let url = '';
  let method: string | null = null;
  const headers: KeyValueItem[] = [];
  const data: string[] = [];
  let auth: AuthConfig = { type: 'none' };
  let getMode = false;

  for (; i < words.length; i++) {
    const w = words[i];
    // What follows "--next" belongs to the next request.
    if (w === '--next' || w === '-:') break;
    const takesValue =
      METHOD_OPTIONS.has(w) ||
      HEADER_OPTIONS.has(w) ||
      DATA_OPTIONS.has(w) ||
      USER_OPTIONS.has(w) ||
      SKIPPED_VALUE_OPTIONS.has(w) ||
      w === '--url';
    if (takesValue) {
      // An option without its value at the end has no effect.
      if (i + 1 >= words.length) break;
      const value = words[++i];
      if (METHOD_OPTIONS.has(w)) method = asciiUpper(value);
      else if (HEADER_OPTIONS.has(w)) {
        const colon = value.indexOf(':');
        if (colon < 1) continue;
        const key = trimWhiteSpace(value.slice(0, colon));
        const v = trimWhiteSpace(value.slice(colon + 1));
        if (key === '') continue;
        const bearer = /^bearer\p{White_Space}+/iu.exec(v);
        if (asciiLower(key) === 'authorization' && bearer) {
          auth = { type: 'bearer', token: trimWhiteSpace(v.slice(bearer[0].length)) };
        } else {
          headers.push({ key, value: v, enabled: true });
        }
      } else if (DATA_OPTIONS.has(w)) data.push(value);
      else if (USER_OPTIONS.has(w)) {
        const colon = value.indexOf(':');
        auth =
          colon < 0
            ? { type: 'basic', username: value, password: '' }
            : { type: 'basic', username: value.slice(0, colon), password: value.slice(colon + 1) };
      } else if (w === '--url') url = value;
      continue;
    }
    if (GET_OPTIONS.has(w)) getMode = true;
    else if (!w.startsWith('-') && url === '') url = w;
  }

  if (url === '') return { ok: false, error: invalid(CURL_ERRORS.noUrl) };
  const { url: finalUrl, params } = splitQuery(url);

  let body: BodyConfig = { mode: 'none' };
  let finalMethod: string;
  if (getMode) {
    finalMethod = 'GET';
  } else {
    finalMethod = method ?? (data.length > 0 ? 'POST' : 'GET');
    if (data.length > 0) {
      const content = data.join('&');
      const jsonHeader = headers.some(
        (h) => asciiLower(h.key) === 'content-type' && asciiLower(h.value).includes('json'),
      );
      const looksJson = /^\p{White_Space}*[{[]/u.test(content);
      body = jsonHeader || looksJson ? { mode: 'json', content } : { mode: 'raw', content, content_type: 'text/plain' };
    }
  }

  const last = finalUrl.slice(finalUrl.lastIndexOf('/') + 1);
  return {
    ok: true,
    request: {
      id: `req-${now()}`,
      name: `${finalMethod} ${last === '' ? 'Imported' : last}`,
      method: finalMethod,
      url: finalUrl,
      params,
      headers,
      auth,
      body,
      assertions: [],
      extractors: [],
      timeoutMs: DEFAULT_TIMEOUT_MS,
      followRedirects: true,
    },
  };
}

// ---------------------------------------------------------------------------
// Printer

/** One shell word in single quotes, each single quote written as '\''. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

/** A method that a shell reads as one plain word; any other is quoted. */
export function isBareMethod(method: string): boolean {
  return /^[A-Z0-9._-]+$/.test(method);
}

/** The GraphQL payload: the query and the variables (an empty object when they are not JSON), keys sorted. */
export function graphqlPayload(query: string, variables: string): string {
  const node = readJson(variables ?? '');
  const vars = node ? writeJsonSorted(node) : '{}';
  return `{"query":${JSON.stringify(query ?? '')},"variables":${vars}}`;
}

const hasKey = (item: KeyValueItem) => item && item.enabled && trimWhiteSpace(item.key ?? '') !== '';

/**
 * The secrets that masking looks for: each value as written and as it
 * stands inside a JSON string (a GraphQL payload escapes quotes,
 * backslashes and control characters).
 */
function secretForms(variables: readonly EnvVariable[]): EnvVariable[] {
  const forms: EnvVariable[] = [];
  for (const v of variables ?? []) {
    if (!v || !v.enabled || !v.secret || !v.value) continue;
    forms.push(v);
    const escaped = JSON.stringify(v.value).slice(1, -1);
    if (escaped !== v.value) forms.push({ ...v, value: escaped });
  }
  return forms;
}

/**
 * Prints the request as one cURL command line. Every word that carries
 * request text is masked (when asked) before it is quoted, so a secret that
 * holds a quote is still found; the method is written bare only when it is a
 * plain token.
 */
export function printCurl(request: HttpRequestSpec, variables: readonly EnvVariable[], maskSecrets: boolean): string {
  const r = resolveRequestDraft(request, variables);
  const secrets = maskSecrets ? secretForms(variables) : [];
  const masked = (text: string) => (maskSecrets ? maskSecretText(text, secrets, MASK) : text);
  const words: string[] = ['curl'];
  const data = (text: string) => words.push(shellQuote(masked(text)));

  if (asciiUpper(r.method ?? '') !== 'GET') {
    const m = masked(asciiUpper(r.method ?? ''));
    words.push('-X', isBareMethod(m) ? m : shellQuote(m));
  }

  const pairs = (r.params ?? []).filter(hasKey).map((p) => `${p.key}=${p.value}`);
  let url = r.url ?? '';
  if (pairs.length > 0) url += (url.includes('?') ? '&' : '?') + pairs.join('&');
  data(url);

  for (const h of (r.headers ?? []).filter(hasKey)) {
    words.push('-H');
    data(`${h.key}: ${h.value}`);
  }

  const auth = r.auth;
  if (auth.type === 'bearer') {
    if (auth.token !== '') {
      words.push('-H');
      data(`Authorization: Bearer ${auth.token}`);
    }
  } else if (auth.type === 'basic') {
    words.push('-u');
    data(`${auth.username}:${auth.password}`);
  } else if (auth.type === 'api_key') {
    // An api key meant for the query is not printed at all.
    if (auth.in_location === 'header' && auth.key !== '') {
      words.push('-H');
      data(`${auth.key}: ${auth.value}`);
    }
  }

  const body = r.body;
  if (body.mode === 'json' || body.mode === 'raw') {
    words.push('--data-raw');
    data(body.content);
  } else if (body.mode === 'form') {
    const text = (body.fields ?? [])
      .filter(hasKey)
      .map((f) => `${f.key}=${f.value}`)
      .join('&');
    if (text !== '') {
      // "-d @name" would make curl read and send a local file.
      words.push(text.startsWith('@') ? '--data-raw' : '-d');
      data(text);
    }
  } else if (body.mode === 'graphql') {
    words.push('--data-raw');
    data(graphqlPayload(body.query, body.variables));
  }
  return words.join(' ');
}
