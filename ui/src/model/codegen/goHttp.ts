// The "go-http" target: net/http from the standard library.

import type { NormalizedCodeRequest } from './normalize';
import { goString, splitUrl } from './quote';
import { hasBody } from './shared';

/**
 * The path of the URL when net/http would not send it as written, else
 * null. It sends a path as written only when every character is one it
 * leaves alone (letters, digits, - _ . ~ ! $ & ' ( ) * + , ; = : @ [ ] /
 * and escapes); any other, such as "|", makes it encode the whole path
 * anew, and a "%" that starts no escape makes it refuse the URL.
 */
export function goReencodedPath(url: string): string | null {
  const { head, path } = splitUrl(url);
  if (head === '' || path === '' || path.startsWith('//')) return null;
  if (/^[A-Za-z0-9\-_.~!$&'()*+,;=:@[\]/]*$/.test(path.replace(/%[0-9A-Fa-f]{2}/g, ''))) return null;
  return path;
}

const BARE_PERCENT = /%(?![0-9A-Fa-f]{2})/g;

/**
 * The URL with a "%" that starts no escape written "%25" in the path and
 * the fragment, where url.Parse refuses it: the fragment is never sent, and
 * such a path goes out through req.URL.Opaque as written. The query is
 * sent as it stands.
 */
export function goParsableUrl(url: string): string {
  const { head, path, query, fragment } = splitUrl(url);
  return head + path.replace(BARE_PERCENT, '%25') + query + fragment.replace(BARE_PERCENT, '%25');
}

export function writeGoHttp(n: NormalizedCodeRequest): string {
  const body = hasBody(n);
  const path = goReencodedPath(n.url);
  const url = goParsableUrl(n.url);
  const lines = ['package main', '', 'import ('];
  lines.push('\t"fmt"', '\t"io"', '\t"net/http"');
  if (body) lines.push('\t"strings"');
  lines.push(')', '', 'func main() {');
  if (body) {
    lines.push(`\tpayload := strings.NewReader(${goString(n.bodyText)})`);
    lines.push(`\treq, err := http.NewRequest(${goString(n.method)}, ${goString(url)}, payload)`);
  } else {
    lines.push(`\treq, err := http.NewRequest(${goString(n.method)}, ${goString(url)}, nil)`);
  }
  lines.push('\tif err != nil {', '\t\tpanic(err)', '\t}');
  if (path !== null) {
    lines.push('\t// net/http would encode this path anew; it goes out as written.');
    lines.push(`\treq.URL.Opaque = ${goString(path)}`);
  }
  for (const h of n.headers) {
    // net/http takes the Host header from req.Host only.
    if (h.key.toLowerCase() === 'host') lines.push(`\treq.Host = ${goString(h.value)}`);
    else lines.push(`\treq.Header.Add(${goString(h.key)}, ${goString(h.value)})`);
  }
  lines.push('\tres, err := http.DefaultClient.Do(req)', '\tif err != nil {', '\t\tpanic(err)', '\t}');
  lines.push('\tdefer res.Body.Close()', '\tbody, _ := io.ReadAll(res.Body)', '\tfmt.Println(res.StatusCode, string(body))');
  lines.push('}');
  return lines.join('\n');
}
