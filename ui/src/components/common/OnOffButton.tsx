import { LoaderCircle, type LucideIcon } from 'lucide-react';
import { btnDanger, btnPrimary } from './styles';

export interface OnOffButtonProps {
  /** The thing is on (running, connected): the button turns it off. */
  on: boolean;
  /** A start or stop is in flight: a spinner, and no second click. */
  busy: boolean;
  onClick: () => void;
  testId: string;
  onIcon: LucideIcon;
  offIcon: LucideIcon;
  /** The label while on (the action that turns it off) and while off. */
  onLabel: string;
  offLabel: string;
  className?: string;
}

/** The start/stop button of a server or session: primary while off, danger while on. */
export function OnOffButton({ on, busy, onClick, testId, onIcon: OnIcon, offIcon: OffIcon, onLabel, offLabel, className }: OnOffButtonProps) {
  return (
    <button
      type="button"
      // A new element for each face, so the colours never pass through a
      // transition between the two.
      key={on ? 'stop' : 'start'}
      data-testid={testId}
      disabled={busy}
      onClick={onClick}
      className={(on ? btnDanger : btnPrimary) + (className ? ` ${className}` : '')}
    >
      {busy ? (
        <LoaderCircle size={14} className="animate-spin" aria-hidden />
      ) : on ? (
        <OnIcon size={14} aria-hidden />
      ) : (
        <OffIcon size={14} aria-hidden />
      )}
      {on ? onLabel : offLabel}
    </button>
  );
}
