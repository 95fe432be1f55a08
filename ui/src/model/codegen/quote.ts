// Quoting and escaping shared by the snippet writers. Every function here
// turns any text into a literal of its language that reads back as exactly
// that text, whatever it holds: quotes, backslashes, "$", backticks, line
// breaks, control characters.

/** What a secret becomes in a masked snippet. */
export const REDACTED = '<REDACTED>';

/** The text with every lone surrogate replaced by U+FFFD (Go and Rust refuse them, UTF-8 cannot carry them). */
export function wellFormed(text: string): string {
  if (typeof text !== 'string') return '';
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

/**
 * Percent-encodes every byte of the UTF-8 form except ASCII letters, digits
 * and - _ . ! ~ * ' ( ).
 */
export function percentEncode(text: string): string {
  return encodeURIComponent(wellFormed(text));
}

/** Percent-encodes the text around each mask, leaving the mask itself readable. */
export function percentEncodeMasked(text: string): string {
  return text.split(REDACTED).map(percentEncode).join(REDACTED);
}

/**
 * The application/x-www-form-urlencoded spelling of a text, as the app
 * writes query parameters and form bodies: every byte of the UTF-8 form
 * percent-encoded except ASCII letters, digits and * - . _, a space as "+".
 */
export function formEncode(text: string): string {
  return percentEncode(text).replace(/[!'()~]|%20/g, (c) =>
    c === '%20' ? '+' : `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
  );
}

/** Form-encodes the text around each mask, leaving the mask itself readable. */
export function formEncodeMasked(text: string): string {
  return text.split(REDACTED).map(formEncode).join(REDACTED);
}

export interface UrlParts {
  /** The scheme and authority ("scheme://host:port"), or "" when the URL has none. */
  head: string;
  path: string;
  /** "?" and the query, or "". */
  query: string;
  /** "#" and the fragment, or "". */
  fragment: string;
}

/** A URL cut into its parts as written, without parsing or decoding anything. */
export function splitUrl(url: string): UrlParts {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*)?([^?#]*)(\?[^#]*)?(#[\s\S]*)?$/.exec(url)!;
  return { head: m[1] ?? '', path: m[2] ?? '', query: m[3] ?? '', fragment: m[4] ?? '' };
}

/** A POSIX shell word in single quotes; an inner single quote is written '\''. */
export function shQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

// Characters a POSIX shell never treats specially, anywhere in a word.
const SHELL_PLAIN = /^[A-Za-z0-9%+\-._]+$/;

/** The text bare when it is a plain word that needs no quoting in a POSIX shell, else shell-quoted. */
export function shWord(text: string): string {
  return SHELL_PLAIN.test(text) ? text : shQuote(text);
}

// PowerShell reads U+2018, U+2019, U+201A and U+201B as single quotes too.
const PS_SINGLE_QUOTES = /['\u2018\u2019\u201A\u201B]/g;

/** The inside of a PowerShell single-quoted string: every kind of single quote doubled. */
export function psEscape(text: string): string {
  return text.replace(PS_SINGLE_QUOTES, (q) => q + q);
}

/** A PowerShell single-quoted string. */
export function psQuote(text: string): string {
  return `'${psEscape(text)}'`;
}

/**
 * A PowerShell expression for a text that may hold line breaks: single-quoted
 * pieces joined with "`r" / "`n" in double quotes, so the value does not
 * depend on the line endings the script is saved with.
 */
export function psConcat(text: string): string {
  if (text === '') return "''";
  const parts: string[] = [];
  for (const piece of text.split(/(\r\n|\r|\n)/)) {
    if (piece === '') continue;
    if (piece === '\r\n') parts.push('"`r`n"');
    else if (piece === '\r') parts.push('"`r"');
    else if (piece === '\n') parts.push('"`n"');
    else parts.push(psQuote(piece));
  }
  return parts.join(' + ');
}

/**
 * Whether a text can sit in a single-quoted here-string unchanged: no
 * carriage return, and no line that starts with a single quote of any kind
 * followed by "@" (that would end the here-string).
 */
export function psHereStringSafe(text: string): boolean {
  return !text.includes('\r') && !/(^|\n)['\u2018\u2019\u201A\u201B]@/.test(text);
}

// Invisible or direction-changing characters that are written as escapes
// wherever the language has them, so the snippet shows what it sends (and
// Rust refuses direction controls in literals).
const INVISIBLE = /[\u200E\u200F\u2028\u2029\u202A-\u202E\u2066-\u2069\uFEFF]/;

function hex4(code: number): string {
  return code.toString(16).padStart(4, '0');
}

/** A JSON string literal (also a valid JavaScript, TypeScript and Python string literal). */
export function jsString(text: string): string {
  const json = JSON.stringify(wellFormed(text));
  return INVISIBLE.test(json)
    ? json.replace(new RegExp(INVISIBLE.source, 'g'), (c) => `\\u${hex4(c.charCodeAt(0))}`)
    : json;
}

/** A Go interpreted string literal. */
export function goString(text: string): string {
  let out = '"';
  for (const ch of wellFormed(text)) {
    const code = ch.codePointAt(0)!;
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (code < 0x20 || code === 0x7f) out += `\\x${code.toString(16).padStart(2, '0')}`;
    else if (INVISIBLE.test(ch)) out += `\\u${hex4(code)}`;
    else out += ch;
  }
  return out + '"';
}

/** A Rust string literal. */
export function rustString(text: string): string {
  let out = '"';
  for (const ch of wellFormed(text)) {
    const code = ch.codePointAt(0)!;
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (code < 0x20 || code === 0x7f || INVISIBLE.test(ch)) out += `\\u{${code.toString(16)}}`;
    else out += ch;
  }
  return out + '"';
}

/** A Rust byte string literal of the UTF-8 form. */
export function rustBytes(text: string): string {
  let out = 'b"';
  for (const byte of new TextEncoder().encode(wellFormed(text))) {
    if (byte === 0x22) out += '\\"';
    else if (byte === 0x5c) out += '\\\\';
    else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
    else out += `\\x${byte.toString(16).padStart(2, '0')}`;
  }
  return out + '"';
}

/**
 * A Java string literal in plain ASCII: everything outside printable ASCII
 * is escaped (non-ASCII as \uXXXX, so the source reads the same under any
 * default encoding; control characters in octal, as a \u escape of a line
 * break would end the literal).
 */
export function javaString(text: string): string {
  let out = '"';
  const s = wellFormed(text);
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 0x22) out += '\\"';
    else if (c === 0x5c) out += '\\\\';
    else if (c === 0x0a) out += '\\n';
    else if (c === 0x0d) out += '\\r';
    else if (c === 0x09) out += '\\t';
    else if (c === 0x08) out += '\\b';
    else if (c === 0x0c) out += '\\f';
    else if (c < 0x20 || c === 0x7f) out += `\\${c.toString(8).padStart(3, '0')}`;
    else if (c > 0x7f) out += `\\u${hex4(c)}`;
    else out += s[i];
  }
  return out + '"';
}

/** An object key in JavaScript: "__proto__" as a computed key, as the plain form would set the prototype. */
export function jsKey(key: string): string {
  return key === '__proto__' ? `[${jsString(key)}]` : jsString(key);
}
