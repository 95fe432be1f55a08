// Turns the request being edited into the one flat record that the snippet
// writers read: resolved, with the query, the authorisation and the body's
// content type folded in, and, when secrets are masked, every text masked
// before any writer escapes or encodes it.

import type { BodyConfig, EnvVariable, HttpRequestSpec, KeyValueItem } from '../types';
import { maskSecretText, resolveRequestDraft, trimWhiteSpace } from '../resolve';
import { maskOwnCredentials } from './credentials';
import { readJson, sentGraphqlVariables } from './json';
import { REDACTED, formEncode, formEncodeMasked, percentEncode, splitUrl, wellFormed } from './quote';

export type CodeBodyMode = BodyConfig['mode'];

export interface NormalizedCodeRequest {
  /** Upper case, never empty. */
  method: string;
  /**
   * Whether the method is an HTTP token. The app refuses any other method,
   * so a snippet for such a request sends nothing.
   */
  sendable: boolean;
  /** The final URL with the query parameters appended. */
  url: string;
  /** Every header to send, authorisation and content type included, keys trimmed. */
  headers: KeyValueItem[];
  /** "username:password" for basic authorisation, else null. */
  basicCurlUser: string | null;
  bodyMode: CodeBodyMode;
  /** The body as it goes on the wire (empty for "none"). */
  bodyText: string;
  /** The form fields that are sent (empty unless the mode is "form"). */
  formFields: KeyValueItem[];
}

const PLACEHOLDER = /\{\{[^}]+\}\}/;
const SINGLE_PLACEHOLDER = /^\{\{[^}]+\}\}$/;

const TCHAR = /^[A-Za-z0-9!#$%&'*+\-.^_`|~]+$/;

/** Whether a text is an HTTP token (a valid method or header name). */
export function isToken(text: string): boolean {
  return TCHAR.test(text);
}

/** Whether a header value can go on the wire: no control character but the tab. */
export function isValidHeaderValue(value: string): boolean {
  return !/[\x00-\x08\x0A-\x1F\x7F]/.test(value);
}

function asciiUpper(text: string): string {
  return text.replace(/[a-z]+/g, (s) => s.toUpperCase());
}

function base64Utf8(text: string): string {
  let binary = '';
  for (const b of new TextEncoder().encode(text)) binary += String.fromCharCode(b);
  return btoa(binary);
}

function wellFormedItems(items: readonly KeyValueItem[] | undefined): KeyValueItem[] {
  return (items ?? []).map((i) => ({ ...i, key: wellFormed(i.key ?? ''), value: wellFormed(i.value ?? '') }));
}

function wellFormedDraft(d: HttpRequestSpec): HttpRequestSpec {
  const w = wellFormed;
  const auth = d.auth;
  const body = d.body;
  return {
    ...d,
    method: w(d.method ?? ''),
    url: w(d.url ?? ''),
    params: wellFormedItems(d.params),
    headers: wellFormedItems(d.headers),
    auth:
      auth.type === 'bearer'
        ? { type: 'bearer', token: w(auth.token) }
        : auth.type === 'basic'
          ? { type: 'basic', username: w(auth.username), password: w(auth.password) }
          : auth.type === 'api_key'
            ? { type: 'api_key', key: w(auth.key), value: w(auth.value), in_location: auth.in_location }
            : { type: 'none' },
    body:
      body.mode === 'json'
        ? { mode: 'json', content: w(body.content) }
        : body.mode === 'raw'
          ? { mode: 'raw', content: w(body.content), content_type: w(body.content_type) }
          : body.mode === 'form'
            ? { mode: 'form', fields: wellFormedItems(body.fields) }
            : body.mode === 'graphql'
              ? { mode: 'graphql', query: w(body.query), variables: w(body.variables) }
              : { mode: 'none' },
  };
}

/** The enabled secret values that masking hides, each as written and with lone surrogates replaced. */
function secretVariables(variables: readonly EnvVariable[]): EnvVariable[] {
  const out: EnvVariable[] = [];
  for (const v of variables ?? []) {
    if (!v || !v.enabled || !v.secret || typeof v.value !== 'string' || v.value === '') continue;
    out.push(v);
    const w = wellFormed(v.value);
    if (w !== v.value) out.push({ ...v, value: w });
  }
  return out;
}

/** Secret variables that stand for the other spellings of each value, built by `spell`. */
function spelled(secrets: readonly EnvVariable[], spell: (value: string) => string[]): EnvVariable[] {
  const out: EnvVariable[] = [...secrets];
  for (const v of secrets) {
    for (const s of spell(v.value)) if (s !== '' && s !== v.value) out.push({ ...v, value: s });
  }
  return out;
}

/** The value as it appears inside a JSON string. */
function jsonSpellings(value: string): string[] {
  const inner = JSON.stringify(value).slice(1, -1);
  return inner === value ? [] : [inner];
}

/** The value as it may appear percent-encoded in a URL. */
function urlSpellings(value: string): string[] {
  const enc = percentEncode(value);
  return [enc, enc.replace(/%[0-9A-F]{2}/g, (m) => m.toLowerCase()), enc.replace(/%20/g, '+'), formEncode(value)];
}

/**
 * The URL as the app sends it, with the query pairs (already encoded)
 * appended: the URL parsed and written back by the WHATWG URL rules, as the
 * app parses it, so a client that takes the text as it stands sends the
 * same request target. Placeholders and masks stay readable where they are.
 * The pairs follow the URL's own query after "&", or start it (an empty
 * query "?" is replaced, as the app does); a fragment, which is never sent,
 * stays at the end. A URL that does not parse is written as `wireUrl` has it.
 */
export function sentUrl(url: string, query: string): string {
  const kept: string[] = [];
  let stamp = 'hbkept';
  while (url.toLowerCase().includes(stamp)) stamp += 'q';
  const marked = url.replace(/\{\{[^}]+\}\}|<REDACTED>/g, (m) => {
    kept.push(m);
    return `${stamp}${kept.length - 1}z`;
  });
  const restore = (text: string) =>
    kept.length ? text.replace(new RegExp(`${stamp}([0-9]+)z`, 'g'), (_, i: string) => kept[Number(i)]) : text;
  let parsed: URL | null = null;
  try {
    parsed = new URL(marked);
  } catch {
    parsed = null;
  }
  if (parsed === null) {
    const wire = wireUrl(url);
    if (query === '') return wire;
    const hash = wire.indexOf('#');
    const base = hash < 0 ? wire : wire.slice(0, hash);
    const fragment = hash < 0 ? '' : wire.slice(hash);
    const sep = base.endsWith('?') ? '' : base.includes('?') ? '&' : '?';
    return base + sep + query + fragment;
  }
  // The app also encodes "^" in a path, as the URL Standard now asks; not
  // every parser of the page's engines does yet.
  const withPath = (href: string) => {
    const tail = parsed.pathname + parsed.search + parsed.hash;
    if (!href.endsWith(tail) || !parsed.pathname.includes('^')) return href;
    return href.slice(0, href.length - tail.length) + parsed.pathname.replace(/\^/g, '%5E') + parsed.search + parsed.hash;
  };
  if (query === '') return restore(withPath(parsed.href));
  const fragment = parsed.hash;
  parsed.hash = '';
  const base = withPath(parsed.href);
  const sep = parsed.search !== '' ? '&' : base.endsWith('?') ? '' : '?';
  return restore(base) + sep + query + restore(fragment);
}

/**
 * The path, query and fragment of a URL with what can never go on the wire
 * as it stands percent-encoded: control characters, space, the quote marks
 * " < >, characters outside ASCII, and a "%" that does not start an escape.
 * The scheme and authority are left alone (a host is not percent-encoded).
 */
export function wireUrl(url: string): string {
  const { head, path, query, fragment } = splitUrl(url);
  const rest = path + query + fragment;
  const encoded = rest
    .split(REDACTED)
    .map((part) =>
      part.replace(/%(?![0-9A-Fa-f]{2})|[\x00-\x20"<>\x7F]|[^\x00-\x7F]+/g, (m) => (m === '%' ? '%25' : percentEncode(m))),
    )
    .join(REDACTED);
  return head + encoded;
}

/**
 * Appends one header, replacing every header of the same name (ignoring
 * case), as the app does for the authorisation; a header the app would not
 * send (`sent` false: an invalid name or value) adds nothing and replaces
 * nothing.
 */
function setHeader(headers: KeyValueItem[], key: string, value: string, sent: boolean): void {
  if (!sent) return;
  const lower = key.toLowerCase();
  for (let i = headers.length - 1; i >= 0; i--) {
    if (headers[i].key.toLowerCase() === lower) headers.splice(i, 1);
  }
  headers.push({ key, value, enabled: true });
}

/**
 * Resolves and flattens the request for the snippet writers. With
 * `keepSecretPlaceholders` (the mask setting) the placeholders of secret
 * variables stay as written and every secret value left in a text is
 * replaced by "<REDACTED>" before the text is encoded.
 *
 * Headers the app would not send (a name that is not a token, a value with
 * a line break or another control character) are left out, as the app
 * leaves them out; the authorisation header replaces a header of the same
 * name, as it does when the app sends the request.
 */
export function normalizeForCodegen(
  request: HttpRequestSpec,
  variables: readonly EnvVariable[],
  keepSecretPlaceholders: boolean,
): NormalizedCodeRequest {
  const vars = variables ?? [];
  // Masked, the credentials typed into the request's own authorisation are
  // hidden too, as the collection export hides them.
  const shown = keepSecretPlaceholders ? maskOwnCredentials(request, REDACTED) : request;
  const r = wellFormedDraft(
    resolveRequestDraft(shown, vars, { resolveDynamic: true, preserveSecretPlaceholders: keepSecretPlaceholders }),
  );
  // What the app would send: the texts with every secret resolved. Whether
  // a header goes out is decided on these, so a masked snippet leaves out
  // what the unmasked one and the app leave out (a secret with a line break).
  const real = keepSecretPlaceholders
    ? wellFormedDraft(resolveRequestDraft(request, vars, { resolveDynamic: true, preserveSecretPlaceholders: false }))
    : r;
  const sentHeader = (key: string, value: string) => isToken(key) && isValidHeaderValue(value);
  const secrets = keepSecretPlaceholders ? secretVariables(vars) : [];
  const jsonSecrets = spelled(secrets, jsonSpellings);
  const urlSecrets = spelled(secrets, urlSpellings);
  const hide = (text: string) => (secrets.length ? maskSecretText(text, secrets, REDACTED) : text);
  const hideJson = (text: string) => (secrets.length ? maskSecretText(text, jsonSecrets, REDACTED) : text);
  const hideUrl = (text: string) => (secrets.length ? maskSecretText(text, urlSecrets, REDACTED) : text);
  const holdsSecret = (text: string) => secrets.length > 0 && hide(text) !== text;

  // 1. Method.
  const method = asciiUpper(trimWhiteSpace(r.method)) || 'GET';
  const sendable = isToken(asciiUpper(trimWhiteSpace(real.method)) || 'GET');

  // 2. Query: the enabled params, then an api key that goes into the query.
  const pairs: [string, string][] = [];
  for (const p of r.params) {
    if (!p.enabled) continue;
    const key = trimWhiteSpace(p.key);
    if (key !== '') pairs.push([key, p.value]);
  }
  const auth = r.auth;
  if (auth.type === 'api_key' && auth.in_location === 'query' && trimWhiteSpace(auth.key) !== '') {
    pairs.push([trimWhiteSpace(auth.key), auth.value]);
  }

  // 3. URL, the pairs form-encoded as the app writes them (a space as "+").
  const query = pairs
    .map(([key, value]) => {
      const trimmed = trimWhiteSpace(value);
      const v = keepSecretPlaceholders && SINGLE_PLACEHOLDER.test(trimmed) ? trimmed : formEncodeMasked(hide(value));
      return `${formEncodeMasked(hide(key))}=${v}`;
    })
    .join('&');
  const url = sentUrl(hideUrl(trimWhiteSpace(r.url)), query);

  // 4. Headers, then the authorisation.
  const headers: KeyValueItem[] = [];
  r.headers.forEach((h, i) => {
    const sent = real.headers[i] ?? h;
    if (!h.enabled) return;
    const key = trimWhiteSpace(h.key);
    if (key === '' || !sentHeader(trimWhiteSpace(sent.key), sent.value)) return;
    headers.push({ key, value: h.value, enabled: true });
  });
  const realAuth = real.auth;
  let basicCurlUser: string | null = null;
  if (auth.type === 'bearer') {
    const token = trimWhiteSpace(auth.token);
    const realToken = realAuth.type === 'bearer' ? trimWhiteSpace(realAuth.token) : token;
    if (token !== '') setHeader(headers, 'Authorization', `Bearer ${token}`, realToken !== '' && sentHeader('Authorization', `Bearer ${realToken}`));
  } else if (auth.type === 'basic') {
    const { username, password } = auth;
    const redacted =
      keepSecretPlaceholders &&
      (PLACEHOLDER.test(username) ||
        PLACEHOLDER.test(password) ||
        holdsSecret(username) ||
        holdsSecret(password) ||
        password.includes(REDACTED));
    setHeader(headers, 'Authorization', redacted ? `Basic ${REDACTED}` : `Basic ${base64Utf8(`${username}:${password}`)}`, true);
    basicCurlUser = `${hide(username)}:${hide(password)}`;
  } else if (auth.type === 'api_key' && auth.in_location === 'header') {
    const key = trimWhiteSpace(auth.key);
    const sent = realAuth.type === 'api_key' ? { key: trimWhiteSpace(realAuth.key), value: realAuth.value } : { key, value: auth.value };
    if (key !== '') setHeader(headers, key, auth.value, sent.key !== '' && sentHeader(sent.key, sent.value));
  }

  // 5. Body, with its content type unless one is listed.
  const body = r.body;
  let bodyText = '';
  let formFields: KeyValueItem[] = [];
  let contentType: string | null = null;
  switch (body.mode) {
    case 'json':
      bodyText = body.content;
      contentType = 'application/json';
      break;
    case 'raw':
      bodyText = body.content;
      contentType = trimWhiteSpace(body.content_type) || 'text/plain';
      if (real.body.mode === 'raw' && !isValidHeaderValue(trimWhiteSpace(real.body.content_type))) contentType = null;
      break;
    case 'form':
      formFields = body.fields
        .filter((f) => f.enabled && trimWhiteSpace(f.key) !== '')
        .map((f) => ({ key: hide(f.key), value: hide(f.value), enabled: true }));
      bodyText = formFields.map((f) => `${formEncodeMasked(f.key)}=${formEncodeMasked(f.value)}`).join('&');
      contentType = 'application/x-www-form-urlencoded';
      break;
    case 'graphql': {
      const variablesDoc = readJson(body.variables);
      const variablesText = variablesDoc ? sentGraphqlVariables(variablesDoc) : '{}';
      bodyText = `{"query":${JSON.stringify(body.query)},"variables":${variablesText}}`;
      contentType = 'application/json';
      break;
    }
    default:
      break;
  }
  if (body.mode !== 'form') bodyText = hideJson(bodyText);
  if (
    contentType !== null &&
    isValidHeaderValue(contentType) &&
    !headers.some((h) => h.key.toLowerCase() === 'content-type')
  ) {
    headers.push({ key: 'Content-Type', value: contentType, enabled: true });
  }

  return {
    method: hide(method),
    sendable,
    url,
    headers: headers.map((h) => ({ key: hide(h.key), value: hide(h.value), enabled: true })),
    basicCurlUser,
    bodyMode: body.mode,
    bodyText,
    formFields,
  };
}
