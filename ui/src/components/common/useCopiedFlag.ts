import { useCallback, useEffect, useRef, useState } from 'react';

/** How long a copy button says "Copied" after a copy. */
export const COPIED_MS = 1600;

/**
 * A flag that turns on at `flash()` and off again `ms` later; a second
 * flash starts the time again. The timer goes with the component.
 */
export function useCopiedFlag(ms: number = COPIED_MS): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const flash = useCallback(() => {
    setOn(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOn(false), ms);
  }, [ms]);
  return [on, flash];
}
