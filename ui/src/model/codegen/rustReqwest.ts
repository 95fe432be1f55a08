// The "rust-reqwest" target: reqwest on tokio.

import type { NormalizedCodeRequest } from './normalize';
import { rustBytes, rustString } from './quote';
import { hasBody, hasForm } from './shared';

const FORM_TYPE = 'application/x-www-form-urlencoded';

export function writeRustReqwest(n: NormalizedCodeRequest): string {
  // .form() sets its own Content-Type over the one listed; a form under
  // another content type goes as its encoded text.
  const formType = n.headers.filter((h) => h.key.toLowerCase() === 'content-type').map((h) => h.value);
  const asForm = hasForm(n) && formType.length === 1 && formType[0] === FORM_TYPE;
  const lines = [
    '#[tokio::main]',
    'async fn main() -> Result<(), Box<dyn std::error::Error>> {',
    '    let client = reqwest::Client::new();',
    '    let res = client',
    `        .request(reqwest::Method::from_bytes(${rustBytes(n.method)})?, ${rustString(n.url)})`,
  ];
  for (const h of n.headers) {
    lines.push(`        .header(${rustString(h.key)}, ${rustString(h.value)})`);
  }
  if (asForm) {
    lines.push(`        .form(&[${n.formFields.map((f) => `(${rustString(f.key)}, ${rustString(f.value)})`).join(', ')}])`);
  } else if (hasBody(n)) {
    lines.push(`        .body(${rustString(n.bodyText)})`);
  }
  lines.push('        .send()', '        .await?;');
  lines.push('    println!("Status: {}", res.status());', '    println!("{}", res.text().await?);', '    Ok(())', '}');
  return lines.join('\n');
}
