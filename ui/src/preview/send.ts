// The browser preview's stand-in for sending a request: nothing leaves the
// page; the answer is an echo of the resolved request, with the request's
// assertions and extractors evaluated on it.
import type {
  AssertionResult,
  EnvVariable,
  ExtractionResult,
  HttpRequestSpec,
  HttpResponseData,
  KeyValueItem,
  ResponseExtractor,
} from '../model/types';
import { MASK, resolveRequestDraft, trimWhiteSpace } from '../model/resolve';
import { evaluateJsonPath } from '../model/jsonpath';
import { formatBody } from '../model/body';

/** What the simulation needs of the clock. */
export interface PreviewClock {
  /** Milliseconds since 1970. */
  now(): number;
  /** A monotonic reading in milliseconds. */
  monotonic(): number;
  sleep(ms: number): Promise<void>;
}

export const browserClock: PreviewClock = {
  now: () => Date.now(),
  monotonic: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms))),
};

/** How long a simulated send takes, and the least duration it reports. */
export const SEND_DELAY_MS = 90;
export const MIN_SEND_DURATION_MS = 12;

export const PREVIEW_HEADERS: readonly KeyValueItem[] = [
  { key: 'content-type', value: 'application/json', enabled: true },
  { key: 'x-harbinet-mode', value: 'browser-preview', enabled: true },
];

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The body of the simulated answer: the resolved request echoed back. */
export function echoBody(resolved: HttpRequestSpec): string {
  return JSON.stringify(
    {
      status: 'ok',
      previewMode: true,
      echo: { method: resolved.method, url: resolved.url, params: resolved.params },
      service: 'harbinet-preview',
    },
    null,
    2,
  );
}

/** One result per enabled assertion; the echo always answers 200. */
export function previewAssertions(request: HttpRequestSpec, durationMs: number): AssertionResult[] {
  return (request.assertions ?? [])
    .filter((a) => a && a.enabled)
    .map((a) => {
      const base = { ruleId: a.id, kind: a.kind, target: a.target, expected: a.expected };
      switch (a.kind) {
        case 'status_equals':
          return { ...base, actual: '200', passed: trimWhiteSpace(a.expected ?? '') === '200' };
        case 'duration_lt':
          return { ...base, actual: `${durationMs}ms`, passed: true };
        default:
          return { ...base, actual: 'ok', passed: true };
      }
    });
}

/**
 * The value an extractor finds in the answer: a JSONPath's first match (a
 * text as it is, anything else as JSON), or a header's value; a regular
 * expression finds nothing here.
 */
function extractValue(extractor: ResponseExtractor, headers: readonly KeyValueItem[], body: string): string | null {
  const expression = trimWhiteSpace(extractor.expression ?? '');
  switch (extractor.source) {
    case 'json_path': {
      const parsed = formatBody(body);
      if (!parsed.isJson) return null;
      const result = evaluateJsonPath(parsed.value, expression);
      if (!result.ok || result.matches.length === 0) return null;
      const first = result.matches[0];
      return typeof first === 'string' ? first : JSON.stringify(first);
    }
    case 'header': {
      const name = expression.toLowerCase();
      const found = headers.find((h) => h.key.toLowerCase() === name);
      return found ? found.value : null;
    }
    default:
      return null;
  }
}

/**
 * One result per active extractor (enabled, expression not blank). With
 * hideSecrets, a found secret value reads as the mask.
 */
export function previewExtractions(
  request: HttpRequestSpec,
  headers: readonly KeyValueItem[],
  body: string,
  hideSecrets: boolean,
): ExtractionResult[] {
  return (request.extractors ?? [])
    .filter((x) => x && x.enabled && trimWhiteSpace(x.expression ?? '') !== '')
    .map((x) => {
      const value = extractValue(x, headers, body);
      return {
        extractorId: x.id,
        name: trimWhiteSpace(x.name ?? '') !== '' ? x.name : x.targetVar,
        targetVar: trimWhiteSpace(x.targetVar ?? ''),
        source: x.source,
        expression: x.expression,
        value: value !== null && hideSecrets && x.secret ? MASK : value,
        secret: x.secret,
        matched: value !== null,
        error: null,
      };
    });
}

/** Answers a request as the preview does: after a short wait, 200 with the echo. */
export async function simulateSend(
  request: HttpRequestSpec,
  variables: readonly EnvVariable[],
  clock: PreviewClock,
): Promise<HttpResponseData> {
  const resolved = resolveRequestDraft(request, variables ?? []);
  const start = clock.monotonic();
  await clock.sleep(SEND_DELAY_MS);
  const durationMs = Math.max(MIN_SEND_DURATION_MS, Math.round(clock.monotonic() - start));
  const body = echoBody(resolved);
  const headers = PREVIEW_HEADERS.map((h) => ({ ...h }));
  return {
    status: 200,
    statusText: 'OK',
    durationMs,
    sizeBytes: utf8Length(body),
    headers,
    body,
    contentType: 'application/json',
    finalUrl: resolved.url,
    assertions: previewAssertions(request, durationMs),
    extractedVars: previewExtractions(request, headers, body, false),
    truncated: false,
  };
}
