import type { ReactNode } from 'react';

export interface CheckboxFieldProps {
  testId: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** Added to the label's classes. */
  className?: string;
  /** The text beside the box. */
  children: ReactNode;
}

/** A checkbox with its text, the whole row clickable. */
export function CheckboxField({ testId, checked, onChange, className, children }: CheckboxFieldProps) {
  return (
    <label
      className={'inline-flex cursor-pointer items-center gap-1.5 text-xs text-slate-300' + (className ? ` ${className}` : '')}
    >
      <input
        type="checkbox"
        data-testid={testId}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="h-3.5 w-3.5 shrink-0 accent-indigo-500"
      />
      {children}
    </label>
  );
}
