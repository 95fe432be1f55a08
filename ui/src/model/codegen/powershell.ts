// The "powershell" target: Invoke-RestMethod with single-quoted strings.

import type { NormalizedCodeRequest } from './normalize';
import { hasBody, hasForm, hasRepeatedKey, mergedHeaders } from './shared';
import { psConcat, psEscape, psHereStringSafe, psQuote } from './quote';

/** A single-quoted string, or for a text with line breaks the pieces that keep them exact. */
function psText(text: string): string {
  return /[\r\n]/.test(text) ? `(${psConcat(text)})` : psQuote(text);
}

// The methods -Method takes by name; any other goes through -CustomMethod.
const NAMED_METHODS = new Set(['GET', 'HEAD', 'POST', 'PUT', 'DELETE', 'TRACE', 'OPTIONS', 'MERGE', 'PATCH']);

export function writePowerShell(n: NormalizedCodeRequest): string {
  const lines: string[] = [];
  const headers = mergedHeaders(n.headers);
  if (headers.length > 0) {
    lines.push('$headers = @{');
    for (const h of headers) lines.push(`  '${psEscape(h.key)}' = '${psEscape(h.value)}'`);
    lines.push('}');
  }
  let withBody = false;
  // A hash table literal refuses two keys that differ only in case; such a
  // form goes as its encoded text. [ordered] keeps the fields in their order.
  if (hasForm(n) && !hasRepeatedKey(n.formFields, true)) {
    lines.push('$body = [ordered]@{');
    for (const f of n.formFields) lines.push(`  ${psText(f.key)} = ${psText(f.value)}`);
    lines.push('}');
    withBody = true;
  } else if (hasBody(n)) {
    if (psHereStringSafe(n.bodyText)) lines.push(`$body = @'\n${n.bodyText}\n'@`);
    else lines.push(`$body = ${psConcat(n.bodyText)}`);
    withBody = true;
  }
  const method = NAMED_METHODS.has(n.method) ? `-Method ${n.method}` : `-CustomMethod ${psQuote(n.method)}`;
  let call = `$response = Invoke-RestMethod -Uri ${psQuote(n.url)} ${method}`;
  if (headers.length > 0) call += ' -Headers $headers';
  if (withBody) call += ' -Body $body';
  lines.push(call);
  lines.push('$response | ConvertTo-Json -Depth 10');
  return lines.join('\n');
}
