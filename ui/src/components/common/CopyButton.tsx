import { Check, Copy } from 'lucide-react';
import { btn } from './styles';

export interface CopyButtonProps {
  testId: string;
  /** Shows the check mark and `copiedLabel` (see useCopiedFlag). */
  copied: boolean;
  label: string;
  copiedLabel: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
}

/** A copy button that says so for a moment after a copy. */
export function CopyButton({ testId, copied, label, copiedLabel, onClick, disabled, className }: CopyButtonProps) {
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      className={className ? `${btn} ${className}` : btn}
    >
      {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
      {copied ? copiedLabel : label}
    </button>
  );
}
