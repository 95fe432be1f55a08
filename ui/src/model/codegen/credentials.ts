// The credentials written into a request's own authorisation, hidden in a
// masked snippet by the rule the collection export follows: the bearer
// token, the basic password and the api key's value become the mask unless
// they are empty or exactly one placeholder (the user name and the api
// key's name and place stay).

import type { HttpRequestSpec } from '../types';
import { trimWhiteSpace } from '../resolve';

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

/** The request with its own authorisation credentials masked. */
export function maskOwnCredentials(request: HttpRequestSpec, mask: string): HttpRequestSpec {
  const auth = request.auth;
  if (!auth) return request;
  switch (auth.type) {
    case 'bearer':
      return { ...request, auth: { ...auth, token: maskCredential(auth.token ?? '', mask) } };
    case 'basic':
      return { ...request, auth: { ...auth, password: maskCredential(auth.password ?? '', mask) } };
    case 'api_key':
      return { ...request, auth: { ...auth, value: maskCredential(auth.value ?? '', mask) } };
    default:
      return request;
  }
}
