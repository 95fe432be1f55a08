// Reading the number fields of the views (delays, counts, ports, a mock
// rule's status, the time-out). Each field has a value for an entry it cannot
// use (empty, not a number, and 0 where 0 means "unset") and the whole-number
// range that the core's argument reader takes. An entry outside that range is
// limited to it where the field has a stated range that the core applies
// anyway; anything still not sendable (a fraction, a port above 65535) is
// refused in the page with a plain message, so the core's argument texts never
// reach the user.

export interface NumberFieldRule {
  /** What an empty or non-numeric entry stands for. */
  fallback: number;
  /** 0 counts as unset and gives the fallback too. */
  zeroIsUnset: boolean;
  /** The whole numbers the field can send. */
  min: number;
  max: number;
  /** An entry below min: sent as min, taken as the fallback, or refused. */
  below: 'clamp' | 'fallback' | 'refuse';
  /** An entry above max: sent as max, or refused. */
  above: 'clamp' | 'refuse';
}

export type NumberReading =
  | { ok: true; value: number }
  | { ok: false; problem: 'whole' | 'range'; min: number; max: number };

/** The number an entry stands for: the typed number, or the fallback when empty, not a number (or 0). */
export function numberOr(text: string, fallback: number, zeroIsUnset = true): number {
  const trimmed = text.trim();
  if (trimmed === '') return fallback;
  const n = Number(trimmed);
  if (!Number.isFinite(n) || (zeroIsUnset && n === 0)) return fallback;
  return n;
}

/** Whether a stored number can be sent under the rule, after limiting it where the rule limits. */
export function checkNumber(value: number, rule: NumberFieldRule): NumberReading {
  const refuse = (problem: 'whole' | 'range'): NumberReading => ({ ok: false, problem, min: rule.min, max: rule.max });
  if (!Number.isFinite(value)) return refuse('range');
  let n = value;
  if (n < rule.min) {
    if (rule.below === 'refuse') return refuse('range');
    n = rule.below === 'clamp' ? rule.min : rule.fallback;
  } else if (n > rule.max) {
    if (rule.above === 'refuse') return refuse('range');
    n = rule.max;
  }
  if (!Number.isInteger(n)) return refuse('whole');
  return { ok: true, value: n };
}

/** A field's entry read under its rule: the value to send, or why it cannot be sent. */
export function readNumberField(text: string, rule: NumberFieldRule): NumberReading {
  return checkNumber(numberOr(text, rule.fallback, rule.zeroIsUnset), rule);
}

// The largest whole number the page writes exactly; the core reads its
// delays and time-outs as 64-bit counts and caps them far below this.
const LARGEST = Number.MAX_SAFE_INTEGER;

const rule = (r: Partial<NumberFieldRule> & Pick<NumberFieldRule, 'fallback' | 'min' | 'max'>): NumberFieldRule => ({
  zeroIsUnset: true,
  below: 'refuse',
  above: 'refuse',
  ...r,
});

/** The runner's delay: empty or letters give 0, a negative entry counts as 0; the core caps large delays. */
export const RUNNER_DELAY_RULE = rule({ fallback: 0, zeroIsUnset: false, min: 0, max: LARGEST, below: 'clamp', above: 'clamp' });
/** The benchmark's concurrency and total: empty, 0 or letters give 1; the stated range applies. */
export const BENCH_CONCURRENCY_RULE = rule({ fallback: 1, min: 1, max: 64, below: 'clamp', above: 'clamp' });
export const BENCH_TOTAL_RULE = rule({ fallback: 1, min: 1, max: 2000, below: 'clamp', above: 'clamp' });
/** A listening port: empty, 0 or letters give the server's default port; outside 1..65535 cannot be sent. */
export const portRule = (defaultPort: number) => rule({ fallback: defaultPort, min: 1, max: 65535 });
/** A mock rule's status: empty, 0 or letters give 200; a final reply's status has three digits
 *  (100–199 are interim replies, which clients never take as the answer). */
export const MOCK_STATUS_RULE = rule({ fallback: 200, min: 200, max: 999 });
/** A mock rule's delay: empty, 0, letters or a negative entry give 0; the core caps the wait. */
export const MOCK_DELAY_RULE = rule({ fallback: 0, min: 0, max: LARGEST, below: 'fallback', above: 'clamp' });
/** The default time-out: empty, 0, letters or a negative entry give 15000; the core clamps it when it sends. */
export const TIMEOUT_RULE = rule({ fallback: 15000, min: 1, max: LARGEST, below: 'fallback', above: 'clamp' });

export interface NumberFieldTexts {
  numberNotWhole: string;
  numberOutOfRange: string;
}

/** The plain message for a refused entry: the field's label, then what it takes. */
export function numberFieldMessage(label: string, reading: NumberReading, texts: NumberFieldTexts): string {
  if (reading.ok) return '';
  if (reading.problem === 'whole' && reading.max !== LARGEST) {
    return `${label}: ${texts.numberNotWhole} (${reading.min}–${reading.max})`;
  }
  if (reading.problem === 'whole') return `${label}: ${texts.numberNotWhole}`;
  return `${label}: ${texts.numberOutOfRange} ${reading.min}–${reading.max}`;
}

export interface FieldToCheck {
  label: string;
  value: number;
  rule: NumberFieldRule;
}

export type FieldsReading = { ok: true; values: number[] } | { ok: false; message: string };

/** The fields' values as they are sent (limited where their rules limit), or the message of the first that cannot be sent. */
export function checkFields(fields: readonly FieldToCheck[], texts: NumberFieldTexts): FieldsReading {
  const values: number[] = [];
  for (const field of fields) {
    const reading = checkNumber(field.value, field.rule);
    if (!reading.ok) return { ok: false, message: numberFieldMessage(field.label, reading, texts) };
    values.push(reading.value);
  }
  return { ok: true, values };
}
