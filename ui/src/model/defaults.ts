// Built-in data the interface shows before the core has answered, and the
// records the interface makes itself. The starter collection, the starter
// environments and the default mock rules match what the core writes.
import type {
  AppSettings,
  CollectionFile,
  EnvironmentsFile,
  HttpRequestSpec,
  MockRule,
  ProxyStatus,
  MockStatus,
} from './types';

export const PRODUCT_NAME = 'Harbinet';
export const PRODUCT_VERSION = '0.2.1';
export const APP_IDENTIFIER = 'dev.harbinet.app';
/** Our own web domain, which the capture proxy leaves alone by default. */
export const VENDOR_HOST_PATTERN = '*.harbinet.dev';

export const DEFAULT_PROXY_PORT = 8899;
export const DEFAULT_MOCK_PORT = 9099;
export const DEFAULT_TIMEOUT_MS = 15000;

export function defaultProxyExcludeHosts(): string[] {
  return [VENDOR_HOST_PATTERN, '*.local'];
}

export function defaultSettings(): AppSettings {
  return {
    theme: 'light',
    locale: 'zh-CN',
    workspacePath: './harbinet-workspace',
    defaultTimeoutMs: DEFAULT_TIMEOUT_MS,
    followRedirects: true,
    proxyPort: DEFAULT_PROXY_PORT,
    mockPort: DEFAULT_MOCK_PORT,
    proxyExcludeHosts: defaultProxyExcludeHosts(),
  };
}

export function starterCollection(): CollectionFile {
  return {
    id: 'starter-api',
    name: 'Starter API',
    fileName: 'starter-api.yaml',
    description: 'Git-friendly YAML collection for quick Harbinet verification.',
    requests: [
      {
        id: 'req-health',
        name: 'Health Check',
        method: 'GET',
        url: '{{baseUrl}}/api/health',
        params: [],
        headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
        auth: { type: 'none' },
        body: { mode: 'none' },
        assertions: [
          { id: 'a1', kind: 'status_equals', target: '', expected: '200', enabled: true },
          { id: 'a2', kind: 'json_field_equals', target: 'status', expected: 'ok', enabled: true },
        ],
        extractors: [],
        timeoutMs: DEFAULT_TIMEOUT_MS,
        followRedirects: true,
      },
      {
        id: 'req-create-item',
        name: 'Create Resource',
        method: 'POST',
        url: '{{baseUrl}}/api/items',
        params: [],
        headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }],
        auth: { type: 'bearer', token: '{{apiToken}}' },
        body: { mode: 'json', content: '{\n  "name": "zorbl-probe",\n  "active": true\n}' },
        assertions: [{ id: 'a3', kind: 'duration_lt', target: '', expected: '1000', enabled: true }],
        extractors: [],
        timeoutMs: DEFAULT_TIMEOUT_MS,
        followRedirects: true,
      },
    ],
  };
}

export function defaultEnvironments(): EnvironmentsFile {
  const profile = (id: string, name: string, baseUrl: string, token: string) => ({
    id,
    name,
    variables: [
      { key: 'baseUrl', value: baseUrl, secret: false, enabled: true },
      { key: 'apiToken', value: token, secret: true, enabled: true },
    ],
  });
  return {
    activeId: 'dev',
    profiles: [
      profile('dev', 'Dev', 'http://127.0.0.1:9099', 'zz-tst-mock-creds'),
      profile('staging', 'Staging', 'https://staging.example.com', ''),
      profile('prod', 'Prod', 'https://api.example.com', ''),
    ],
  };
}

export function defaultMockRules(): MockRule[] {
  const headers = () => [{ key: 'Content-Type', value: 'application/json', enabled: true }];
  return [
    {
      id: 'mock-health',
      name: 'Health Check',
      method: 'GET',
      path: '/api/health',
      matchPrefix: false,
      status: 200,
      delayMs: 0,
      headers: headers(),
      body: `{"status":"ok","service":"harbinet-mock","version":"${PRODUCT_VERSION}"}`,
      enabled: true,
      hitCount: 0,
    },
    {
      id: 'mock-items',
      name: 'Create Resource',
      method: 'POST',
      path: '/api/items',
      matchPrefix: true,
      status: 201,
      delayMs: 25,
      headers: headers(),
      body: '{"created":true,"id":"item-001","engine":"harbinet"}',
      enabled: true,
      hitCount: 0,
    },
  ];
}

export function initialProxyStatus(): ProxyStatus {
  return { running: false, port: DEFAULT_PROXY_PORT, capturedCount: 0 };
}

export function initialMockStatus(): MockStatus {
  return { running: false, port: DEFAULT_MOCK_PORT, rules: defaultMockRules() };
}

// ---------------------------------------------------------------------------
// Ids made in the interface (the core's own ids are UUIDs).

/** `n` characters of a random fraction written in base 36. */
function base36(n: number): string {
  return Math.random().toString(36).slice(2, 2 + n).padEnd(n, '0');
}

export const ids = {
  request: () => `req-${Date.now()}-${base36(4)}`,
  collection: () => `col-${Date.now()}`,
  assertion: () => `a-${Date.now()}`,
  extractor: () => `ext-${Date.now()}-${base36(3)}`,
  replay: () => `replay-${Date.now()}`,
};

/** The request the interface makes whenever it creates one. */
export function defaultRequest(name = 'New Request'): HttpRequestSpec {
  return {
    id: ids.request(),
    name,
    method: 'GET',
    url: '{{baseUrl}}/api/health',
    params: [],
    headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
    auth: { type: 'none' },
    body: { mode: 'none' },
    assertions: [],
    extractors: [],
    timeoutMs: DEFAULT_TIMEOUT_MS,
    followRedirects: true,
  };
}
