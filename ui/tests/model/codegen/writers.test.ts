import { describe, expect, it } from 'vitest';
import { codeTargets, generateClientCode, isCodeTargetId, type CodeTargetId } from '../../../src/model/codegen';
import { defaultEnvironments, starterCollection } from '../../../src/model/defaults';
import { kv, lines, request, variable } from './fixtures';

const ALL = codeTargets.map((t) => t.id);
const gen = (r = request(), target: CodeTargetId, maskSecrets = true, vars = devVars()) =>
  generateClientCode(r, vars, target, { maskSecrets });

function devVars() {
  return defaultEnvironments().profiles.find((p) => p.id === 'dev')!.variables;
}

describe('the target table', () => {
  it('lists the eight targets in the order of the buttons', () => {
    expect(codeTargets.map((t) => [t.id, t.label, t.extension])).toEqual([
      ['curl', 'cURL (Bash)', 'sh'],
      ['powershell', 'PowerShell', 'ps1'],
      ['javascript-fetch', 'JavaScript (fetch)', 'js'],
      ['typescript-axios', 'TypeScript (axios)', 'ts'],
      ['python-requests', 'Python (requests)', 'py'],
      ['go-http', 'Go (net/http)', 'go'],
      ['rust-reqwest', 'Rust (reqwest)', 'rs'],
      ['java-httpclient', 'Java (HttpClient)', 'java'],
    ]);
    expect(isCodeTargetId('curl')).toBe(true);
    expect(isCodeTargetId('toString')).toBe(false);
    expect(() => generateClientCode(request(), [], 'cobol' as CodeTargetId)).toThrow();
  });
});

describe('a form body a=1, b=x y in every target', () => {
  const form = request({
    method: 'POST',
    headers: [kv('Accept', 'application/json')],
    body: { mode: 'form', fields: [kv('a', '1'), kv('b', 'x y')] },
  });
  const expected: Record<CodeTargetId, string[]> = {
    curl: [
      "curl -X POST 'http://h/p' \\",
      "  -H 'Accept: application/json' \\",
      "  -H 'Content-Type: application/x-www-form-urlencoded' \\",
      "  --data-urlencode 'a=1' \\",
      "  --data-urlencode 'b=x y'",
    ],
    powershell: [
      '$headers = @{',
      "  'Accept' = 'application/json'",
      "  'Content-Type' = 'application/x-www-form-urlencoded'",
      '}',
      '$body = [ordered]@{',
      "  'a' = '1'",
      "  'b' = 'x y'",
      '}',
      "$response = Invoke-RestMethod -Uri 'http://h/p' -Method POST -Headers $headers -Body $body",
      '$response | ConvertTo-Json -Depth 10',
    ],
    'javascript-fetch': [
      'const body = new URLSearchParams({',
      '  "a": "1",',
      '  "b": "x y",',
      '});',
      '',
      'const response = await fetch("http://h/p", {',
      '  method: "POST",',
      '  headers: {',
      '    "Accept": "application/json",',
      '    "Content-Type": "application/x-www-form-urlencoded",',
      '  },',
      '  body,',
      '});',
      'const data = await response.text();',
      'console.log(response.status, data);',
    ],
    'typescript-axios': [
      'import axios from "axios";',
      '',
      'const formData = new URLSearchParams({',
      '  "a": "1",',
      '  "b": "x y",',
      '});',
      '',
      'const { status, data } = await axios.request({',
      '  method: "POST",',
      '  url: "http://h/p",',
      '  headers: {',
      '    "Accept": "application/json",',
      '    "Content-Type": "application/x-www-form-urlencoded",',
      '  },',
      '  data: formData,',
      '});',
      'console.log(status, data);',
    ],
    'python-requests': [
      'import requests',
      '',
      'url = "http://h/p"',
      'headers = {',
      '    "Accept": "application/json",',
      '    "Content-Type": "application/x-www-form-urlencoded",',
      '}',
      'payload = {',
      '    "a": "1",',
      '    "b": "x y",',
      '}',
      '',
      'response = requests.request("POST", url, headers=headers, data=payload)',
      'print(response.status_code)',
      'print(response.text)',
    ],
    'go-http': [
      'package main',
      '',
      'import (',
      '\t"fmt"',
      '\t"io"',
      '\t"net/http"',
      '\t"strings"',
      ')',
      '',
      'func main() {',
      '\tpayload := strings.NewReader("a=1&b=x+y")',
      '\treq, err := http.NewRequest("POST", "http://h/p", payload)',
      '\tif err != nil {',
      '\t\tpanic(err)',
      '\t}',
      '\treq.Header.Add("Accept", "application/json")',
      '\treq.Header.Add("Content-Type", "application/x-www-form-urlencoded")',
      '\tres, err := http.DefaultClient.Do(req)',
      '\tif err != nil {',
      '\t\tpanic(err)',
      '\t}',
      '\tdefer res.Body.Close()',
      '\tbody, _ := io.ReadAll(res.Body)',
      '\tfmt.Println(res.StatusCode, string(body))',
      '}',
    ],
    'rust-reqwest': [
      '#[tokio::main]',
      'async fn main() -> Result<(), Box<dyn std::error::Error>> {',
      '    let client = reqwest::Client::new();',
      '    let res = client',
      '        .request(reqwest::Method::from_bytes(b"POST")?, "http://h/p")',
      '        .header("Accept", "application/json")',
      '        .header("Content-Type", "application/x-www-form-urlencoded")',
      '        .form(&[("a", "1"), ("b", "x y")])',
      '        .send()',
      '        .await?;',
      '    println!("Status: {}", res.status());',
      '    println!("{}", res.text().await?);',
      '    Ok(())',
      '}',
    ],
    'java-httpclient': [
      'import java.net.URI;',
      'import java.net.http.HttpClient;',
      'import java.net.http.HttpRequest;',
      'import java.net.http.HttpResponse;',
      '',
      'public class ApiRequest {',
      '    public static void main(String[] args) throws Exception {',
      '        HttpClient client = HttpClient.newBuilder().version(HttpClient.Version.HTTP_1_1).build();',
      '        HttpRequest request = HttpRequest.newBuilder()',
      '            .uri(URI.create("http://h/p"))',
      '            .header("Accept", "application/json")',
      '            .header("Content-Type", "application/x-www-form-urlencoded")',
      '            .method("POST", HttpRequest.BodyPublishers.ofString("a=1&b=x+y"))',
      '            .build();',
      '',
      '        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());',
      '        System.out.println(response.statusCode());',
      '        System.out.println(response.body());',
      '    }',
      '}',
    ],
  };
  it.each(ALL)('%s', (target) => {
    expect(lines(gen(form, target))).toEqual(expected[target]);
  });
});

describe('the edge cases of every target', () => {
  it('a GET to a plain URL is one curl line', () => {
    expect(gen(request({ url: 'http://h/p' }), 'curl')).toBe("curl 'http://h/p'");
  });

  it('the starter request keeps Bearer {{apiToken}} when masked and carries the demo token when not', () => {
    const create = starterCollection().requests.find((r) => r.name === 'Create Resource')!;
    for (const target of ALL) {
      const masked = gen(create, target);
      expect(masked, target).toContain('Bearer {{apiToken}}');
      expect(masked, target).not.toContain('zz-tst-mock-creds');
      expect(masked, target).toContain('http://127.0.0.1:9099/api/items');
      expect(gen(create, target, false), target).toContain('Bearer zz-tst-mock-creds');
    }
  });

  it('JSON that does not read goes as text in the scripting targets; empty JSON as "" there and nowhere else', () => {
    const bad = request({ method: 'POST', body: { mode: 'json', content: '{oops' } });
    expect(gen(bad, 'javascript-fetch')).toContain('  body: "{oops",');
    expect(gen(bad, 'typescript-axios')).toContain('  data: "{oops",');
    expect(gen(bad, 'python-requests')).toContain('payload = "{oops"');
    expect(gen(bad, 'python-requests')).toContain('data=payload)');
    const empty = request({ method: 'POST', body: { mode: 'json', content: '' } });
    expect(gen(empty, 'javascript-fetch')).toContain('  body: "",');
    expect(gen(empty, 'typescript-axios')).toContain('  data: "",');
    expect(gen(empty, 'python-requests')).toContain('payload = ""');
    expect(gen(empty, 'curl')).not.toContain('--data');
    expect(gen(empty, 'powershell')).not.toContain('$body');
    expect(gen(empty, 'go-http')).toContain('http.NewRequest("POST", "http://h/p", nil)');
    expect(gen(empty, 'rust-reqwest')).not.toContain('.body(');
    expect(gen(empty, 'java-httpclient')).toContain('BodyPublishers.noBody()');
  });

  it('JSON values are pretty-printed: True, False and None in Python, literals elsewhere', () => {
    const json = request({ method: 'POST', body: { mode: 'json', content: '{"t":true,"f":false,"n":null,"a":[]}' } });
    expect(lines(gen(json, 'python-requests'))).toEqual(
      expect.arrayContaining(['payload = {', '    "t": True,', '    "f": False,', '    "n": None,', '    "a": []', '}']),
    );
    expect(lines(gen(json, 'javascript-fetch'))).toEqual(
      expect.arrayContaining([
        '  body: JSON.stringify({',
        '    "t": true,',
        '    "f": false,',
        '    "n": null,',
        '    "a": []',
        '  }),',
      ]),
    );
    expect(gen(json, 'python-requests')).toContain('json=payload)');
    expect(gen(json, 'typescript-axios')).toContain('  data: {\n    "t": true,');
  });

  it('basic: curl uses -u and no Authorization header; the others send it, redacted when masked', () => {
    const basic = request({ auth: { type: 'basic', username: 'me', password: '{{apiToken}}' } });
    expect(lines(gen(basic, 'curl'))).toEqual(["curl 'http://h/p' \\", "  -u 'me:{{apiToken}}'"]);
    expect(gen(basic, 'curl', false)).toBe("curl 'http://h/p' \\\n  -u 'me:zz-tst-mock-creds'");
    for (const target of ALL.filter((t) => t !== 'curl')) {
      expect(gen(basic, target), target).toContain('Basic <REDACTED>');
      expect(gen(basic, target, false), target).toContain(`Basic ${btoa('me:zz-tst-mock-creds')}`);
    }
  });

  it('an empty method is GET, bare after -Method', () => {
    const r = request({ method: '' });
    expect(gen(r, 'curl')).toBe("curl 'http://h/p'");
    expect(gen(r, 'powershell')).toBe(
      "$response = Invoke-RestMethod -Uri 'http://h/p' -Method GET\n$response | ConvertTo-Json -Depth 10",
    );
  });
});

describe('the method outside a string literal', () => {
  it.each([
    ["it's", "curl -X 'IT'\\''S' 'http://h/p'", "-CustomMethod 'IT''S'"],
    ['PURGE', "curl -X PURGE 'http://h/p'", "-CustomMethod 'PURGE'"],
    ['M-1.2_%+', "curl -X M-1.2_%+ 'http://h/p'", "-CustomMethod 'M-1.2_%+'"],
    ['A|B`', "curl -X 'A|B`' 'http://h/p'", "-CustomMethod 'A|B`'"],
    ['patch', "curl -X PATCH 'http://h/p'", '-Method PATCH'],
  ])('%j', (method, curl, ps) => {
    expect(gen(request({ method }), 'curl')).toBe(curl);
    expect(gen(request({ method }), 'powershell')).toContain(`-Uri 'http://h/p' ${ps}\n`);
  });

  it('is a string literal in every other target', () => {
    const r = request({ method: "it's`$|" });
    expect(gen(r, 'javascript-fetch')).toContain('  method: "IT\'S`$|",');
    expect(gen(r, 'go-http')).toContain('http.NewRequest("IT\'S`$|", ');
    expect(gen(r, 'rust-reqwest')).toContain('from_bytes(b"IT\'S`$|")?');
    expect(gen(r, 'java-httpclient')).toContain('.method("IT\'S`$|", ');
  });
});

describe('curl', () => {
  it.each<[string, ReturnType<typeof request>, string[]]>([
    ['-g when the URL holds [] or {}', request({ url: 'http://h/a[1]?q={x}' }), ["curl -g 'http://h/a[1]?q={x}'"]],
    [
      'an empty or blank header value as Name;',
      request({ headers: [kv('X-Empty', ''), kv('X-Blank', '  '), kv('X-A', 'v')] }),
      ["curl 'http://h/p' \\", "  -H 'X-Empty;' \\", "  -H 'X-Blank;' \\", "  -H 'X-A: v'"],
    ],
    [
      'form keys encoded here, values left to curl',
      request({ method: 'POST', body: { mode: 'form', fields: [kv('k=&y @', 'v=&1')] } }),
      [
        "curl -X POST 'http://h/p' \\",
        "  -H 'Content-Type: application/x-www-form-urlencoded' \\",
        "  --data-urlencode 'k%3D%26y+%40=v=&1'",
      ],
    ],
    [
      'GET with a body says -X GET',
      request({ body: { mode: 'raw', content: 'x', content_type: 'text/plain' } }),
      ["curl -X GET 'http://h/p' \\", "  -H 'Content-Type: text/plain' \\", "  --data-raw 'x'"],
    ],
    ['HEAD without a body as --head', request({ method: 'head' }), ["curl --head 'http://h/p'"]],
    ['a URL that starts with "-" as --url', request({ url: '-o/tmp/x' }), ["curl --url '-o/tmp/x'"]],
    [
      'quotes inside single quotes',
      request({ method: 'POST', headers: [kv('X', "it's")], body: { mode: 'raw', content: "a'b\n$c", content_type: 'x' } }),
      ["curl -X POST 'http://h/p' \\", "  -H 'X: it'\\''s' \\", "  -H 'Content-Type: x' \\", "  --data-raw 'a'\\''b", "$c'"],
    ],
  ])('%s', (_, r, expected) => {
    expect(lines(gen(r, 'curl'))).toEqual(expected);
  });
});

describe('PowerShell (no PowerShell runs here: its strings are checked by reading them back)', () => {
  // A reader of PowerShell single-quoted strings and here-strings, after the
  // language's rules: any of ' U+2018 U+2019 U+201A U+201B is a single
  // quote, two in a row stand for the second; a single-quoted here-string
  // ends at a line that starts with a single quote and "@".
  const SQ = /['\u2018\u2019\u201A\u201B]/;
  function readSingle(src: string, at: number): [string, number] {
    expect(SQ.test(src[at])).toBe(true);
    let out = '';
    for (let i = at + 1; i < src.length; i++) {
      if (SQ.test(src[i])) {
        if (SQ.test(src[i + 1] ?? '')) {
          out += src[i + 1];
          i++;
          continue;
        }
        return [out, i + 1];
      }
      out += src[i];
    }
    throw new Error('unterminated string');
  }
  function readHereString(src: string, at: number): [string, number] {
    expect(src.slice(at, at + 3)).toBe("@'\n");
    const end = /\n['\u2018\u2019\u201A\u201B]@/g;
    end.lastIndex = at + 2;
    const m = end.exec(src)!;
    return [src.slice(at + 3, m.index), m.index + 3];
  }
  // The value of `$body = ...`: a here-string, or single-quoted pieces and
  // "`r" / "`n" joined with " + ".
  function readBody(snippet: string): string {
    const start = snippet.indexOf('$body = ') + '$body = '.length;
    if (snippet.startsWith("@'", start)) return readHereString(snippet, start)[0];
    let out = '';
    let i = start;
    for (;;) {
      if (snippet.startsWith('"`r`n"', i)) [out, i] = [out + '\r\n', i + 6];
      else if (snippet.startsWith('"`r"', i)) [out, i] = [out + '\r', i + 4];
      else if (snippet.startsWith('"`n"', i)) [out, i] = [out + '\n', i + 4];
      else {
        const [s, next] = readSingle(snippet, i);
        out += s;
        i = next;
      }
      if (!snippet.startsWith(' + ', i)) break;
      i += 3;
    }
    expect(snippet[i]).toBe('\n');
    return out;
  }

  const hostile = [
    'plain',
    "it's",
    "'@",
    "x\n'@\ny",
    '’@ first line',
    'a\n‘@\n‚@\n‛@\nb',
    "''''",
    '’’ ‘ ‚ ‛',
    'crlf\r\nlone\rend\n',
    '\n\nstarts and ends with line feeds\n\n',
    '$(Remove-Item C:\\) `n "double" @"\n"@ $env:PATH ${x}',
    '',
  ];

  it.each(hostile)('a body %j reads back unchanged', (text) => {
    const r = request({ method: 'POST', body: { mode: 'raw', content: text, content_type: 'text/plain' } });
    const snippet = gen(r, 'powershell');
    if (text === '') expect(snippet).not.toContain('$body');
    else expect(readBody(snippet)).toBe(text);
  });

  it('a body without a terminator line or CR is a here-string', () => {
    const r = request({ method: 'POST', body: { mode: 'raw', content: "line '@ here\nx", content_type: 'text/plain' } });
    expect(gen(r, 'powershell')).toContain("$body = @'\nline '@ here\nx\n'@\n");
  });

  it('a body with a terminator line is single-quoted pieces', () => {
    const r = request({ method: 'POST', body: { mode: 'raw', content: "a\n’@\r\nb", content_type: 'text/plain' } });
    expect(gen(r, 'powershell')).toContain("$body = 'a' + \"`n\" + '’’@' + \"`r`n\" + 'b'\n");
  });

  it.each(hostile.filter((t) => !/[\r\n]/.test(t)))('header, form and URL texts %j read back unchanged', (text) => {
    const r = request({
      method: 'POST',
      url: `http://h/${text}`,
      headers: [kv('X-A', text)],
      body: { mode: 'form', fields: [kv('f', text)] },
    });
    const snippet = gen(r, 'powershell');
    const at = (prefix: string) => readSingle(snippet, snippet.indexOf(prefix) + prefix.length)[0];
    expect(at("'X-A' = ")).toBe(text);
    expect(at("'f' = ")).toBe(text);
    expect(at('-Uri ')).toMatch(/^http:\/\/h\//);
  });

  it('merges headers of one name and sends a form with keys alike but for case as its text', () => {
    const r = request({
      method: 'POST',
      headers: [kv('X-A', '1'), kv('x-a', '2')],
      body: { mode: 'form', fields: [kv('k', '1'), kv('K', '2')] },
    });
    expect(lines(gen(r, 'powershell'))).toEqual([
      '$headers = @{',
      "  'X-A' = '1, 2'",
      "  'Content-Type' = 'application/x-www-form-urlencoded'",
      '}',
      "$body = @'",
      'k=1&K=2',
      "'@",
      "$response = Invoke-RestMethod -Uri 'http://h/p' -Method POST -Headers $headers -Body $body",
      '$response | ConvertTo-Json -Depth 10',
    ]);
  });
});

describe('JavaScript and TypeScript', () => {
  it('write a JSON body as text when an object literal would change it', () => {
    for (const content of ['{"b":1,"2":true}', '{"__proto__":{"x":1}}', '{"n":12345678901234567890}', '{"d":1,"d":2}', '{"z":-0}', '["\\ud800"]']) {
      const r = request({ method: 'POST', body: { mode: 'json', content } });
      expect(gen(r, 'javascript-fetch'), content).toContain(`  body: ${JSON.stringify(content)},`);
      expect(gen(r, 'typescript-axios'), content).toContain(`  data: ${JSON.stringify(content)},`);
    }
  });

  it('keep numbers as written when they survive', () => {
    const r = request({ method: 'POST', body: { mode: 'json', content: '{"a": 1.50, "b": 1E2, "c": -3e-2}' } });
    expect(gen(r, 'javascript-fetch')).toContain('    "a": 1.50,\n    "b": 1E2,\n    "c": -3e-2\n');
  });

  it('axios passes a text body through untouched', () => {
    const r = request({ method: 'POST', body: { mode: 'raw', content: ' x ', content_type: 'application/json' } });
    expect(lines(gen(r, 'typescript-axios')).slice(-4)).toEqual([
      '  data: " x ",',
      '  transformRequest: (body: string) => body,',
      '});',
      'console.log(status, data);',
    ]);
  });

  it('fetch leaves the body of a GET out, saying so', () => {
    const r = request({ body: { mode: 'json', content: '{}' } });
    const snippet = gen(r, 'javascript-fetch');
    expect(snippet.startsWith("// fetch cannot send a body with GET: the request's body is left out.\n")).toBe(true);
    expect(snippet).not.toContain('body:');
  });

  it('keep repeated form keys as pairs and "__proto__" as a computed key', () => {
    const r = request({
      method: 'POST',
      headers: [kv('__proto__', 'h')],
      body: { mode: 'form', fields: [kv('a', '1'), kv('a', '2')] },
    });
    const snippet = gen(r, 'javascript-fetch');
    expect(snippet).toContain('const body = new URLSearchParams([\n  ["a", "1"],\n  ["a", "2"],\n]);\n');
    expect(snippet).toContain('    ["__proto__"]: "h",\n');
    const single = gen(request({ method: 'POST', body: { mode: 'form', fields: [kv('__proto__', 'x')] } }), 'typescript-axios');
    expect(single).toContain('const formData = new URLSearchParams({\n  ["__proto__"]: "x",\n});');
  });

  it('pass a header value outside ASCII as its UTF-8 bytes', () => {
    const r = request({ headers: [kv('X-U', 'café')] });
    const fetch = gen(r, 'javascript-fetch');
    expect(fetch).toContain('const utf8 = (text) => String.fromCharCode(...new TextEncoder().encode(text));');
    expect(fetch).toContain('    "X-U": utf8("café"),');
    expect(gen(r, 'typescript-axios')).toContain('const utf8 = (text: string) => String.fromCharCode(');
  });
});

describe('Python', () => {
  it('sends texts and header values outside ASCII as UTF-8 bytes', () => {
    const r = request({ method: 'POST', headers: [kv('X-U', 'é')], body: { mode: 'raw', content: '中', content_type: 'text/plain' } });
    const snippet = gen(r, 'python-requests');
    expect(snippet).toContain('    "X-U": "\u00e9".encode("utf-8"),');
    expect(snippet).toContain('payload = "中".encode("utf-8")');
  });

  it('keeps repeated form keys as a list of pairs', () => {
    const r = request({ method: 'POST', body: { mode: 'form', fields: [kv('a', '1'), kv('a', '2')] } });
    expect(gen(r, 'python-requests')).toContain('payload = [\n    ("a", "1"),\n    ("a", "2"),\n]\n');
  });
});

describe('Go, Rust and Java literals', () => {
  const text = 'q"b\\s\n\r\t\u0001\u007f é \u{1F600} \u202e \ufeff \\/ \\u00e9';
  const r = request({ method: 'POST', headers: [kv('X-T', 'é')], body: { mode: 'raw', content: text, content_type: 'text/plain' } });

  it('Go', () => {
    expect(gen(r, 'go-http')).toContain(
      'strings.NewReader("q\\"b\\\\s\\n\\r\\t\\x01\\x7f é \u{1F600} \\u202e \\ufeff \\\\/ \\\\u00e9")',
    );
  });

  it('Rust: \\u{..} escapes, never JSON ones', () => {
    expect(gen(r, 'rust-reqwest')).toContain(
      '.body("q\\"b\\\\s\\n\\r\\t\\u{1}\\u{7f} é \u{1F600} \\u{202e} \\u{feff} \\\\/ \\\\u00e9")',
    );
    expect(gen(request({ method: "it's" }), 'rust-reqwest')).toContain('from_bytes(b"IT\'S")?');
  });

  it('Java: plain ASCII source, controls in octal', () => {
    expect(gen(r, 'java-httpclient')).toContain(
      'ofString("q\\"b\\\\s\\n\\r\\t\\001\\177 \\u00e9 \\ud83d\\ude00 \\u202e \\ufeff \\\\/ \\\\u00e9")',
    );
  });

  it('Java leaves out the headers HttpClient refuses, saying so', () => {
    const restricted = request({
      headers: ['Connection', 'content-length', 'Expect', 'Host', 'Upgrade'].map((k) => kv(k, 'x')).concat(kv('X-U', 'é')),
    });
    const snippet = gen(restricted, 'java-httpclient');
    for (const k of ['Connection', 'content-length', 'Expect', 'Host', 'Upgrade']) {
      expect(snippet).toContain(`            // ${k} is left out: HttpClient sets it itself and refuses it here.\n`);
    }
    expect(snippet).toContain('            // X-U is left out: HttpClient cannot send a header value outside ASCII.\n');
    expect(snippet).not.toContain('.header(');
  });

  it('Java encodes what URI.create refuses, but not a placeholder', () => {
    const u = request({ url: 'http://[::1]:8/a[1]|^`\\/{{id}}?q={x}|\\#f#g' });
    expect(gen(u, 'java-httpclient')).toContain('.uri(URI.create("http://[::1]:8/a%5B1%5D%7C%5E%60//{{id}}?q=%7Bx%7D%7C%5C#f%23g"))');
  });

  it('Go sets the Host header through req.Host', () => {
    expect(gen(request({ headers: [kv('Host', 'example.com')] }), 'go-http')).toContain('\treq.Host = "example.com"\n');
  });
});

describe('every target', () => {
  it('writes U+FFFD for a lone surrogate', () => {
    const r = request({
      method: 'POST',
      url: 'http://h/\uD800',
      headers: [kv('X-A', 'a\uDC00')],
      body: { mode: 'raw', content: 'b\uD800c', content_type: 'text/plain' },
    });
    for (const target of ALL) {
      const snippet = gen(r, target);
      expect(snippet, target).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
      expect(snippet, target).toMatch(/\uFFFD|\\ufffd/);
    }
  });

  it('shows no part of a secret that a writer would have escaped', () => {
    const secret = `QZX'cr"e\\t\n$x\`WQY`;
    const vars = [variable('tok', secret, true)];
    const r = request({
      method: 'POST',
      url: `http://h/${secret}`,
      params: [kv('p', secret)],
      headers: [kv('X-A', `<${secret}>`)],
      auth: { type: 'basic', username: 'u', password: secret },
      body: { mode: 'json', content: JSON.stringify({ s: secret }) },
    });
    const form = request({ method: 'POST', body: { mode: 'form', fields: [kv('f', secret)] } });
    const gql = request({ method: 'POST', body: { mode: 'graphql', query: secret, variables: JSON.stringify({ v: secret }) } });
    for (const target of ALL) {
      for (const req of [r, form, gql]) {
        const snippet = generateClientCode(req, vars, target);
        expect(snippet, target).not.toContain('QZX');
        expect(snippet, target).not.toContain('WQY');
        expect(snippet, target).toContain('<REDACTED>');
      }
    }
  });

  it('shows a secret placeholder written in a body as the placeholder, and with masking off the value', () => {
    const r = request({ method: 'POST', body: { mode: 'json', content: '{"t": "{{apiToken}}"}' } });
    for (const target of ALL) {
      expect(gen(r, target), target).toContain('{{apiToken}}');
      expect(gen(r, target, false), target).toContain('zz-tst-mock-creds');
    }
  });

  it('computes dynamic values afresh', () => {
    const r = request({ headers: [kv('X-Id', '{{$uuid}}')] });
    expect(gen(r, 'curl')).not.toBe(gen(r, 'curl'));
    expect(gen(r, 'curl')).toMatch(/X-Id: [0-9a-f-]{36}'/);
  });
});

describe('curl with a NUL character, which no argument can hold', () => {
  it('pipes such a body in through printf', () => {
    const r = request({ method: 'POST', body: { mode: 'raw', content: "a\0b%s\\n'", content_type: 'x' } });
    expect(lines(gen(r, 'curl'))).toEqual([
      "printf 'a\\000b%%s\\\\n'\\''' | curl -X POST 'http://h/p' \\",
      "  -H 'Content-Type: x' \\",
      '  --data-binary @-',
    ]);
  });

  it('sends such a form as its encoded text and such credentials as the header', () => {
    const form = request({ method: 'POST', body: { mode: 'form', fields: [kv('a', 'x\0y')] } });
    expect(gen(form, 'curl')).toContain("--data-raw 'a=x%00y'");
    const basic = request({ auth: { type: 'basic', username: 'u\0', password: 'p' } });
    expect(lines(gen(basic, 'curl', false))).toEqual(["curl 'http://h/p' \\", `  -H 'Authorization: Basic ${btoa('u\0:p')}'`]);
  });
});

describe('PowerShell form fields with line breaks', () => {
  it('are written as pieces that do not depend on the line endings', () => {
    const r = request({ method: 'POST', body: { mode: 'form', fields: [kv('k', "a\r\nb'")] } });
    expect(gen(r, 'powershell')).toContain("$body = [ordered]@{\n  'k' = ('a' + \"`r`n\" + 'b''')\n}\n");
  });
});
