import type { SelectHTMLAttributes } from 'react';
import { ChevronDown } from 'lucide-react';
import { select } from './styles';

export interface SelectBoxProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** Classes of the outer box: width, flex behaviour, margins. */
  boxClassName?: string;
}

/**
 * A <select> drawn by the page instead of the toolkit, so that it wears the
 * theme's colours (the web view's native menu button ignores them in the
 * dark theme). `className` goes to the select itself: height, font, colour.
 */
export function SelectBox({ boxClassName = '', className = '', ...rest }: SelectBoxProps) {
  return (
    <div className={'relative ' + boxClassName}>
      <select {...rest} className={select + ' w-full cursor-pointer appearance-none pr-7 ' + className} />
      <ChevronDown
        size={14}
        aria-hidden
        className="pointer-events-none absolute right-2 top-1/2 -translate-y-1/2 text-slate-500"
      />
    </div>
  );
}
