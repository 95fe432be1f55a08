/**
 * The text shown for a failed call: a text is used as it is, an object with a
 * text member "message" (the AppError value, an Error) gives that member, and
 * anything else is converted to text. The error code is never looked at.
 */
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      const json = JSON.stringify(value);
      if (typeof json === 'string') return json;
    } catch {
      // cyclic or otherwise unprintable: fall through
    }
  }
  return String(value);
}
