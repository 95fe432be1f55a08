// Client code snippets for the request being edited: the target table, the
// normaliser and one writer per target, and the masking of the result.

import type { EnvVariable, HttpRequestSpec } from '../types';
import { maskSecretText } from '../resolve';
import { normalizeForCodegen, type NormalizedCodeRequest } from './normalize';
import { REDACTED, wellFormed } from './quote';
import { writeCurl } from './curl';
import { writePowerShell } from './powershell';
import { writeJavaScriptFetch } from './javascriptFetch';
import { writeTypeScriptAxios } from './typescriptAxios';
import { writePythonRequests } from './pythonRequests';
import { writeGoHttp } from './goHttp';
import { writeRustReqwest } from './rustReqwest';
import { writeJavaHttpClient } from './javaHttpClient';
import { writeUnsendable } from './unsendable';

export { normalizeForCodegen, type NormalizedCodeRequest } from './normalize';
export { REDACTED } from './quote';

export type CodeTargetId =
  | 'curl'
  | 'powershell'
  | 'javascript-fetch'
  | 'typescript-axios'
  | 'python-requests'
  | 'go-http'
  | 'rust-reqwest'
  | 'java-httpclient';

export interface CodeTarget {
  id: CodeTargetId;
  label: string;
  extension: string;
}

/** The targets in the order of the dialog's buttons. */
export const codeTargets: readonly CodeTarget[] = [
  { id: 'curl', label: 'cURL (Bash)', extension: 'sh' },
  { id: 'powershell', label: 'PowerShell', extension: 'ps1' },
  { id: 'javascript-fetch', label: 'JavaScript (fetch)', extension: 'js' },
  { id: 'typescript-axios', label: 'TypeScript (axios)', extension: 'ts' },
  { id: 'python-requests', label: 'Python (requests)', extension: 'py' },
  { id: 'go-http', label: 'Go (net/http)', extension: 'go' },
  { id: 'rust-reqwest', label: 'Rust (reqwest)', extension: 'rs' },
  { id: 'java-httpclient', label: 'Java (HttpClient)', extension: 'java' },
];

const writers: Record<CodeTargetId, (n: NormalizedCodeRequest) => string> = {
  curl: writeCurl,
  powershell: writePowerShell,
  'javascript-fetch': writeJavaScriptFetch,
  'typescript-axios': writeTypeScriptAxios,
  'python-requests': writePythonRequests,
  'go-http': writeGoHttp,
  'rust-reqwest': writeRustReqwest,
  'java-httpclient': writeJavaHttpClient,
};

export function isCodeTargetId(id: string): id is CodeTargetId {
  return Object.prototype.hasOwnProperty.call(writers, id);
}

export interface GenerateOptions {
  /** Keep secret placeholders and hide secret values (on by default). */
  maskSecrets?: boolean;
}

/**
 * The snippet of one target for the request. With masking on (the default),
 * secret variables stay as their placeholders and any secret value left in
 * the request shows as "<REDACTED>": each text is masked before the writer
 * escapes it, and the finished snippet once more. A request the app would
 * refuse (its method is not an HTTP token) gives a snippet that says so and
 * sends nothing.
 */
export function generateClientCode(
  request: HttpRequestSpec,
  variables: readonly EnvVariable[],
  target: CodeTargetId,
  options: GenerateOptions = {},
): string {
  const mask = options.maskSecrets ?? true;
  const write = writers[target];
  if (!write) throw new Error(`unknown code target: ${String(target)}`);
  const normalized = normalizeForCodegen(request, variables, mask);
  const text = normalized.sendable ? write(normalized) : writeUnsendable(target, normalized.method);
  if (!mask) return text;
  const vars = variables ?? [];
  const wellFormedVars = vars.map((v) => (v && typeof v.value === 'string' ? { ...v, value: wellFormed(v.value) } : v));
  return maskSecretText(maskSecretText(text, vars, REDACTED), wellFormedVars, REDACTED);
}
