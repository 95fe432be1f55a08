// The "java-httpclient" target: java.net.http from the JDK, one source file.

import type { NormalizedCodeRequest } from './normalize';
import { javaString, percentEncode, splitUrl } from './quote';
import { hasBody, hasNonAscii } from './shared';

// HttpRequest.Builder.header throws for these: the client sets them itself.
const RESTRICTED = new Set(['connection', 'content-length', 'expect', 'host', 'upgrade']);

/**
 * The URL in the form URI.create takes: after the authority, the characters
 * java.net.URI refuses (\ ^ ` { | } [ ], a second "#" and a "%" that starts
 * no escape) percent-encoded,
 * except inside a {{placeholder}}, which is kept readable.
 */
export function javaUri(url: string): string {
  const { head, path, query, fragment } = splitUrl(url);
  let sawHash = false;
  const rest = (path + query + fragment)
    .split(/(\{\{[^}]+\}\})/)
    .map((part, i) => {
      if (i % 2 === 1) return part;
      return part.replace(/[\\^`{|}[\]#]|%(?![0-9A-Fa-f]{2})/g, (c) => {
        if (c === '#' && !sawHash) {
          sawHash = true;
          return c;
        }
        return percentEncode(c);
      });
    })
    .join('');
  return head + rest;
}

export function writeJavaHttpClient(n: NormalizedCodeRequest): string {
  const lines = [
    'import java.net.URI;',
    'import java.net.http.HttpClient;',
    'import java.net.http.HttpRequest;',
    'import java.net.http.HttpResponse;',
    '',
    'public class ApiRequest {',
    '    public static void main(String[] args) throws Exception {',
    // The app speaks HTTP/1.1; the default client would ask for an upgrade to HTTP/2.
    '        HttpClient client = HttpClient.newBuilder().version(HttpClient.Version.HTTP_1_1).build();',
    '        HttpRequest request = HttpRequest.newBuilder()',
    `            .uri(URI.create(${javaString(javaUri(n.url))}))`,
  ];
  for (const h of n.headers) {
    if (RESTRICTED.has(h.key.toLowerCase())) {
      lines.push(`            // ${h.key} is left out: HttpClient sets it itself and refuses it here.`);
    } else if (hasNonAscii(h.value)) {
      // HttpClient writes header values as ASCII ("?" for anything else).
      lines.push(`            // ${h.key} is left out: HttpClient cannot send a header value outside ASCII.`);
    } else {
      lines.push(`            .header(${javaString(h.key)}, ${javaString(h.value)})`);
    }
  }
  const publisher = hasBody(n) ? `HttpRequest.BodyPublishers.ofString(${javaString(n.bodyText)})` : 'HttpRequest.BodyPublishers.noBody()';
  lines.push(`            .method(${javaString(n.method)}, ${publisher})`);
  lines.push('            .build();', '');
  lines.push('        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());');
  lines.push('        System.out.println(response.statusCode());', '        System.out.println(response.body());');
  lines.push('    }', '}');
  return lines.join('\n');
}
