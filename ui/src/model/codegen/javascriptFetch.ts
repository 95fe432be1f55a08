// The "javascript-fetch" target: fetch in a module (top-level await).

import type { NormalizedCodeRequest } from './normalize';
import { prettyJson } from './json';
import { jsString } from './quote';
import { fetchRefuses, headersBlock, needsUtf8Helper, urlSearchParamsBlock, utf8HelperBlock } from './script';
import { scriptBodyPlan } from './shared';

export function writeJavaScriptFetch(n: NormalizedCodeRequest): string {
  let plan = scriptBodyPlan(n, 'javascript');
  const lines: string[] = needsUtf8Helper(n) ? utf8HelperBlock(false) : [];
  if (plan.kind !== 'none' && (n.method === 'GET' || n.method === 'HEAD')) {
    // fetch refuses a body on GET and HEAD.
    lines.push(`// fetch cannot send a body with ${n.method}: the request's body is left out.`);
    plan = { kind: 'none' };
  }
  if (plan.kind === 'form') lines.push(...urlSearchParamsBlock('body', n.formFields));
  lines.push(`const response = await fetch(${jsString(n.url)}, {`);
  lines.push(`  method: ${jsString(n.method)},`);
  lines.push(...headersBlock(n, { refused: fetchRefuses }));
  if (plan.kind === 'form') lines.push('  body,');
  else if (plan.kind === 'value') lines.push(`  body: JSON.stringify(${prettyJson(plan.doc, 2, 'javascript', '  ')}),`);
  else if (plan.kind === 'text') lines.push(`  body: ${jsString(plan.text)},`);
  lines.push('});');
  lines.push('const data = await response.text();');
  lines.push('console.log(response.status, data);');
  return lines.join('\n');
}
