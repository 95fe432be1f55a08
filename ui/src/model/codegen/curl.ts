// The "curl" target: one command for a POSIX shell, options one per line.

import type { NormalizedCodeRequest } from './normalize';
import { hasBody, hasForm } from './shared';
import { formEncodeMasked, shQuote, shWord } from './quote';

const CONTINUATION = ' \\\n  ';

/** A printf format that prints the text exactly (a NUL cannot travel in an argument). */
function printfFormat(text: string): string {
  return shQuote(text.replace(/\\/g, '\\\\').replace(/%/g, '%%').replace(/\0/g, '\\000'));
}

export function writeCurl(n: NormalizedCodeRequest): string {
  const body = hasBody(n);
  // Arguments cannot hold a NUL character: a body with one is piped in, a
  // form with one goes as its encoded text, and such credentials go as the
  // header that holds them encoded.
  const form = hasForm(n) && !n.formFields.some((f) => `${f.key}${f.value}`.includes('\0'));
  const bodyPiped = body && !form && n.bodyText.includes('\0');
  const basicUser = n.basicCurlUser !== null && !n.basicCurlUser.includes('\0') ? n.basicCurlUser : null;
  let first = bodyPiped ? `printf ${printfFormat(n.bodyText)} | curl` : 'curl';
  // Without -g curl reads [] and {} in a URL as ranges and lists.
  if (/[[\]{}]/.test(n.url)) first += ' -g';
  if (n.method === 'HEAD' && !body) {
    // -X HEAD would wait for a body that never comes.
    first += ' --head';
  } else if (n.method !== 'GET' || body) {
    // A body alone makes curl send POST.
    first += ` -X ${shWord(n.method)}`;
  }
  // A URL that starts with "-" would be read as an option.
  first += n.url.startsWith('-') ? ` --url ${shQuote(n.url)}` : ` ${shQuote(n.url)}`;

  const pieces = [first];
  for (const h of n.headers) {
    if (basicUser !== null && h.key.toLowerCase() === 'authorization') continue;
    // curl drops "Name:" with nothing after it; "Name;" sends the empty value.
    pieces.push(/^[ \t]*$/.test(h.value) ? `-H ${shQuote(`${h.key};`)}` : `-H ${shQuote(`${h.key}: ${h.value}`)}`);
  }
  if (basicUser !== null) pieces.push(`-u ${shQuote(basicUser)}`);
  if (bodyPiped) {
    pieces.push('--data-binary @-');
  } else if (form) {
    // curl encodes only what follows the first "=", so the key is encoded here.
    for (const f of n.formFields) pieces.push(`--data-urlencode ${shQuote(`${formEncodeMasked(f.key)}=${f.value}`)}`);
  } else if (body) {
    pieces.push(`--data-raw ${shQuote(n.bodyText)}`);
  }
  return pieces.join(CONTINUATION);
}
