// What every target writes for a request the app would refuse to send (a
// method that is not an HTTP token): a program that says so in a comment
// and sends nothing, in a form its toolchain still takes.

import type { CodeTargetId } from './index';

/**
 * The method as a comment may show it: printable ASCII but the backslash
 * (a Java source reads \u escapes even inside comments), anything else as
 * "?", at most 64 characters.
 */
function shownMethod(method: string): string {
  const safe = Array.from(method, (c) => (/^[\x20-\x5B\x5D-\x7E]$/.test(c) ? c : '?')).join('');
  return safe.length > 64 ? `${safe.slice(0, 64)}...` : safe;
}

/** The comment lines, without the comment marks. */
export function unsendableNote(method: string): string[] {
  return [
    `This request cannot be sent: its method "${shownMethod(method)}" is not a valid HTTP method`,
    '(a token of letters, digits and ! # $ % & \' * + - . ^ _ ` | ~), so this snippet sends nothing.',
  ];
}

export function writeUnsendable(target: CodeTargetId, method: string): string {
  const note = unsendableNote(method);
  const hash = note.map((l) => `# ${l}`);
  const slashes = (indent: string) => note.map((l) => `${indent}// ${l}`);
  switch (target) {
    case 'curl':
    case 'powershell':
    case 'python-requests':
      return hash.join('\n');
    case 'javascript-fetch':
    case 'typescript-axios':
      return slashes('').join('\n');
    case 'go-http':
      return ['package main', '', ...slashes(''), 'func main() {}'].join('\n');
    case 'rust-reqwest':
      return [...slashes(''), 'fn main() {}'].join('\n');
    case 'java-httpclient':
      return [
        'public class ApiRequest {',
        '    public static void main(String[] args) {',
        ...slashes('        '),
        '    }',
        '}',
      ].join('\n');
  }
}
