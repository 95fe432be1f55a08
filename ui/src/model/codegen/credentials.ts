// The credentials typed into a request, hidden in a masked snippet by the
// rule the collection export follows: the bearer token, the basic password,
// the api key's value and the value of every sensitive header in the header
// table become the mask unless they are empty (or blank) or exactly one
// placeholder (the user name and the api key's name and place stay).

import type { HttpRequestSpec, KeyValueItem } from '../types';
import { trimWhiteSpace } from '../resolve';

/** The header names whose values are credentials, in lower case. */
const SENSITIVE_HEADERS: ReadonlySet<string> = new Set([
  'authorization',
  'proxy-authorization',
  'cookie',
  'set-cookie',
  'x-api-key',
  'x-auth-token',
]);

/** Whether a header name, trimmed and compared under ASCII case folding, names a credential. */
export function isSensitiveHeader(name: string): boolean {
  return SENSITIVE_HEADERS.has(trimWhiteSpace(name).replace(/[A-Z]+/g, (s) => s.toLowerCase()));
}

/**
 * Whether the value, trimmed, is exactly one placeholder: longer than four
 * characters, "{{" first, "}}" last, and no "}}" between them.
 */
export function isSinglePlaceholder(value: string): boolean {
  const t = trimWhiteSpace(value);
  return t.length > 4 && t.startsWith('{{') && t.endsWith('}}') && !t.slice(2, -2).includes('}}');
}

/** The value, or the mask when it is a credential typed in (not empty, not one placeholder). */
export function maskCredential(value: string, mask: string): string {
  if (trimWhiteSpace(value) === '' || isSinglePlaceholder(value)) return value;
  return mask;
}

/** The headers with the value of each sensitive one masked; the others, and the names, as they are. */
function maskSensitiveHeaders(headers: readonly KeyValueItem[], mask: string): KeyValueItem[] {
  return headers.map((h) =>
    h && typeof h.key === 'string' && typeof h.value === 'string' && isSensitiveHeader(h.key)
      ? { ...h, value: maskCredential(h.value, mask) }
      : h,
  );
}

/** The request with its authorisation credentials and its sensitive header values masked. */
export function maskOwnCredentials(request: HttpRequestSpec, mask: string): HttpRequestSpec {
  const shown = Array.isArray(request.headers) ? { ...request, headers: maskSensitiveHeaders(request.headers, mask) } : request;
  const auth = shown.auth;
  if (!auth) return shown;
  switch (auth.type) {
    case 'bearer':
      return { ...shown, auth: { ...auth, token: maskCredential(auth.token ?? '', mask) } };
    case 'basic':
      return { ...shown, auth: { ...auth, password: maskCredential(auth.password ?? '', mask) } };
    case 'api_key':
      return { ...shown, auth: { ...auth, value: maskCredential(auth.value ?? '', mask) } };
    default:
      return shown;
  }
}
