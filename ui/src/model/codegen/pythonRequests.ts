// The "python-requests" target.

import type { NormalizedCodeRequest } from './normalize';
import { prettyJson } from './json';
import { jsString } from './quote';
import { hasNonAscii, hasRepeatedKey, mergedHeaders, scriptBodyPlan } from './shared';

/**
 * A Python str literal, or, when the text holds characters outside ASCII,
 * its UTF-8 bytes: requests and http.client would send a str body or header
 * as Latin-1 (failing on anything beyond it).
 */
function pyBytesOrStr(text: string): string {
  return hasNonAscii(text) ? `${jsString(text)}.encode("utf-8")` : jsString(text);
}

export function writePythonRequests(n: NormalizedCodeRequest): string {
  const plan = scriptBodyPlan(n, 'python');
  const lines = ['import requests', '', `url = ${jsString(n.url)}`];
  const headers = mergedHeaders(n.headers);
  if (headers.length > 0) {
    lines.push('headers = {');
    for (const h of headers) lines.push(`    ${jsString(h.key)}: ${pyBytesOrStr(h.value)},`);
    lines.push('}');
  }
  let payloadArg: string | null = null;
  if (plan.kind === 'form') {
    // A dictionary keeps one value per key; a list of pairs keeps them all.
    if (hasRepeatedKey(n.formFields)) {
      lines.push('payload = [');
      for (const f of n.formFields) lines.push(`    (${jsString(f.key)}, ${jsString(f.value)}),`);
      lines.push(']');
    } else {
      lines.push('payload = {');
      for (const f of n.formFields) lines.push(`    ${jsString(f.key)}: ${jsString(f.value)},`);
      lines.push('}');
    }
    payloadArg = 'data=payload';
  } else if (plan.kind === 'value') {
    lines.push(`payload = ${prettyJson(plan.doc, 4, 'python')}`);
    payloadArg = 'json=payload';
  } else if (plan.kind === 'text') {
    lines.push(`payload = ${pyBytesOrStr(plan.text)}`);
    payloadArg = 'data=payload';
  }
  const args = [jsString(n.method), 'url'];
  if (headers.length > 0) args.push('headers=headers');
  if (payloadArg) args.push(payloadArg);
  lines.push('', `response = requests.request(${args.join(', ')})`);
  lines.push('print(response.status_code)', 'print(response.text)');
  return lines.join('\n');
}
