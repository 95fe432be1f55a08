// What the response pane shows, as plain data: which of its four states is
// up, the labels of the view buttons and chips, the extracted-variable chips
// and the assertion rows. No React here.
import type { Dictionary, Locale } from '../../i18n';
import type { AssertionResult, ExtractionResult, HttpResponseData } from '../../model/types';
import { formatDuration, formatSize, statusTone, type Tone } from '../../model/format';
import { MASK } from '../../model/resolve';

export type ResponseView = 'pretty' | 'headers' | 'assertions' | 'diff' | 'raw';
export const RESPONSE_VIEWS: readonly ResponseView[] = ['pretty', 'headers', 'assertions', 'diff', 'raw'];

export type PaneContent =
  | { kind: 'sending' }
  | { kind: 'error'; text: string }
  | { kind: 'empty' }
  | { kind: 'response'; response: HttpResponseData };

/** Sending wins over an error, an error over a held response. */
export function paneContent(s: {
  httpLoading: boolean;
  bodyLoading?: boolean;
  httpError: string | null;
  response: HttpResponseData | null;
}): PaneContent {
  // The head of a long response shows while its body is still on its way.
  if (s.httpLoading && !(s.bodyLoading && s.response)) return { kind: 'sending' };
  if (s.httpError !== null && s.httpError !== undefined) return { kind: 'error', text: s.httpError };
  if (!s.response) return { kind: 'empty' };
  return { kind: 'response', response: s.response };
}

// curl's words for a connection nobody accepted: "Failed to connect to
// 127.0.0.1 port 9099 after 0 ms: Couldn't connect to server".
const REFUSED_CONNECT = /Failed to connect to (\S+?) port (\d+)\b/i;
const LOOPBACK_HOST = /^(?:localhost|127(?:\.\d{1,3}){3}|\[?::1\]?)$/i;

/**
 * Whether a failed send was refused on the loopback port that the mock
 * server is set to while the mock server is stopped: the pane then says so
 * and where to start it (the starter request calls the mock server).
 */
export function mockServerStopped(
  error: string,
  mock: { running: boolean; port: number },
  settingsMockPort: number,
): boolean {
  if (mock.running) return false;
  const hit = REFUSED_CONNECT.exec(error);
  if (!hit || !LOOPBACK_HOST.test(hit[1])) return false;
  const port = Number(hit[2]);
  return port === mock.port || port === settingsMockPort;
}

export interface AssertionCounts {
  passed: number;
  total: number;
}

export function assertionCounts(results: readonly AssertionResult[]): AssertionCounts {
  let passed = 0;
  for (const r of results) if (r.passed) passed++;
  return { passed, total: results.length };
}

/** The label of one view button; headers and assertions carry their counts. */
export function viewButtonLabel(t: Dictionary, view: ResponseView, response: HttpResponseData): string {
  switch (view) {
    case 'pretty':
      return t.respPretty;
    case 'headers':
      return `${t.respHeaders} (${response.headers.length})`;
    case 'assertions': {
      const c = assertionCounts(response.assertions);
      return `${t.respAssertions} (${c.passed}/${c.total})`;
    }
    case 'diff':
      return t.respDiff;
    case 'raw':
      return t.respRaw;
  }
}

export interface StatusChip {
  text: string;
  tone: Tone;
}

export function statusChip(status: number, statusText: string): StatusChip {
  return { text: statusText ? `${status} ${statusText}` : String(status), tone: statusTone(status) };
}

export function metricChips(response: HttpResponseData): { duration: string; size: string } {
  return { duration: formatDuration(response.durationMs), size: formatSize(response.sizeBytes) };
}

export interface ExtractedChip {
  key: string;
  text: string;
  matched: boolean;
}

/** One chip per extraction result, in the response's order; secrets never show their value. */
export function extractedChips(results: readonly ExtractionResult[]): ExtractedChip[] {
  return results.map((r, i) => {
    const label = r.targetVar.trim() !== '' ? r.targetVar : r.name;
    const value = !r.matched ? '(miss)' : r.secret ? MASK : (r.value ?? '');
    return { key: `${r.extractorId}:${i}`, text: `${label} = ${value}`, matched: r.matched };
  });
}

/** The results that "Apply to Env" writes: matched, with a value. */
export function applicableExtractions(results: readonly ExtractionResult[]): ExtractionResult[] {
  return results.filter((r) => r.matched && r.value !== null && r.value !== undefined);
}

export interface AssertionRow {
  key: string;
  passed: boolean;
  kind: string;
  target: string;
  detail: string;
}

export function assertionRows(results: readonly AssertionResult[]): AssertionRow[] {
  return results.map((r, i) => ({
    key: `${r.ruleId}:${i}`,
    passed: r.passed,
    kind: r.kind,
    target: r.target !== '' ? `[${r.target}]` : '',
    detail: `expected: ${r.expected !== '' ? r.expected : '(exists)'} · actual: ${r.actual}`,
  }));
}

// The filter chip's one text that the dictionaries do not carry: a result
// whose matches would not fit the page's budget.
const FILTER_TOO_LARGE: Record<Locale, string> = {
  en: 'Result too large to show',
  'zh-CN': '匹配结果过大，无法显示',
};

export function filterTooLargeText(locale: Locale): string {
  return FILTER_TOO_LARGE[locale] ?? FILTER_TOO_LARGE['zh-CN'];
}
