// The "typescript-axios" target: axios in a module (top-level await).

import type { NormalizedCodeRequest } from './normalize';
import { prettyJson } from './json';
import { jsString } from './quote';
import { headersBlock, needsUtf8Helper, urlSearchParamsBlock, utf8HelperBlock } from './script';
import { scriptBodyPlan } from './shared';

export function writeTypeScriptAxios(n: NormalizedCodeRequest): string {
  const plan = scriptBodyPlan(n, 'javascript');
  const lines = ['import axios from "axios";', ''];
  if (needsUtf8Helper(n)) lines.push(...utf8HelperBlock(true));
  if (plan.kind === 'form') lines.push(...urlSearchParamsBlock('formData', n.formFields));
  lines.push('const { status, data } = await axios.request({');
  lines.push(`  method: ${jsString(n.method)},`);
  lines.push(`  url: ${jsString(n.url)},`);
  // axios gives a POST, PUT or PATCH without a body a form content type of
  // its own; false keeps it from sending one, as the app sends none.
  const noType =
    plan.kind === 'none' &&
    ['POST', 'PUT', 'PATCH'].includes(n.method) &&
    !n.headers.some((h) => h.key.toLowerCase() === 'content-type');
  lines.push(...headersBlock(n, { extra: noType ? ['    "Content-Type": false,'] : [] }));
  if (plan.kind === 'form') lines.push('  data: formData,');
  else if (plan.kind === 'value') lines.push(`  data: ${prettyJson(plan.doc, 2, 'javascript', '  ')},`);
  else if (plan.kind === 'text') {
    lines.push(`  data: ${jsString(plan.text)},`);
    // axios would re-encode a text under a JSON content type (quoting it
    // when it is not JSON, trimming it when it is); send it as it stands.
    lines.push('  transformRequest: (body: string) => body,');
  }
  lines.push('});');
  lines.push('console.log(status, data);');
  return lines.join('\n');
}
