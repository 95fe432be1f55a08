import { useState, type InputHTMLAttributes } from 'react';
import { checkNumber, numberOr, type NumberFieldRule } from '../../model/numberField';

export interface FallbackNumberFieldProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'type'> {
  value: number;
  /** What an empty, non-numeric or 0 entry stands for. */
  fallback: number;
  onValue: (value: number) => void;
  /** The values the field can send; one it cannot is marked on the field. */
  rule?: NumberFieldRule;
}

/**
 * A number field that keeps the text as typed: clearing it reports the
 * fallback without writing the fallback back into the field, so the user can
 * clear and type a new number. A value changed from outside replaces the text.
 */
export function FallbackNumberField({ value, fallback, onValue, rule, ...rest }: FallbackNumberFieldProps) {
  const [text, setText] = useState(() => String(value));
  const [shown, setShown] = useState(value);
  if (value !== shown) {
    // Changed from outside (another rule selected, say): show the new value
    // unless the text already stands for it.
    setShown(value);
    if (numberOr(text, fallback) !== value) setText(String(value));
  }
  return (
    <input
      {...rest}
      type="number"
      aria-invalid={rule && !checkNumber(value, rule).ok ? true : undefined}
      value={text}
      onChange={(e) => {
        const raw = e.target.value;
        const next = numberOr(raw, fallback);
        setText(raw);
        setShown(next);
        onValue(next);
      }}
    />
  );
}
