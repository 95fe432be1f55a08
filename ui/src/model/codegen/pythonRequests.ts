// The "python-requests" target.

import type { NormalizedCodeRequest } from './normalize';
import { prettyJson } from './json';
import { REDACTED, jsString, percentEncode, splitUrl } from './quote';
import { hasNonAscii, hasRepeatedKey, mergedHeaders, scriptBodyPlan } from './shared';

/**
 * A Python str literal, or, when the text holds characters outside ASCII,
 * its UTF-8 bytes: requests and http.client would send a str body or header
 * as Latin-1 (failing on anything beyond it).
 */
function pyBytesOrStr(text: string): string {
  return hasNonAscii(text) ? `${jsString(text)}.encode("utf-8")` : jsString(text);
}

/**
 * The URL as urllib3 (under requests) sends it: after the authority, every
 * character outside letters, digits, - . _ ~ ! $ & ' ( ) * + , ; = : @ / ?
 * percent-encoded, and escapes in upper case. A "%" that starts no escape
 * is written "%25" here: urllib3 would then encode every "%" of the part,
 * escapes included. A {{placeholder}} and the mask stay readable.
 */
const KEPT = new RegExp(`(\\{\\{[^}]+\\}\\}|${REDACTED})`);

export function pythonUrl(url: string): string {
  const { head, path, query, fragment } = splitUrl(url);
  const encoded = (path + query)
    .split(KEPT)
    .map((part, i) =>
      i % 2 === 1
        ? part
        : part.replace(/%[0-9A-Fa-f]{2}|[^A-Za-z0-9._~!$&'()*+,;=:@/?%-]+|%/g, (m) =>
            /^%[0-9A-Fa-f]{2}$/.test(m) ? m.toUpperCase() : percentEncode(m),
          ),
    )
    .join('');
  return head + encoded + fragment;
}

/**
 * Whether requests would send the URL as it is written. It re-quotes a URL:
 * it encodes what is outside its safe set, decodes escapes of unreserved
 * characters (so "%7E" goes out as "~") and writes escapes in upper case.
 */
export function requestsKeepsUrl(written: string): boolean {
  // A masked snippet does not run; its placeholders and masks count as sent.
  const url = written.split(KEPT).filter((_, i) => i % 2 === 0).join('');
  if (!/^[A-Za-z0-9!#$%&'()*+,/:;=?@[\]~_.-]*$/.test(url)) return false;
  for (const m of url.matchAll(/%(.?.?)/g)) {
    const hex = m[1];
    if (!/^[0-9A-F]{2}$/.test(hex)) return false;
    if (/[A-Za-z0-9~_.-]/.test(String.fromCharCode(parseInt(hex, 16)))) return false;
  }
  return true;
}

export function writePythonRequests(n: NormalizedCodeRequest): string {
  const plan = scriptBodyPlan(n, 'python');
  // A GraphQL body goes as the compact text the app sends; requests' json=
  // would add spaces and escape everything outside ASCII.
  const compact = plan.kind === 'value' && n.bodyMode === 'graphql';
  const url = pythonUrl(n.url);
  const keepsUrl = requestsKeepsUrl(url);
  const lines = [compact ? 'import json' : null, 'import requests', '', `url = ${jsString(url)}`].filter(
    (l): l is string => l !== null,
  );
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
    payloadArg = compact ? 'data=json.dumps(payload, separators=(",", ":"), ensure_ascii=False).encode("utf-8")' : 'json=payload';
  } else if (plan.kind === 'text') {
    lines.push(`payload = ${pyBytesOrStr(plan.text)}`);
    payloadArg = 'data=payload';
  }
  const args = [jsString(n.method), 'url'];
  if (headers.length > 0) args.push('headers=headers');
  if (payloadArg) args.push(payloadArg);
  if (keepsUrl) {
    lines.push('', `response = requests.request(${args.join(', ')})`);
  } else {
    lines.push(
      '',
      'session = requests.Session()',
      `prepared = session.prepare_request(requests.Request(${args.join(', ')}))`,
      '# requests would re-encode the URL; it goes out exactly as written.',
      'prepared.url = url',
      'settings = session.merge_environment_settings(prepared.url, {}, None, None, None)',
      'response = session.send(prepared, **settings)',
    );
  }
  lines.push('print(response.status_code)', 'print(response.text)');
  return lines.join('\n');
}
