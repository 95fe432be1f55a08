// The "go-http" target: net/http from the standard library.

import type { NormalizedCodeRequest } from './normalize';
import { goString } from './quote';
import { hasBody } from './shared';

export function writeGoHttp(n: NormalizedCodeRequest): string {
  const body = hasBody(n);
  const lines = ['package main', '', 'import ('];
  lines.push('\t"fmt"', '\t"io"', '\t"net/http"');
  if (body) lines.push('\t"strings"');
  lines.push(')', '', 'func main() {');
  if (body) {
    lines.push(`\tpayload := strings.NewReader(${goString(n.bodyText)})`);
    lines.push(`\treq, err := http.NewRequest(${goString(n.method)}, ${goString(n.url)}, payload)`);
  } else {
    lines.push(`\treq, err := http.NewRequest(${goString(n.method)}, ${goString(n.url)}, nil)`);
  }
  lines.push('\tif err != nil {', '\t\tpanic(err)', '\t}');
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
