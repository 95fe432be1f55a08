import type { HTMLAttributes } from 'react';
import { toneChipClass } from '../../model/format';

/** A chip with no tone: a state that is off, or a line of the system's own. */
export const GREY_CHIP =
  'inline-flex items-center rounded-full border border-slate-700 bg-slate-800 px-2 py-0.5 text-[11px] font-medium leading-4 whitespace-nowrap text-slate-400';

export interface StatusChipProps extends HTMLAttributes<HTMLSpanElement> {
  /** Green while on (running, connected), grey otherwise. */
  on: boolean;
}

/** The badge beside an on/off control that says what state it is in. */
export function StatusChip({ on, className, ...rest }: StatusChipProps) {
  const chip = on ? toneChipClass('green') : GREY_CHIP;
  return <span {...rest} className={className ? `${className} ${chip}` : chip} />;
}
