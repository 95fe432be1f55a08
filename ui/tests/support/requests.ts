// The records the tests start from, with every field set: each test names
// what it cares about in `overrides`.
import type { HttpRequestSpec, ProxyEntry } from '../../src/model/types';

/** A plain GET with no params, headers, auth, body, assertions or extractors. */
export function makeRequest(overrides: Partial<HttpRequestSpec> = {}): HttpRequestSpec {
  return {
    id: 'req-1',
    name: 'Probe',
    method: 'GET',
    url: 'http://h/p',
    params: [],
    headers: [],
    auth: { type: 'none' },
    body: { mode: 'none' },
    assertions: [],
    extractors: [],
    timeoutMs: 15000,
    followRedirects: true,
    ...overrides,
  };
}

/** A captured GET answered 200 with no headers and empty bodies. */
export function makeProxyEntry(overrides: Partial<ProxyEntry> = {}): ProxyEntry {
  return {
    id: 'e1',
    timestampMs: 1,
    method: 'GET',
    url: 'http://127.0.0.1:1/',
    status: 200,
    durationMs: 1,
    requestHeaders: [],
    responseHeaders: [],
    requestBodyPreview: '',
    responseBodyPreview: '',
    sizeBytes: 0,
    ...overrides,
  };
}
