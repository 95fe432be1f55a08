// The pretty form of a response body: JSON printed with two-space indentation,
// anything else as it is.

/** Deepest nesting of arrays and objects taken as JSON (the root is level 1);
 *  the core draws the same line, and deeper bodies show as plain text. */
export const MAX_JSON_DEPTH = 512;

export interface FormattedBody {
  text: string;
  isJson: boolean;
  value: unknown;
}

/** True for null, undefined and texts of white space only. */
export function isBlank(text: string | null | undefined): boolean {
  return text == null || text.trim() === '';
}

/**
 * The deepest nesting of arrays and objects in a JSON-like text, strings
 * skipped; stops counting once `limit` is passed. Cheap, and never recursive,
 * so it runs before a parser that might give up on deep input.
 */
export function jsonNestingDepth(text: string, limit = MAX_JSON_DEPTH): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c /* \ */) i++;
      else if (c === 0x22 /* " */) inString = false;
      continue;
    }
    if (c === 0x22) inString = true;
    else if (c === 0x5b /* [ */ || c === 0x7b /* { */) {
      depth++;
      if (depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    } else if (c === 0x5d /* ] */ || c === 0x7d /* } */) {
      if (depth > 0) depth--;
    }
  }
  return deepest;
}

/** The body's pretty form; a blank body is empty and not JSON. */
export function formatBody(body: string | null | undefined): FormattedBody {
  if (body == null || isBlank(body)) return { text: '', isJson: false, value: undefined };
  const asText: FormattedBody = { text: body, isJson: false, value: undefined };
  if (jsonNestingDepth(body) > MAX_JSON_DEPTH) return asText;
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return asText;
  }
  try {
    const text = JSON.stringify(value, null, 2);
    if (typeof text !== 'string') return asText;
    return { text, isJson: true, value };
  } catch {
    return asText;
  }
}
