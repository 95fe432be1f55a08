// Edit operations of the request editor. Each one takes the draft and answers
// a new draft (the old one is never changed), so the view hands the result
// straight to setActiveRequest and nothing is stored until Save.
import type {
  AssertionKind,
  AssertionRule,
  AuthConfig,
  BodyConfig,
  ExtractorSource,
  HttpRequestSpec,
  KeyValueItem,
  ResponseExtractor,
} from './types';
import { ids } from './defaults';

export const HTTP_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'] as const;

export type RequestTab = 'params' | 'headers' | 'auth' | 'body' | 'graphql' | 'assertions' | 'extract';
export const REQUEST_TABS: readonly RequestTab[] = [
  'params',
  'headers',
  'auth',
  'body',
  'graphql',
  'assertions',
  'extract',
];

export type AuthType = AuthConfig['type'];
export const AUTH_TYPES: readonly AuthType[] = ['none', 'bearer', 'basic', 'api_key'];

/** The four body modes that have a button; graphql is edited on its own tab. */
export type BodyMode = Exclude<BodyConfig['mode'], 'graphql'>;
export const BODY_MODES: readonly BodyMode[] = ['none', 'json', 'form', 'raw'];

export const ASSERTION_KINDS: readonly AssertionKind[] = [
  'status_equals',
  'duration_lt',
  'body_contains',
  'header_exists',
  'json_field_equals',
];

export const EXTRACTOR_SOURCES: readonly { value: ExtractorSource; label: string }[] = [
  { value: 'json_path', label: 'JSONPath' },
  { value: 'header', label: 'Header' },
  { value: 'regex', label: 'Regex' },
];

export const JSON_BODY_TEMPLATE = '{\n  \n}';

// ---------------------------------------------------------------------------
// Lists (params, headers, form fields) and the draft's own fields

/** A list the draft may lack (records written by hand or older files). */
function listOf<T>(items: readonly T[] | null | undefined): T[] {
  return items ? [...items] : [];
}

export function emptyItem(): KeyValueItem {
  return { key: '', value: '', enabled: true };
}

export function addItem(items: readonly KeyValueItem[]): KeyValueItem[] {
  return [...listOf(items), emptyItem()];
}

export function updateItem(items: readonly KeyValueItem[], index: number, patch: Partial<KeyValueItem>): KeyValueItem[] {
  return listOf(items).map((item, i) => (i === index ? { ...item, ...patch } : item));
}

export function removeItem<T>(items: readonly T[], index: number): T[] {
  return listOf(items).filter((_, i) => i !== index);
}

export function setName(draft: HttpRequestSpec, name: string): HttpRequestSpec {
  return { ...draft, name };
}

export function setMethod(draft: HttpRequestSpec, method: string): HttpRequestSpec {
  return { ...draft, method };
}

export function setUrl(draft: HttpRequestSpec, url: string): HttpRequestSpec {
  return { ...draft, url };
}

/** A picked dynamic variable goes at the very end of the URL, whatever it ends with. */
export function appendToUrl(draft: HttpRequestSpec, token: string): HttpRequestSpec {
  return { ...draft, url: draft.url + token };
}

export function setParams(draft: HttpRequestSpec, params: KeyValueItem[]): HttpRequestSpec {
  return { ...draft, params };
}

export function setHeaders(draft: HttpRequestSpec, headers: KeyValueItem[]): HttpRequestSpec {
  return { ...draft, headers };
}

/** The method select lists the seven methods, plus the draft's own when it is another one. */
export function methodOptions(current: string): string[] {
  return (HTTP_METHODS as readonly string[]).includes(current) ? [...HTTP_METHODS] : [...HTTP_METHODS, current];
}

// ---------------------------------------------------------------------------
// Auth

export function authDefaults(type: AuthType): AuthConfig {
  switch (type) {
    case 'none':
      return { type: 'none' };
    case 'bearer':
      return { type: 'bearer', token: '' };
    case 'basic':
      return { type: 'basic', username: '', password: '' };
    case 'api_key':
      return { type: 'api_key', key: 'X-API-Key', value: '', in_location: 'header' };
  }
}

/** Choosing a type always writes its defaults, also when it is already chosen. */
export function switchAuth(draft: HttpRequestSpec, type: AuthType): HttpRequestSpec {
  return { ...draft, auth: authDefaults(type) };
}

/** Changes fields of the current auth; a draft whose auth is of another type is left as it is. */
export function patchAuth<T extends AuthType>(
  draft: HttpRequestSpec,
  type: T,
  patch: Partial<Omit<Extract<AuthConfig, { type: T }>, 'type'>>,
): HttpRequestSpec {
  if (draft.auth?.type !== type) return draft;
  return { ...draft, auth: { ...draft.auth, ...patch } as AuthConfig };
}

/** The api key's location: "query" stays, anything else is stored as "header". */
export function apiKeyLocation(choice: string): 'header' | 'query' {
  return choice === 'query' ? 'query' : 'header';
}

// ---------------------------------------------------------------------------
// Body and GraphQL

export function bodyDefaults(mode: BodyMode): BodyConfig {
  switch (mode) {
    case 'none':
      return { mode: 'none' };
    case 'json':
      return { mode: 'json', content: JSON_BODY_TEMPLATE };
    case 'raw':
      return { mode: 'raw', content: '', content_type: 'text/plain' };
    case 'form':
      return { mode: 'form', fields: [] };
  }
}

/** Choosing a mode always writes its defaults, also when it is already chosen. */
export function switchBody(draft: HttpRequestSpec, mode: BodyMode): HttpRequestSpec {
  return { ...draft, body: bodyDefaults(mode) };
}

/** Changes fields of the current body; a draft whose body is of another mode is left as it is. */
export function patchBody<M extends BodyConfig['mode']>(
  draft: HttpRequestSpec,
  mode: M,
  patch: Partial<Omit<Extract<BodyConfig, { mode: M }>, 'mode'>>,
): HttpRequestSpec {
  if (draft.body?.mode !== mode) return draft;
  return { ...draft, body: { ...draft.body, ...patch } as BodyConfig };
}

/** The body mode whose button is highlighted; none for a graphql body. */
export function highlightedBodyMode(body: BodyConfig): BodyMode | null {
  return body.mode === 'graphql' ? null : body.mode;
}

export function setFormFields(draft: HttpRequestSpec, fields: KeyValueItem[]): HttpRequestSpec {
  return { ...draft, body: { mode: 'form', fields } };
}

/** What the GraphQL tab shows: the graphql body's texts, else an empty query and "{}". */
export function graphqlFields(body: BodyConfig): { query: string; variables: string } {
  return body.mode === 'graphql' ? { query: body.query, variables: body.variables } : { query: '', variables: '{}' };
}

/** Typing on the GraphQL tab makes the draft a POST with a graphql body. */
export function setGraphql(
  draft: HttpRequestSpec,
  patch: { query?: string; variables?: string },
): HttpRequestSpec {
  const current = graphqlFields(draft.body);
  return {
    ...draft,
    method: 'POST',
    body: {
      mode: 'graphql',
      query: patch.query ?? current.query,
      variables: patch.variables ?? current.variables,
    },
  };
}

// ---------------------------------------------------------------------------
// Assertions

/**
 * "a-" + the time in ms. Two rules added within one millisecond would share
 * an id, and the core reports results by rule id, so a taken time moves on
 * to the next free millisecond.
 */
export function assertionId(existing: readonly { id: string }[], now = Date.now()): string {
  const taken = new Set(existing.map((a) => a.id));
  let ms = now;
  while (taken.has(`a-${ms}`)) ms += 1;
  return `a-${ms}`;
}

export function newAssertion(existing: readonly AssertionRule[] = [], now = Date.now()): AssertionRule {
  return { id: assertionId(existing, now), kind: 'status_equals', target: '', expected: '200', enabled: true };
}

export function addAssertion(draft: HttpRequestSpec, now = Date.now()): HttpRequestSpec {
  const assertions = listOf(draft.assertions);
  return { ...draft, assertions: [...assertions, newAssertion(assertions, now)] };
}

export function updateAssertion(draft: HttpRequestSpec, index: number, patch: Partial<AssertionRule>): HttpRequestSpec {
  return {
    ...draft,
    assertions: listOf(draft.assertions).map((a, i) => (i === index ? { ...a, ...patch } : a)),
  };
}

export function removeAssertion(draft: HttpRequestSpec, index: number): HttpRequestSpec {
  return { ...draft, assertions: removeItem(listOf(draft.assertions), index) };
}

// ---------------------------------------------------------------------------
// Extractors

/** The draft's extractors; a draft without the list has none. */
export function extractorsOf(draft: HttpRequestSpec): ResponseExtractor[] {
  return listOf(draft.extractors);
}

/**
 * "ext-" + ms + "-" + 3 base-36 characters. The random part can repeat
 * within one millisecond; a few fresh draws make a clash with the draft's
 * own extractors practically impossible.
 */
export function extractorId(existing: readonly { id: string }[], make: () => string = ids.extractor): string {
  const taken = new Set(existing.map((e) => e.id));
  let id = make();
  for (let i = 0; i < 16 && taken.has(id); i++) id = make();
  return id;
}

export function newExtractor(existing: readonly ResponseExtractor[] = []): ResponseExtractor {
  return {
    id: extractorId(existing),
    enabled: true,
    name: '',
    source: 'json_path',
    expression: '$.data.token',
    targetVar: 'auth_token',
    secret: false,
  };
}

export function addExtractor(draft: HttpRequestSpec): HttpRequestSpec {
  const extractors = extractorsOf(draft);
  return { ...draft, extractors: [...extractors, newExtractor(extractors)] };
}

/**
 * The extractor that the response filter proposes: a json_path rule with
 * the trimmed filter text, named and targeted by the suggested name.
 * Answers null for a blank filter.
 */
export function extractorFromFilter(
  existing: readonly ResponseExtractor[],
  filterText: string,
  suggestName: (expression: string) => string,
): ResponseExtractor | null {
  const expression = filterText.trim();
  if (expression === '') return null;
  const name = suggestName(expression);
  return {
    id: extractorId(existing),
    enabled: true,
    name,
    source: 'json_path',
    expression,
    targetVar: name,
    secret: false,
  };
}

export function addExtractorFromFilter(
  draft: HttpRequestSpec,
  filterText: string,
  suggestName: (expression: string) => string,
): { draft: HttpRequestSpec; extractor: ResponseExtractor } | null {
  const extractors = extractorsOf(draft);
  const extractor = extractorFromFilter(extractors, filterText, suggestName);
  if (!extractor) return null;
  return { draft: { ...draft, extractors: [...extractors, extractor] }, extractor };
}

/** Editing the target variable names the extractor after it as well. */
export function updateExtractor(
  draft: HttpRequestSpec,
  index: number,
  patch: Partial<ResponseExtractor>,
): HttpRequestSpec {
  const withName = patch.targetVar !== undefined ? { ...patch, name: patch.targetVar } : patch;
  return {
    ...draft,
    extractors: extractorsOf(draft).map((e, i) => (i === index ? { ...e, ...withName } : e)),
  };
}

export function removeExtractor(draft: HttpRequestSpec, index: number): HttpRequestSpec {
  return { ...draft, extractors: removeItem(extractorsOf(draft), index) };
}

export function expressionPlaceholder(source: ExtractorSource): string {
  switch (source) {
    case 'json_path':
      return '$.data.token';
    case 'header':
      return 'x-auth-token';
    case 'regex':
      return '"token":"([^"]+)"';
  }
}

// ---------------------------------------------------------------------------
// Badges and sending

export function enabledCount(items: readonly { enabled: boolean }[] | null | undefined): number {
  return listOf(items).filter((i) => i.enabled).length;
}

/** The count badges of the tabs that have one (shown when above zero). */
export function tabBadges(draft: HttpRequestSpec): Partial<Record<RequestTab, number>> {
  return {
    params: enabledCount(draft.params),
    headers: enabledCount(draft.headers),
    assertions: enabledCount(draft.assertions),
    extract: enabledCount(draft.extractors),
  };
}

export interface SendTarget {
  getState: () => { httpLoading: boolean };
  sendHttp: () => Promise<void>;
}

/**
 * Send, unless a send is already in flight. The state is read at the moment
 * of the key press (not from the last render), and sendHttp raises the
 * loading flag before it awaits anything, so a second Enter that arrives
 * before the page repaints still finds the flag up.
 */
export function sendUnlessBusy(target: SendTarget): boolean {
  if (target.getState().httpLoading) return false;
  void target.sendHttp();
  return true;
}
