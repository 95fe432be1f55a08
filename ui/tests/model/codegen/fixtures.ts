// Small builders for the code generator's tests.
import type { EnvVariable, HttpRequestSpec, KeyValueItem } from '../../../src/model/types';
import { makeRequest } from '../../support/requests';

export function request(over: Partial<HttpRequestSpec> = {}): HttpRequestSpec {
  return makeRequest({ id: 'r1', name: 'probe', ...over });
}

export const kv = (key: string, value: string, enabled = true): KeyValueItem => ({ key, value, enabled });

export const variable = (key: string, value: string, secret = false, enabled = true): EnvVariable => ({
  key,
  value,
  secret,
  enabled,
});

/** The lines of a snippet. */
export const lines = (text: string) => text.split('\n');
